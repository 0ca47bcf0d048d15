// The WebAssembly SIMD reduction: built only when the compiler targets the
// 128-bit SIMD proposal (-msimd128), which a WebAssembly module cannot probe
// for at run time; the page loads this build only where the browser
// validates SIMD code, and a build without it where it does not.

#include "gray/kernel_platforms.h"
#include "gray/plain_loops.h"

#ifdef TOVRIN_WASM_KERNELS

#include <wasm_simd128.h>

#include <cstddef>

namespace tovrin::kernel {

namespace {

constexpr short weightBlue = blueHundredths;
constexpr short weightGreen = greenHundredths;
constexpr short weightRed = redHundredths;

// Gray levels of 8 pixels whose blue and green bytes are in the low and high
// halves of `blueGreen` and whose red bytes are in the low half of `red`,
// as 16-bit lanes, and the lanes whose sum ended in one half.
// t = sum + 50 and t / 100 = (t * 10486) >> 20, exact for t up to 25550.
v128_t levelsOfEight(v128_t blueGreen, v128_t red, v128_t& halves) {
    const v128_t sums = wasm_i16x8_add(
        wasm_i16x8_add(wasm_i16x8_mul(wasm_u16x8_extend_low_u8x16(blueGreen), wasm_i16x8_splat(weightBlue)),
                       wasm_i16x8_mul(wasm_u16x8_extend_high_u8x16(blueGreen), wasm_i16x8_splat(weightGreen))),
        wasm_i16x8_mul(wasm_u16x8_extend_low_u8x16(red), wasm_i16x8_splat(weightRed)));
    const v128_t rounded = wasm_i16x8_add(sums, wasm_i16x8_splat(50));
    const v128_t multiplier = wasm_i16x8_splat(divideBy100Multiplier);
    const v128_t level =
        wasm_u16x8_narrow_i32x4(wasm_u32x4_shr(wasm_u32x4_extmul_low_u16x8(rounded, multiplier), 20),
                                wasm_u32x4_shr(wasm_u32x4_extmul_high_u16x8(rounded, multiplier), 20));
    halves = wasm_i16x8_eq(wasm_i16x8_mul(level, wasm_i16x8_splat(100)), rounded);
    return level;
}

}  // namespace

void reduceRowWasmSimd(const std::uint8_t* in, std::uint8_t* out, std::int32_t width) {
    std::int32_t x = 0;
    // 16 pixels, 48 bytes, per step: pixels 0-7 lie in the first two vectors
    // and pixels 8-15 in the last two.
    for (; x + 16 <= width; x += 16) {
        const std::uint8_t* block = in + std::ptrdiff_t{3} * x;
        const v128_t v0 = wasm_v128_load(block);
        const v128_t v1 = wasm_v128_load(block + 16);
        const v128_t v2 = wasm_v128_load(block + 32);
        v128_t halvesLow;
        v128_t halvesHigh;
        const v128_t levelsLow = levelsOfEight(
            wasm_i8x16_shuffle(v0, v1, 0, 3, 6, 9, 12, 15, 18, 21, 1, 4, 7, 10, 13, 16, 19, 22),
            wasm_i8x16_shuffle(v0, v1, 2, 5, 8, 11, 14, 17, 20, 23, 2, 5, 8, 11, 14, 17, 20, 23), halvesLow);
        const v128_t levelsHigh = levelsOfEight(
            wasm_i8x16_shuffle(v1, v2, 8, 11, 14, 17, 20, 23, 26, 29, 9, 12, 15, 18, 21, 24, 27, 30),
            wasm_i8x16_shuffle(v1, v2, 10, 13, 16, 19, 22, 25, 28, 31, 10, 13, 16, 19, 22, 25, 28, 31),
            halvesHigh);
        v128_t gray = wasm_u8x16_narrow_i16x8(levelsLow, levelsHigh);
        const std::uint32_t halves = wasm_i8x16_bitmask(wasm_i8x16_narrow_i16x8(halvesLow, halvesHigh));
        if (halves != 0) {
            alignas(16) std::uint8_t patched[16];
            wasm_v128_store(patched, gray);
            patchHalves(patched, halves, block);
            gray = wasm_v128_load(patched);
        }
        // The 16 gray bytes end before byte 48 of the block, all of it read above.
        wasm_v128_store(out + x, gray);
    }
    for (; x < width; ++x) {
        out[x] = reducePixel(in + std::ptrdiff_t{3} * x);
    }
}

}  // namespace tovrin::kernel

#endif
