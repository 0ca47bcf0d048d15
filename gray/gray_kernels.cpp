#include "gray/gray_kernels.h"

#include "gray/kernel_parts.h"

#include <array>

namespace tovrin {

namespace {

void reduceRowPortable(const std::uint8_t* in, std::uint8_t* out, std::int32_t width) {
    kernel::reducePlainRow(in, out, width);
}

void remapRowPortable(std::uint8_t* line, std::int32_t width, const GrayTable& table) {
    kernel::remapPlainRow(line, width, table);
}

bool always() { return true; }

constexpr std::array variants{
#ifdef TOVRIN_X86_KERNELS
    KernelVariant{"avx512vbmi", kernel::hasAvx512Vbmi, kernel::reduceEachRow<kernel::reduceRowAvx512>,
                  kernel::remapEachRow<kernel::remapRowAvx512>},
    KernelVariant{"avx2", kernel::hasAvx2, kernel::reduceEachRow<kernel::reduceRowAvx2>,
                  kernel::remapEachRow<kernel::remapRowAvx2>},
#endif
    KernelVariant{"portable", always, kernel::reduceEachRow<reduceRowPortable>,
                  kernel::remapEachRow<remapRowPortable>},
};

}  // namespace

std::span<const KernelVariant> kernelVariants() { return variants; }

const KernelVariant& chosenKernelVariant() {
    static const KernelVariant& chosen = [] () -> const KernelVariant& {
        for (const KernelVariant& variant : variants) {
            if (variant.supported()) {
                return variant;
            }
        }
        return variants.back();
    }();
    return chosen;
}

void reduceRows(const std::uint8_t* colour, std::uint8_t* gray, std::int32_t width, std::int32_t rowCount,
                std::int32_t stride24, std::int32_t stride8) {
    chosenKernelVariant().reduceRows(colour, gray, width, rowCount, stride24, stride8);
}

void remapRows(std::uint8_t* rows, std::int32_t width, std::int32_t rowCount, std::int32_t stride,
               const GrayTable& table) {
    chosenKernelVariant().remapRows(rows, width, rowCount, stride, table);
}

}  // namespace tovrin
