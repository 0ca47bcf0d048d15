#pragma once

// Which kernel variants this platform compiles, and what they share: the
// compiler macros, the variants' entry points for the dispatch table in
// gray_kernels.cpp, and the pieces of the vector division. Not for callers.

#include "gray/gray_rule.h"

#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
#define TOVRIN_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define TOVRIN_ALWAYS_INLINE inline
#endif

namespace tovrin::kernel {

#if defined(__aarch64__) && defined(__ARM_NEON) && (defined(__GNUC__) || defined(__clang__))
#define TOVRIN_ARM_KERNELS 1
void remapRowNeon(std::uint8_t* line, std::int32_t width, const GrayTable& table);
#endif

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define TOVRIN_X86_KERNELS 1
#endif
#if defined(__wasm_simd128__)
#define TOVRIN_WASM_KERNELS 1
#endif

#if defined(TOVRIN_X86_KERNELS) || defined(TOVRIN_WASM_KERNELS)
// The vector variants take t = sum + 50 and divide it by 100 as
// mulhi(t, 10486) >> 4, exact for every t up to 25550, then flag the lanes
// where 100 q == t, i.e. where the sum ended in 50.
inline constexpr short divideBy100Multiplier = 10486;  // ceil(2^20 / 100)

// Puts the double rule into the flagged lanes of a block of gray bytes, while
// the block's colour bytes are still intact.
inline void patchHalves(std::uint8_t* gray, std::uint64_t halves, const std::uint8_t* bgr) {
    while (halves != 0) {
        const int lane = __builtin_ctzll(halves);
        const std::uint8_t* pixel = bgr + 3 * lane;
        gray[lane] = grayFromPixel(pixel[0], pixel[1], pixel[2]);
        halves &= halves - 1;
    }
}
#endif

#ifdef TOVRIN_X86_KERNELS
bool hasSsse3();
bool hasAvx2();
bool hasAvx512Vbmi();
// One row each; reduceEachRow and remapEachRow (plain_loops.h) run them over a block.
void reduceRowSsse3(const std::uint8_t* in, std::uint8_t* out, std::int32_t width);
void swapOuterBytesSsse3(const std::uint8_t* in, std::uint8_t* out, std::int32_t count);
void swapOuterBytesAvx512(const std::uint8_t* in, std::uint8_t* out, std::int32_t count);
void reduceRowAvx2(const std::uint8_t* in, std::uint8_t* out, std::int32_t width);
void remapRowAvx2(std::uint8_t* line, std::int32_t width, const GrayTable& table);
void reduceRowAvx512(const std::uint8_t* in, std::uint8_t* out, std::int32_t width);
void remapRowAvx512(std::uint8_t* line, std::int32_t width, const GrayTable& table);
#endif

#ifdef TOVRIN_WASM_KERNELS
void reduceRowWasmSimd(const std::uint8_t* in, std::uint8_t* out, std::int32_t width);
#endif

}  // namespace tovrin::kernel
