// The luminance rules on plain memory, through the same kernels, chosen at
// run time, as the conversions. Nothing here knows of files.

#include "gray/gray_kernels.h"
#include "gray/gray_rule.h"

#include <tovrin/tovrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace {

// Pixels go through the row kernel in rows short enough for its 32-bit
// counts; a later row's results land after an earlier row's, so converting
// in place stays a single forward pass.
constexpr std::size_t pixelsPerRow = std::size_t{1} << 24;

}  // namespace

extern "C" {

void tovrin_gray_from_bgr(const unsigned char* bgr, size_t count, unsigned char* gray) TOVRIN_NOEXCEPT {
    for (std::size_t done = 0; done < count; done += pixelsPerRow) {
        const auto width = static_cast<std::int32_t>(std::min(pixelsPerRow, count - done));
        tovrin::reduceRows(bgr + 3 * done, gray + done, width, 1, 3 * width, width);
    }
}

void tovrin_gray_from_rgb(const unsigned char* rgb, size_t count, unsigned char* gray) TOVRIN_NOEXCEPT {
    // The kernels read blue first: each block is put in that order on the
    // stack, so the input is never written, even when the output is the input.
    constexpr std::size_t block = 4096;
    std::array<unsigned char, 3 * block> swapped;
    for (std::size_t done = 0; done < count; done += block) {
        const auto width = static_cast<std::int32_t>(std::min(block, count - done));
        tovrin::swapOuterBytes(rgb + 3 * done, swapped.data(), width);
        tovrin::reduceRows(swapped.data(), gray + done, width, 1, 3 * width, width);
    }
}

void tovrin_gray_table(const unsigned char* entries, size_t count, unsigned char* table) TOVRIN_NOEXCEPT {
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* entry = entries + 4 * i;
        table[i] = tovrin::grayFromPaletteEntry(entry[0], entry[1], entry[2]);
    }
}

const char* tovrin_kernel_note(void) TOVRIN_NOEXCEPT { return tovrin::kernelChoiceNote(); }

}  // extern "C"
