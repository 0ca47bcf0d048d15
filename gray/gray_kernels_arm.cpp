// The 64-bit ARM variant: NEON is part of every aarch64 processor, so it
// needs no run-time check. The reduction is the plain one, which the compiler
// already turns into NEON (3-way de-interleaving loads and widening
// multiplies); only the lookup of the 8-bit remap has no plain form the
// compiler can vectorize, and NEON's four-register table lookup does it.

#include "gray/kernel_platforms.h"
#include "gray/plain_loops.h"

#ifdef TOVRIN_ARM_KERNELS

#include <arm_neon.h>

namespace tovrin::kernel {

// tbl takes 64 table bytes from four registers and gives 0 for an index past
// them; tbx leaves the lane alone instead. Each step takes 64 from the
// indices, so a lane meets its own quarter of the table at an index below 64,
// while earlier and later quarters see it out of range (wrapped past 191).
void remapRowNeon(std::uint8_t* line, std::int32_t width, const GrayTable& table) {
    uint8x16x4_t quarters[4];
    for (int k = 0; k < 4; ++k) {
        quarters[k] = vld1q_u8_x4(table.data() + 64 * k);
    }
    const uint8x16_t quarter = vdupq_n_u8(64);
    std::int32_t x = 0;
    // Four vectors a step: the compiler keeps the table on the stack, as tbl
    // wants its four registers in a row, and each quarter loaded serves 64 lookups.
    for (; x + 64 <= width; x += 64) {
        uint8x16x4_t index = vld1q_u8_x4(line + x);
        uint8x16x4_t level;
        for (int j = 0; j < 4; ++j) {
            level.val[j] = vqtbl4q_u8(quarters[0], index.val[j]);
        }
        for (int k = 1; k < 4; ++k) {
            for (int j = 0; j < 4; ++j) {
                index.val[j] = vsubq_u8(index.val[j], quarter);
                level.val[j] = vqtbx4q_u8(level.val[j], quarters[k], index.val[j]);
            }
        }
        vst1q_u8_x4(line + x, level);
    }
    for (; x + 16 <= width; x += 16) {
        uint8x16_t index = vld1q_u8(line + x);
        uint8x16_t level = vqtbl4q_u8(quarters[0], index);
        for (int k = 1; k < 4; ++k) {
            index = vsubq_u8(index, quarter);
            level = vqtbx4q_u8(level, quarters[k], index);
        }
        vst1q_u8(line + x, level);
    }
    for (; x < width; ++x) {
        line[x] = table[line[x]];
    }
}

}  // namespace tovrin::kernel

#endif
