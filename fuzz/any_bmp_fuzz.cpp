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

// A rule that tells entries and pixels apart, black's level not 0: what the
// decoders give with it must be the source form taken through it.
std::uint8_t entryLevel(const tovrin::RgbQuad& e) {
    return static_cast<std::uint8_t>(e.rgbBlue * 3 + e.rgbGreen * 5 + e.rgbRed * 7 + 0xA5);
}

void reduceRows(const std::uint8_t* colour, std::uint8_t* gray, std::int32_t width, std::int32_t rowCount,
                std::int32_t stride24, std::int32_t stride8) {
    for (std::int32_t y = 0; y < rowCount; ++y) {
        const std::uint8_t* from = colour + std::size_t(y) * std::size_t(stride24);
        for (std::int32_t x = 0; x < width; ++x) {
            gray[std::size_t(y) * std::size_t(stride8) + std::size_t(x)] =
                entryLevel({from[3 * x], from[3 * x + 1], from[3 * x + 2], 0});
        }
    }
}

void expectGrayOfSourceForm(const tovrin::DecodedBitmap& source, const tovrin::DecodedBitmap& gray) {
    const std::int64_t stride8 = (std::int64_t{source.biWidth} + 3) / 4 * 4;
    if (!gray.grayLevels || gray.bitsPerPixel != 8 || gray.stride != stride8 || gray.rows != source.rows ||
        gray.size != static_cast<std::size_t>(stride8 * gray.rows)) {
        fail("gray geometry");
    }
    for (std::int32_t y = 0; stride8 > 0 && y < gray.rows; ++y) {
        const std::uint8_t* from = source.pixels.data() + static_cast<std::size_t>(y) * source.stride;
        const std::uint8_t* row = gray.pixels.data() + static_cast<std::size_t>(y) * gray.stride;
        for (std::int64_t x = 0; x < stride8; ++x) {
            const std::uint8_t want = x >= source.biWidth           ? 0
                                      : source.bitsPerPixel == 8 ? entryLevel(source.palette[from[x]])
                                                                 : entryLevel({from[3 * x], from[3 * x + 1], from[3 * x + 2], 0});
            if (row[x] != want) fail("gray rows differ from the source form's");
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
    const tovrin::GrayRule rule{entryLevel, reduceRows};
    const tovrin::DecodeResult gray = tovrin::decodeAnyBmp(file, &rule);
    if (gray.failure != result.failure || gray.reason != result.reason) {
        if (gray.failure != tovrin::DecodeFailure::noMemory && result.failure != tovrin::DecodeFailure::noMemory) {
            fail("gray decoding refuses otherwise");
        }
    } else if (result.failure == tovrin::DecodeFailure::none) {
        expectGrayOfSourceForm(result.bitmap, gray.bitmap);
    }
    const tovrin::SourceVerdict verdict = tovrin::judgeSource(file, false);
    if (verdict.phrase.empty()) fail("a verdict without a phrase");
    if (!verdict.plainReads && verdict.anyBmpReads != (result.failure == tovrin::DecodeFailure::none) &&
        result.failure != tovrin::DecodeFailure::noMemory) {
        fail("the verdict disagrees with the decoding");
    }
    return 0;
}
