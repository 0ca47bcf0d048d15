// Speed of every kernel variant of a WebAssembly build, in Gpixel/s, on the
// same photo-like data as kernels_bench.cpp: a 1024 x 64 image that stays in
// cache and the 6000 x 4000 one. Google Benchmark is not built for
// WebAssembly, so this times plain loops and prints the median of 15 runs.
// bench/web_bench.sh builds it with emscripten as a page and times it in
// headless Chromium; built for node instead, it runs there as well.

#include "gray/gray_kernels.h"
#include "photo.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int runs = 15;

template <typename Kernel>
double medianGpixels(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& pristine,
                     Kernel kernel) {
    std::vector<std::uint8_t> pixels = pristine;
    // A small image goes round often enough per run to time it well.
    const int rounds = std::max(1, 4'000'000 / (width * height));
    std::vector<double> rates;
    for (int run = 0; run < runs; ++run) {
        double seconds = 0;
        for (int round = 0; round < rounds; ++round) {
            std::memcpy(pixels.data(), pristine.data(), pixels.size());
            const auto start = std::chrono::steady_clock::now();
            kernel(pixels.data());
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        rates.push_back(double(width) * height * rounds / seconds / 1e9);
    }
    std::sort(rates.begin(), rates.end());
    return rates[runs / 2];
}

}  // namespace

int main() {
    const std::vector<std::uint8_t> palette = bench::paletteEntries();
    tovrin::GrayTable table;
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = tovrin::grayFromPaletteEntry(palette[4 * i], palette[4 * i + 1], palette[4 * i + 2]);
    }
    std::printf("| loop | version | 1024 x 64 | 6000 x 4000 |\n|---|---|---:|---:|\n");
    struct Size {
        std::int32_t width;
        std::int32_t height;
    };
    const Size sizes[] = {{1024, 64}, {6000, 4000}};
    for (const bool reduce : {true, false}) {
        for (const tovrin::KernelVariant& variant : tovrin::kernelVariants()) {
            std::printf("| %s | %s |", reduce ? "24-bit reduction" : "8-bit remapping", variant.name);
            for (const Size& size : sizes) {
                const std::int32_t width = size.width;
                const auto stride24 = static_cast<std::int32_t>(bench::strideOf(width, 24));
                const auto stride8 = static_cast<std::int32_t>(bench::strideOf(width, 8));
                const double rate =
                    reduce ? medianGpixels(width, size.height, bench::colourRows(width, size.height),
                                           [&](std::uint8_t* rows) {
                                               variant.reduceRows(rows, rows, width, size.height, stride24, stride8);
                                           })
                           : medianGpixels(width, size.height, bench::indexRows(width, size.height),
                                           [&](std::uint8_t* rows) {
                                               variant.remapRows(rows, width, size.height, stride8, table);
                                           });
                std::printf(" %.2f |", rate);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::printf("\nmedian of %d runs each\n", runs);
}
