#include "gray/gray_kernels.h"

#include "gray/kernel_platforms.h"
#include "gray/plain_loops.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
                  kernel::remapEachRow<kernel::remapRowAvx512>, kernel::swapOuterBytesAvx512},
    KernelVariant{"avx2", kernel::hasAvx2, kernel::reduceEachRow<kernel::reduceRowAvx2>,
                  kernel::remapEachRow<kernel::remapRowAvx2>, kernel::swapOuterBytesSsse3},
    // The lookups gain nothing from SSSE3: only the reduction differs.
    KernelVariant{"ssse3", kernel::hasSsse3, kernel::reduceEachRow<kernel::reduceRowSsse3>,
                  kernel::remapEachRow<remapRowPortable>, kernel::swapOuterBytesSsse3},
#endif
#ifdef TOVRIN_ARM_KERNELS
    // The reduction is the plain one: the compiler's NEON code for it is all there is to gain.
    KernelVariant{"neon", always, kernel::reduceEachRow<reduceRowPortable>, kernel::remapEachRow<kernel::remapRowNeon>,
                  kernel::swapOuterBytesPlain},
#endif
#ifdef TOVRIN_WASM_KERNELS
    // A 256-entry lookup takes sixteen swizzles per 16 bytes in WebAssembly
    // SIMD, slower than the portable loop's loads, so the remap stays that.
    KernelVariant{"wasm-simd128", always, kernel::reduceEachRow<kernel::reduceRowWasmSimd>,
                  kernel::remapEachRow<remapRowPortable>, kernel::swapOuterBytesPlain},
#endif
    KernelVariant{"portable", always, kernel::reduceEachRow<reduceRowPortable>,
                  kernel::remapEachRow<remapRowPortable>, kernel::swapOuterBytesPlain},
};

const KernelVariant& widestSupported() {
    for (const KernelVariant& variant : variants) {
        if (variant.supported()) {
            return variant;
        }
    }
    return variants.back();
}

// The variable's text as it goes into the message: one line, whatever it holds.
std::string printable(const char* text) {
    std::string shown;
    for (; *text != '\0' && shown.size() < 40; ++text) {
        shown += *text >= ' ' && *text <= '~' ? *text : '?';
    }
    return *text == '\0' ? shown : shown + "...";
}

// What the choice had to say of TOVRIN_KERNEL, kept for the program to
// show: this layer writes to no stream. Written once, while the choice is
// made, and published after.
char choiceNote[256];
std::atomic<bool> choiceNoted{false};

void note(const std::string& text) {
    std::snprintf(choiceNote, sizeof choiceNote, "%s", text.c_str());
    choiceNoted.store(true, std::memory_order_release);
}

// TOVRIN_KERNEL names a variant to use instead of the widest one, to compare
// them or to rule one out. A name this build lacks, or one the processor
// cannot run, is noted in one line and the normal choice goes on.
const KernelVariant& chooseVariant() {
    const KernelVariant& widest = widestSupported();
#ifdef _MSC_VER
#pragma warning(suppress : 4996)  // getenv: the text is read once, before any thread starts
#endif
    const char* forced = std::getenv("TOVRIN_KERNEL");
    if (forced == nullptr || *forced == '\0') {
        return widest;
    }
    std::string known;
    for (const KernelVariant& variant : variants) {
        if (std::strcmp(variant.name, forced) == 0) {
            if (variant.supported()) {
                return variant;
            }
            note(std::string("TOVRIN_KERNEL=") + variant.name + ": this processor cannot run it; using " +
                 widest.name);
            return widest;
        }
        known += known.empty() ? variant.name : std::string(", ") + variant.name;
    }
    note("TOVRIN_KERNEL=" + printable(forced) + ": no such kernel here (" + known + "); using " + widest.name);
    return widest;
}

}  // namespace

std::span<const KernelVariant> kernelVariants() { return variants; }

const KernelVariant& chosenKernelVariant() {
    static const KernelVariant& chosen = chooseVariant();
    return chosen;
}

const char* kernelChoiceNote() { return choiceNoted.load(std::memory_order_acquire) ? choiceNote : nullptr; }

void reduceRows(const std::uint8_t* colour, std::uint8_t* gray, std::int32_t width, std::int32_t rowCount,
                std::int32_t stride24, std::int32_t stride8) {
    chosenKernelVariant().reduceRows(colour, gray, width, rowCount, stride24, stride8);
}

void remapRows(std::uint8_t* rows, std::int32_t width, std::int32_t rowCount, std::int32_t stride,
               const GrayTable& table) {
    chosenKernelVariant().remapRows(rows, width, rowCount, stride, table);
}

void swapOuterBytes(const std::uint8_t* in, std::uint8_t* out, std::int32_t count) {
    chosenKernelVariant().swapOuterBytes(in, out, count);
}

}  // namespace tovrin
