// The default run on 24-bit sources: gray rows packed over the colour rows,
// the header fields kept or set, and rows read in pieces.

#include "support/tool_test.h"

#include <climits>
#include <filesystem>

namespace {

using namespace fixture;
namespace fs = std::filesystem;

class ColourSource : public ToolTest {};

const Bgr white{255, 255, 255};

TEST_F(ColourSource, OneWhitePixelKeepsTheRestOfItsRowAsPadding) {
    const Bytes out = convertedByTool(bitmap24(1, 1, {white}, 0x7A));
    ASSERT_EQ(out.size(), 62u);
    EXPECT_EQ(getU32(out, at::bfSize), 62u);
    EXPECT_EQ(getU32(out, at::bfOffBits), 58u);
    EXPECT_EQ(getU16(out, at::biBitCount), 8);
    EXPECT_EQ(getU32(out, at::biSizeImage), 4u);
    EXPECT_EQ(getU32(out, at::biClrUsed), 1u);
    EXPECT_EQ(getU32(out, at::bmiColors), 0u);
    // The gray level, then green and red of the pixel and the source's padding byte.
    EXPECT_EQ(Bytes(out.begin() + 58, out.end()), (Bytes{255, 255, 255, 0x7A}));
}

TEST_F(ColourSource, TwoByTwoPacksGrayRowsOverTheColourRows) {
    const Bgr a{10, 20, 30};
    const Bgr b{40, 50, 60};
    const Bgr c{70, 80, 90};
    const Bgr d{44, 4, 1};
    const Bytes out = convertedByTool(bitmap24(2, 2, {a, b, c, d}, 0xAB));
    ASSERT_EQ(out.size(), 66u);
    const Bytes expected = {
        pixelGray(10, 20, 30), pixelGray(40, 50, 60),  // first row in the file
        30, 40,                                         // red of a, blue of b, as read
        pixelGray(70, 80, 90), 8,                       // second row; (red 1, green 4, blue 44) gives 8
        0xAB, 0xAB,                                     // the first source row's padding
    };
    EXPECT_EQ(Bytes(out.begin() + 58, out.end()), expected);
}

TEST_F(ColourSource, MatchesTheModelOnAssortedSizes) {
    const std::pair<int, int> sizes[] = {{1, 3}, {2, 1}, {3, 2}, {4, 4}, {5, 3}, {7, 5}, {31, 9}, {64, 3}, {97, 13}};
    for (const auto& [width, height] : sizes) {
        const Bytes colour = bitmap24(width, height, randomPixels(static_cast<std::size_t>(width) * height,
                                                                   static_cast<std::uint32_t>(width * 100 + height)));
        EXPECT_EQ(convertedByTool(colour), expectedFromColour(colour)) << width << " x " << height;
    }
}

TEST_F(ColourSource, WidthFourHasNoPaddingAndFieldsNotSetAreKept) {
    Bytes colour = bitmap24(4, 2, randomPixels(8, 4));
    // A 124-byte information header: its last 84 bytes are not written out.
    putU32(colour, at::biSize, 124);
    colour.insert(colour.begin() + 54, 84, 0xEF);
    putU32(colour, at::bfOffBits, 138);
    const Bytes out = convertedByTool(colour);
    ASSERT_EQ(out.size(), 58u + 8u);
    EXPECT_EQ(getU32(out, at::biSize), 40u);
    EXPECT_EQ(getU32(out, at::biXPelsPerMeter), 2835u);
    EXPECT_EQ(getU32(out, at::biClrImportant), 0xC0FFEEu);
    EXPECT_EQ(getU32(out, at::bmiColors), 0u);
    EXPECT_EQ(out, expectedFromColour(colour));
}

TEST_F(ColourSource, EmptyImagesGiveTheHeaderAlone) {
    struct Case {
        int width;
        int height;
        std::uint32_t offBits;
    };
    const Case cases[] = {{0, 5, 58}, {5, 0, 58}, {0, -5, 58}, {0, 0, 0x7FFFFFFF}, {0, -INT32_MAX, 58}};
    for (const Case& c : cases) {
        const Bytes out = convertedByTool(headerOnly(c.width, c.height, 24, c.offBits));
        ASSERT_EQ(out.size(), 58u);
        EXPECT_EQ(getU32(out, at::biSizeImage), 0u);
        EXPECT_EQ(getU32(out, at::bfSize), 58u);
        EXPECT_EQ(getU32(out, at::biWidth), static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(getU32(out, at::biHeight), static_cast<std::uint32_t>(c.height));
    }
}

TEST_F(ColourSource, ATopDownBitmapKeepsItsRowsAndItsNegativeHeight) {
    Bytes colour = bitmap24(2, 2, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {44, 4, 1}}, 0xAB);
    putU32(colour, at::biHeight, static_cast<std::uint32_t>(-2));
    const Bytes out = convertedByTool(colour);
    ASSERT_EQ(out.size(), 66u);
    EXPECT_EQ(static_cast<std::int32_t>(getU32(out, at::biHeight)), -2);
    EXPECT_EQ(getU32(out, at::biSizeImage), 8u);
    // The first row in the file stays first: it is the top row now.
    const Bytes expected = {pixelGray(10, 20, 30), pixelGray(40, 50, 60), 30, 40, pixelGray(70, 80, 90), 8,
                            0xAB, 0xAB};
    EXPECT_EQ(Bytes(out.begin() + 58, out.end()), expected);
}

TEST_F(ColourSource, AnOffsetInsideTheHeaderReadsHeaderBytesAsRows) {
    Bytes colour = bitmap24(1, 1, {white});
    putU32(colour, at::bfOffBits, 0);
    const Bytes out = convertedByTool(colour);
    ASSERT_EQ(out.size(), 62u);
    EXPECT_EQ(out[58], pixelGray('B', 'M', colour[2]));
    EXPECT_EQ(Bytes(out.begin() + 59, out.end()), Bytes(colour.begin() + 1, colour.begin() + 4));
}

// Bytes a text-mode stream would change: CR, LF (0x0A is the width, too) and
// Ctrl-Z (0x1A, the height), which ends a text-mode read on Windows.
TEST_F(ColourSource, LineBreakAndEndOfFileBytesPassThroughUnchanged) {
    const std::uint8_t pattern[] = {0x0D, 0x0A, 0x1A, 0x0D, 0x0D, 0x0A, 0x0A};
    std::vector<Bgr> colours;
    std::vector<std::uint8_t> indices;
    for (std::size_t i = 0; i < 10 * 26; ++i) {
        colours.push_back({pattern[i % 7], pattern[(i + 1) % 7], pattern[(i + 2) % 7]});
        indices.push_back(pattern[i % 7]);
    }
    std::vector<Quad> ramp;
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<std::uint8_t>(i);
        ramp.push_back({level, level, level, 0x0A});
    }
    struct Case {
        const char* name;
        Bytes source;
        Bytes expected;
    };
    const Bytes colour = bitmap24(10, 26, colours, 0x0A);
    const Bytes palette = bitmap8(10, 26, ramp, indices, 0x1A);
    const Case cases[] = {
        {"24-bit", colour, expectedFromColour(colour)},
        {"8-bit", palette, expectedFromPalette(palette)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertedByTool(c.source), c.expected) << c.name;
    }
}

// Megabytes of rows are read and converted in pieces, and each piece may be
// read in well before its place in file order: the result must not show where
// a piece ended or where it was read to, the gray rows' padding included, and
// a source cut short after some pieces were converted must still fail before
// any destination exists.
TEST_F(ColourSource, LargeSourcesConvertAcrossReadPieces) {
    struct Shape {
        int width;
        int height;
        std::uint32_t gap;  // bytes between the header block and the rows
    };
    const Shape shapes[] = {
        {1001, 700, 0},   // gray padding of 3 bytes per row
        {1000, 700, 0},   // no gray padding
        {1001, 700, 3},   // rows starting at an odd offset in the file
        {2, 300000, 0},   // gray rows half as long as the colour rows
        {3, 200000, 1},
        {1, 600000, 0},   // gray rows as long as the colour rows
        {200001, 6, 0},   // rows longer than a piece
    };
    for (const Shape& shape : shapes) {
        const auto seed = static_cast<std::uint32_t>(shape.width + shape.gap);
        Bytes colour = bitmap24(shape.width, shape.height,
                                randomPixels(static_cast<std::size_t>(shape.width) * shape.height, seed), 0x3C);
        colour.insert(colour.begin() + 54, shape.gap, 0x99);
        colour = withU32(colour, at::bfOffBits, 54 + shape.gap);
        EXPECT_EQ(convertedByTool(colour), expectedFromColour(colour))
            << shape.width << " x " << shape.height << ", gap " << shape.gap;
    }

    const Bytes colour = bitmap24(1001, 700, randomPixels(1001 * 700, 77), 0x3C);
    const std::string never = path("never.bmp");
    expectFailure(runTool({put("short.bmp", truncated(colour, colour.size() - 5000)), never}), text::badFormat);
    EXPECT_FALSE(fs::exists(never));
}

}  // namespace
