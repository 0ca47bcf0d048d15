// libFuzzer target for the any-BMP decoders alone: the fuzzed bytes are a
// whole source. Besides the sanitizers' checks it checks what a caller relies
// on: a result of exactly stride * rows bytes, zero padding, no index past
// the palette, a reason with every failure, and a verdict that agrees.
//   tovrin_any_bmp_fuzz -max_len=4096 fuzz/corpus

#include "bitmap/any_bmp.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "tovrin_any_bmp_fuzz: %s\n", what);
    std::abort();
}

void expectWellFormed(const tovrin::DecodedBitmap& out) {
    const int bytesPerPixel = out.bitsPerPixel / 8;
    const std::int64_t rowBytes = std::int64_t{out.biWidth} * bytesPerPixel;
    if ((out.bitsPerPixel != 8 && out.bitsPerPixel != 24) || out.stride != (rowBytes + 3) / 4 * 4 ||
        out.size != static_cast<std::size_t>(std::int64_t{out.stride} * out.rows) || out.pixels.data() == nullptr) {
        fail("result geometry");
    }
    for (std::int32_t y = 0; out.stride > 0 && y < out.rows; ++y) {
        const std::uint8_t* row = out.pixels.data() + static_cast<std::size_t>(y) * out.stride;
        for (std::int64_t x = rowBytes; x < out.stride; ++x) {
            if (row[x] != 0) fail("padding not zero");
        }
        for (std::int32_t x = 0; out.bitsPerPixel == 8 && x < out.biWidth; ++x) {
            if (row[x] >= out.paletteEntries) fail("index past the palette");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    // A few bytes of RLE may stand for gigabytes of rows; zeroing and checking
    // them would stall the campaign, so pictures over 4 M pixels are left to
    // the unit tests' size checks.
    const tovrin::BmpKind kind = tovrin::readBmpKind(file);
    if (std::int64_t{kind.biWidth < 0 ? 0 : kind.biWidth} * kind.rows > (std::int64_t{1} << 22)) {
        return 0;
    }
    const tovrin::DecodeResult result = tovrin::decodeAnyBmp(file);
    if (result.failure == tovrin::DecodeFailure::none) {
        if (!result.reason.empty()) fail("a reason with success");
        expectWellFormed(result.bitmap);
    } else if (result.reason.empty()) {
        fail("a failure without a reason");
    }
    const tovrin::SourceVerdict verdict = tovrin::judgeSource(file, false);
    if (verdict.phrase.empty()) fail("a verdict without a phrase");
    if (!verdict.plainReads && verdict.anyBmpReads != (result.failure == tovrin::DecodeFailure::none) &&
        result.failure != tovrin::DecodeFailure::noMemory) {
        fail("the verdict disagrees with the decoding");
    }
    return 0;
}
