/*
 * Models by hand what the tool should write when it turns a bitmap gray, so the whole-program
 * tests can compare the tool's output with it. Both gray rules weigh red, green and blue by 0.30,
 * 0.59 and 0.11 and round half up. expectedFromColour applies the pixel rule to each pixel, and
 * expectedFromPalette applies the palette rule to each palette entry. Both lay the gray rows over
 * a copy of the source rows, so row padding keeps the source's bytes, and put them behind
 * compactHeader's 58 bytes.
 */
#include "support/tool_test.h"

namespace fixture {

// The sum is taken green, red, blue. Double addition is not associative, so a sum that should land
// on .5 can round differently in another order: blue 44, green 4, red 1 gives 2.36 + 0.30 + 4.84,
// nominally 7.5.
std::uint8_t pixelGray(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    const double green59 = green * 0.59;
    const double red30 = red * 0.30;
    const double blue11 = blue * 0.11;
    return static_cast<std::uint8_t>(((green59 + red30) + blue11) + 0.5);
}

// Same weights as pixelGray but added blue, green, red; on such half sums the order can decide the
// level, so the two are kept apart.
std::uint8_t paletteGray(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    const double blue11 = blue * 0.11;
    const double green59 = green * 0.59;
    const double red30 = red * 0.30;
    return static_cast<std::uint8_t>(((blue11 + green59) + red30) + 0.5);
}

namespace {

// Keeps the source's first 58 bytes (file header, 40-byte information header, one palette entry),
// so width, height sign and compression carry over, then rewrites sizes and offsets for 8 bits
// with one black entry; the source needs at least 58 bytes.
Bytes compactHeader(const Bytes& source, std::uint32_t imageSize) {
    Bytes out(source.begin(), source.begin() + 58);
    putU32(out, at::bfSize, 58 + imageSize);
    putU32(out, at::biSize, 40);
    putU32(out, at::bfOffBits, 58);
    putU16(out, at::biBitCount, 8);
    putU32(out, at::biSizeImage, imageSize);
    putU32(out, at::biClrUsed, 1);
    putU32(out, at::bmiColors, 0);
    return out;
}

// Rows in the file: a top-down bitmap has a negative height.
int rowsOf(const Bytes& source) {
    const auto height = static_cast<std::int32_t>(getU32(source, at::biHeight));
    return height < 0 ? -height : height;
}

}  // namespace

Bytes ToolTest::convertedByTool(const Bytes& source, const std::vector<std::string>& extra) {
    const TempDir folder;
    const std::string in = folder.file("in.bmp");
    const std::string out = folder.file("out.bmp");
    writeFile(in, source);
    std::vector<std::string> arguments = {in, out};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    expectSuccess(runTool(arguments));
    return readFile(out);
}

Bytes expectedFromColour(const Bytes& source) {
    const int width = static_cast<int>(getU32(source, at::biWidth));
    const int height = rowsOf(source);
    const std::size_t inStride = strideOf(width, 24);
    const std::size_t outStride = strideOf(width, 8);
    const std::size_t offBits = getU32(source, at::bfOffBits);
    Bytes rows(source.begin() + static_cast<std::ptrdiff_t>(offBits),
               source.begin() + static_cast<std::ptrdiff_t>(offBits + inStride * height));
    // Gray is written in place: pixel (row, x) goes to row*outStride + x, never past row*inStride
    // + 3x where it was read, so each write lands on bytes already consumed.
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            const std::size_t from = row * inStride + 3 * x;
            rows[row * outStride + x] = pixelGray(rows[from], rows[from + 1], rows[from + 2]);
        }
    }
    rows.resize(outStride * height);
    Bytes out = compactHeader(source, static_cast<std::uint32_t>(rows.size()));
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

Bytes expectedFromPalette(const Bytes& source) {
    const int width = static_cast<int>(getU32(source, at::biWidth));
    const int height = rowsOf(source);
    const std::size_t stride = strideOf(width, 8);
    const std::size_t offBits = getU32(source, at::bfOffBits);
    // The palette follows the information header, whatever its size.
    const std::size_t palette = 14 + std::size_t{getU32(source, at::biSize)};
    std::uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
        const std::size_t entry = palette + 4 * static_cast<std::size_t>(i);
        // All 256 entries are read whatever biClrUsed says; at() throws if the file ends before
        // entry 255.
        table[i] = paletteGray(source.at(entry), source.at(entry + 1), source.at(entry + 2));
    }
    Bytes rows(source.begin() + static_cast<std::ptrdiff_t>(offBits),
               source.begin() + static_cast<std::ptrdiff_t>(offBits + stride * height));
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            rows[row * stride + x] = table[rows[row * stride + x]];
        }
    }
    Bytes out = compactHeader(source, static_cast<std::uint32_t>(rows.size()));
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

}  // namespace fixture
