#pragma once

// The portable loops every kernel variant shares (gray_kernels*.cpp); not for
// callers. They live in a header, always inlined, so that each variant's file
// compiles them under its own target (the SSSE3 variant is this very code built
// with byte shuffles allowed) and the vector variants finish their rows with
// the same per-pixel rule.

#include "gray/gray_rule.h"
#include "gray/kernel_platforms.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tovrin::kernel {

// The exact weighted sum in hundredths is 59 g + 30 r + 11 b. Unless it ends
// in 50, the double rule's rounding errors (below 1e-12) cannot carry it past
// the nearest whole level, so plain integer rounding gives the same byte.
// At a half the double rounding decides, so only there is it evaluated.
inline constexpr unsigned blueHundredths = 11;
inline constexpr unsigned greenHundredths = 59;
inline constexpr unsigned redHundredths = 30;

constexpr unsigned hundredths(unsigned blue, unsigned green, unsigned red) {
    return greenHundredths * green + redHundredths * red + blueHundredths * blue;
}

inline bool isHalf(unsigned sum) { return sum % 100 == 50; }

inline std::uint8_t reducePixel(const std::uint8_t* bgr) {
    const unsigned sum = hundredths(bgr[0], bgr[1], bgr[2]);
    if (isHalf(sum)) [[unlikely]] {
        return grayFromPixel(bgr[0], bgr[1], bgr[2]);
    }
    return static_cast<std::uint8_t>((sum + 50) / 100);
}

// ---- The plain loops: no intrinsics, written so that compilers vectorize them

// Pixels per block of the plain reduction: enough to keep the vector loops
// long, few enough that the block's planes stay in registers and L1.
inline constexpr std::int32_t plainBlock = 64;

// Read through a volatile so that the compiler keeps one vector multiply by
// 100 where it would otherwise build the constant product from five shifts
// and additions.
inline volatile std::uint16_t plainHundred = 100;

// Where byte k of an 8-byte word sits in the word loaded from memory.
constexpr int byteShift(int k) { return std::endian::native == std::endian::little ? 8 * k : 56 - 8 * k; }

// ---- The riffled split, for x86-64's baseline vector set
//
// SSE2 has no byte shuffle, so no compiler turns the stride-3 gather of the
// plain split below into vector code there: it stays three byte loads and
// three byte stores a pixel. This split uses only what SSE2 does have, the
// interleaving of two byte vectors, written in the compilers' generic vector
// notation rather than with intrinsics. A riffle interleaves the first half
// of 48 bytes with the second, so byte x moves to 2x mod 47; after three,
// byte 3i + c sits at 8(3i + c) mod 47, which puts the blue, green and red
// bytes of the even pixels in the first 24 bytes and those of the odd pixels
// in the last 24, eight of a kind each.
#if defined(__SSE2__) && !defined(__SSSE3__) && (defined(__GNUC__) || defined(__clang__))
#define TOVRIN_RIFFLED_SPLIT 1
using ByteVector = std::uint8_t __attribute__((vector_size(16)));
using WordVector = std::uint16_t __attribute__((vector_size(16)));

TOVRIN_ALWAYS_INLINE void riffle(ByteVector& a, ByteVector& b, ByteVector& c) {
    const ByteVector x = __builtin_shufflevector(a, b, 0, 24, 1, 25, 2, 26, 3, 27, 4, 28, 5, 29, 6, 30, 7, 31);
    const ByteVector y = __builtin_shufflevector(a, c, 8, 16, 9, 17, 10, 18, 11, 19, 12, 20, 13, 21, 14, 22, 15, 23);
    const ByteVector z = __builtin_shufflevector(b, c, 0, 24, 1, 25, 2, 26, 3, 27, 4, 28, 5, 29, 6, 30, 7, 31);
    a = x;
    b = y;
    c = z;
}

// Bytes 0-7 and 8-15 as 16-bit numbers (x86 is little-endian).
TOVRIN_ALWAYS_INLINE WordVector lowWords(ByteVector v) {
    const ByteVector zero = {};
    return (WordVector)__builtin_shufflevector(v, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}
TOVRIN_ALWAYS_INLINE WordVector highWords(ByteVector v) {
    const ByteVector zero = {};
    return (WordVector)__builtin_shufflevector(v, zero, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
}

// The weights and the 100 of the half-way test, read through volatiles for
// the same reason as `plainHundred`.
struct RiffleWeights {
    WordVector blue;
    WordVector green;
    WordVector red;
    WordVector hundred;
};

inline volatile std::uint16_t riffleWeight[3] = {blueHundredths, greenHundredths, redHundredths};

inline RiffleWeights riffleWeights() {
    RiffleWeights weights;
    weights.blue = WordVector{} + riffleWeight[0];
    weights.green = WordVector{} + riffleWeight[1];
    weights.red = WordVector{} + riffleWeight[2];
    weights.hundred = WordVector{} + plainHundred;
    return weights;
}

// Gray levels of 16 pixels into `out`, by integer rounding. Returns bit
// `group` set in byte j for each pixel j whose sum ends in 50.
TOVRIN_ALWAYS_INLINE WordVector reduceSixteen(const std::uint8_t* in, std::uint8_t* out, const RiffleWeights& w,
                                              int group) {
    ByteVector a;
    ByteVector b;
    ByteVector c;
    std::memcpy(&a, in, 16);
    std::memcpy(&b, in + 16, 16);
    std::memcpy(&c, in + 32, 16);
    riffle(a, b, c);
    riffle(a, b, c);
    riffle(a, b, c);
    const WordVector evenRounded = lowWords(a) * w.blue + highWords(a) * w.green + lowWords(b) * w.red + 50;
    const WordVector oddRounded = highWords(b) * w.blue + lowWords(c) * w.green + highWords(c) * w.red + 50;
    const WordVector evenLevel = evenRounded / 100;
    const WordVector oddLevel = oddRounded / 100;
    const auto levels = (ByteVector)(evenLevel | (oddLevel << 8));
    std::memcpy(out, &levels, 16);
    const auto evenHalves = (WordVector)(evenLevel * w.hundred == evenRounded);
    const auto oddHalves = (WordVector)(oddLevel * w.hundred == oddRounded);
    const auto bit = static_cast<std::uint16_t>(1u << group);
    return (evenHalves & bit) | (oddHalves & static_cast<std::uint16_t>(bit << 8));
}

// Four groups of 16: pixel 16 group + j is flagged by bit `group` of byte j.
TOVRIN_ALWAYS_INLINE WordVector reduceRiffledBlock(const std::uint8_t* colour, std::uint8_t* out,
                                                   const RiffleWeights& w) {
    static_assert(plainBlock == 64);
    WordVector halves = reduceSixteen(colour, out, w, 0);
    halves |= reduceSixteen(colour + 48, out + 16, w, 1);
    halves |= reduceSixteen(colour + 96, out + 32, w, 2);
    halves |= reduceSixteen(colour + 144, out + 48, w, 3);
    return halves;
}

// Puts the double rule into the block's flagged pixels.
TOVRIN_ALWAYS_INLINE void settleHalves(WordVector halves, const std::uint8_t* colour, std::uint8_t* out) {
    std::uint64_t flags[2];
    std::memcpy(flags, &halves, 16);
    for (int word = 0; word < 2; ++word) {
        for (std::uint64_t bits = flags[word]; bits != 0; bits &= bits - 1) {
            const int at = std::countr_zero(bits);
            const int i = 16 * (at % 8) + 8 * word + at / 8;
            out[i] = grayFromPixel(colour[3 * i], colour[3 * i + 1], colour[3 * i + 2]);
        }
    }
}

// Gray levels of `Pixels` pixels, a whole number of blocks. The half-way
// pixels are settled after the whole run: their unpredictable branches,
// taken between the blocks, cost a third of the speed from memory. Where
// the gray bytes may land on the run's own colour bytes, those are settled
// from a copy.
template <int Pixels>
TOVRIN_ALWAYS_INLINE void reduceRiffledRun(const std::uint8_t* in, std::uint8_t* out, const RiffleWeights& w) {
    static_assert(Pixels % plainBlock == 0);
    std::uint8_t saved[3 * Pixels];
    const std::uint8_t* colour = in;
    if (reinterpret_cast<std::uintptr_t>(in) - reinterpret_cast<std::uintptr_t>(out) < sizeof saved) {
        std::memcpy(saved, in, sizeof saved);
        colour = saved;
    }
    WordVector halves[Pixels / plainBlock];
    for (int block = 0; block < Pixels / plainBlock; ++block) {
        halves[block] = reduceRiffledBlock(colour + 3 * plainBlock * block, out + plainBlock * block, w);
    }
    for (int block = 0; block < Pixels / plainBlock; ++block) {
        settleHalves(halves[block], colour + 3 * plainBlock * block, out + plainBlock * block);
    }
}

// Pixels per run of the riffled reduction.
inline constexpr int riffledRun = 256;
#endif

// Gray levels of `plainBlock` pixels from `in` to `out`. The colour bytes
// are first copied apart into three planes: that gives the compiler
// unit-stride loops (NEON's ld3 or a few byte shuffles do the split), and
// since every colour byte is read before a gray byte is stored, `out` may lie
// over `in` (at or before it), as the forward pass needs.
TOVRIN_ALWAYS_INLINE void reducePlainBlock(const std::uint8_t* in, std::uint8_t* out) {
#ifdef TOVRIN_RIFFLED_SPLIT
    reduceRiffledRun<plainBlock>(in, out, riffleWeights());
#else
    std::uint8_t blue[plainBlock];
    std::uint8_t green[plainBlock];
    std::uint8_t red[plainBlock];
    for (int i = 0; i < plainBlock; ++i) {
        blue[i] = in[3 * i];
        green[i] = in[3 * i + 1];
        red[i] = in[3 * i + 2];
    }
    const std::uint16_t hundred = plainHundred;
    std::uint8_t halves[plainBlock];
    std::uint8_t levels[plainBlock];
    for (int i = 0; i < plainBlock; ++i) {
        const auto rounded = static_cast<std::uint16_t>(hundredths(blue[i], green[i], red[i]) + 50);
        const auto level = static_cast<std::uint16_t>(rounded / 100);
        levels[i] = static_cast<std::uint8_t>(level);
        halves[i] = static_cast<std::uint16_t>(level * hundred) == rounded;
    }
    std::memcpy(out, levels, plainBlock);
    // About one pixel in a hundred is a half; eight flags are tested at a
    // time. Its exact level goes straight to `out`, from the planes: put into
    // `levels` instead, it would stall the wide loads of the copy above.
    for (int word = 0; word < plainBlock; word += 8) {
        std::uint64_t flags;
        std::memcpy(&flags, halves + word, sizeof flags);
        for (; flags != 0; flags &= flags - 1) {
            const int bit = std::countr_zero(flags) / 8;
            const int i = word + (std::endian::native == std::endian::little ? bit : 7 - bit);
            out[i] = grayFromPixel(blue[i], green[i], red[i]);
        }
    }
#endif
}

// One row by whole blocks, then the last few pixels through zeroed copies,
// so that no byte past the row is read or written.
TOVRIN_ALWAYS_INLINE void reducePlainRow(const std::uint8_t* in, std::uint8_t* out, std::int32_t width) {
    std::int32_t x = 0;
#ifdef TOVRIN_RIFFLED_SPLIT
    // Whole runs first, then whole blocks.
    const RiffleWeights weights = riffleWeights();
    for (; x + riffledRun <= width; x += riffledRun) {
        reduceRiffledRun<riffledRun>(in + std::ptrdiff_t{3} * x, out + x, weights);
    }
#endif
    for (; x + plainBlock <= width; x += plainBlock) {
        reducePlainBlock(in + std::ptrdiff_t{3} * x, out + x);
    }
    if (x < width) {
        const auto rest = static_cast<std::size_t>(width - x);
        std::uint8_t tail[3 * plainBlock] = {};
        std::uint8_t levels[plainBlock];
        std::memcpy(tail, in + std::ptrdiff_t{3} * x, 3 * rest);
        reducePlainBlock(tail, levels);
        std::memcpy(out + x, levels, rest);
    }
}

// Red and blue trade places, for input in RGB order.
inline void swapOuterBytesPlain(const std::uint8_t* in, std::uint8_t* out, std::int32_t count) {
    for (std::int32_t x = 0; x < count; ++x) {
        out[3 * x] = in[3 * x + 2];
        out[3 * x + 1] = in[3 * x + 1];
        out[3 * x + 2] = in[3 * x];
    }
}

// Eight indices per 8-byte load: the lookups themselves have no vector
// form, but this halves the loads and keeps eight of them independent.
TOVRIN_ALWAYS_INLINE void remapPlainRow(std::uint8_t* line, std::int32_t width, const GrayTable& table) {
    std::int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        std::uint64_t first;
        std::uint64_t second;
        std::memcpy(&first, line + x, 8);
        std::memcpy(&second, line + x + 8, 8);
        for (int k = 0; k < 8; ++k) {
            line[x + k] = table[(first >> byteShift(k)) & 0xFF];
            line[x + 8 + k] = table[(second >> byteShift(k)) & 0xFF];
        }
    }
    for (; x < width; ++x) {
        line[x] = table[line[x]];
    }
}

// The outer loops every variant shares: rows of `width` pixels, one call per
// row. A gray row never starts after its colour row, and within a row a gray
// byte lands at or before the colour bytes it came from.
template <void (*reduceRow)(const std::uint8_t*, std::uint8_t*, std::int32_t)>
void reduceEachRow(const std::uint8_t* colour, std::uint8_t* gray, std::int32_t width, std::int32_t rowCount,
                   std::int32_t stride24, std::int32_t stride8) {
    if (width <= 0) {
        return;
    }
    for (std::int32_t row = 0; row < rowCount; ++row) {
        reduceRow(colour + std::ptrdiff_t{row} * stride24, gray + std::ptrdiff_t{row} * stride8, width);
    }
}

template <void (*remapRow)(std::uint8_t*, std::int32_t, const GrayTable&)>
void remapEachRow(std::uint8_t* rows, std::int32_t width, std::int32_t rowCount, std::int32_t stride,
                  const GrayTable& table) {
    if (width <= 0) {
        return;
    }
    for (std::int32_t row = 0; row < rowCount; ++row) {
        remapRow(rows + std::ptrdiff_t{row} * stride, width, table);
    }
}

}  // namespace tovrin::kernel
