// The /r switch: an 8-bit bitmap rewritten behind the full 256-level gray palette.

#include "support/tool_test.h"

namespace {

using namespace fixture;

// Adds nothing to ToolTest; each test reaches the tool through its helpers, such as
// convertedByTool.
class ExpandRun : public ToolTest {};

// Checks the full-palette form around `entry0` and returns its pixel bytes.
Bytes checkFullPalette(const Bytes& out, std::uint32_t entry0) {
    // 1078 is 14 + 40 header bytes plus 256 palette entries of 4 bytes each; the early return
    // keeps the reads below inside a shorter result.
    EXPECT_GE(out.size(), 1078u);
    if (out.size() < 1078) {
        return {};
    }
    EXPECT_EQ(getU32(out, at::bfOffBits), 1078u);
    EXPECT_EQ(getU32(out, at::bfSize), out.size());
    // Everything past the palette is pixel rows, padding included: a 3 x 2 image gives 1086 - 1078
    // = 8.
    EXPECT_EQ(getU32(out, at::biSizeImage), out.size() - 1078);
    EXPECT_EQ(getU32(out, at::biClrUsed), 256u);
    EXPECT_EQ(getU16(out, at::biBitCount), 8);
    // Entry 0 is checked against what the caller expects to be kept. Only entries 1 to 255 must
    // form the ramp, with entry i holding i as blue, green and red: i = 16 gives 0x00101010.
    EXPECT_EQ(getU32(out, at::bmiColors), entry0);
    for (std::uint32_t i = 1; i < 256; ++i) {
        EXPECT_EQ(getU32(out, 54 + 4 * i), i | i << 8 | i << 16) << "entry " << i;
    }
    return Bytes(out.begin() + 1078, out.end());
}

TEST_F(ExpandRun, ACompactGrayBitmapGetsTheRamp) {
    // 3 x 2 at 8 bits: each row holds 3 indices padded to 4 bytes, with 0x42 as the padding byte,
    // behind a single palette entry, so 54 + 4 + 8 = 66 bytes.
    const Bytes compact = bitmap8(3, 2, {{0, 0, 0}}, {10, 20, 30, 40, 50, 60}, 0x42);
    ASSERT_EQ(compact.size(), 66u);
    const Bytes out = convertedByTool(compact, {"/r"});
    ASSERT_EQ(out.size(), 1086u);
    // Indices and padding bytes come through untouched, and entry 0 stays the source's zero entry.
    EXPECT_EQ(checkFullPalette(out, 0), (Bytes{10, 20, 30, 0x42, 40, 50, 60, 0x42}));
    // Fields the form does not set are kept.
    EXPECT_EQ(Bytes(out.begin() + 14, out.begin() + 34), Bytes(compact.begin() + 14, compact.begin() + 34));
    // Bytes 14 to 34 run from biSize to biCompression, and bytes 38 to 46 hold the two
    // resolutions. biSizeImage at 34 and biClrUsed at 46 are rewritten, so they are left out.
    EXPECT_EQ(Bytes(out.begin() + 38, out.begin() + 46), Bytes(compact.begin() + 38, compact.begin() + 46));
    EXPECT_EQ(getU32(out, at::biClrImportant), 0xC0FFEEu);
}

TEST_F(ExpandRun, AColourBitmapKeepsItsIndicesAndFirstColour) {
    std::vector<Quad> palette;
    for (const Bgr& colour : randomPixels(256, 3)) {
        palette.push_back({colour.blue, colour.green, colour.red, 0x11});
    }
    const std::vector<std::uint8_t> indices = {0, 1, 2, 250, 251, 255, 128, 64, 32, 16};
    const Bytes source = bitmap8(5, 2, palette, indices);
    const Bytes pixels = checkFullPalette(convertedByTool(source, {"/r"}), getU32(source, 54));
    EXPECT_EQ(pixels, Bytes(source.begin() + 1078, source.end()));
}

// 16 entries put the rows at 54 + 64 = 118. The result must take its pixels from there, not from
// 1078, and must still keep entry 0.
TEST_F(ExpandRun, ASixteenEntryPaletteIsSkippedByItsOffset) {
    std::vector<Quad> palette;
    for (std::uint8_t i = 0; i < 16; ++i) {
        palette.push_back({static_cast<std::uint8_t>(i + 100), 7, 3, 0});
    }
    const Bytes source = bitmap8(3, 2, palette, {1, 2, 3, 13, 14, 15});
    ASSERT_EQ(source.size(), 126u);
    ASSERT_EQ(getU32(source, at::bfOffBits), 118u);
    const Bytes out = convertedByTool(source, {"/r"});
    ASSERT_EQ(out.size(), 1086u);
    EXPECT_EQ(checkFullPalette(out, getU32(source, 54)), Bytes(source.begin() + 118, source.end()));
}

TEST_F(ExpandRun, ExpandingAnExpansionGivesTheSameFile) {
    const Bytes compact = bitmap8(9, 4, {{0, 0, 0}}, std::vector<std::uint8_t>(36, 77));
    const Bytes once = convertedByTool(compact, {"/r"});
    EXPECT_EQ(convertedByTool(once, {"/r"}), once);
}

// The default run's compact result has a zero entry 0, and its rows from byte 58 on must become
// the rows after the full palette.
TEST_F(ExpandRun, TheDefaultRunThenExpansionShowsTheLuminance) {
    const Bytes colour = bitmap24(13, 7, randomPixels(91, 12));
    const Bytes full = convertedByTool(convertedByTool(colour), {"/r"});
    const Bytes expectedGray = expectedFromColour(colour);
    EXPECT_EQ(checkFullPalette(full, 0), Bytes(expectedGray.begin() + 58, expectedGray.end()));
}

// Width 0 makes every row empty, so nothing follows the palette.
TEST_F(ExpandRun, AnEmptyImageGivesThePaletteAlone) {
    const Bytes out = convertedByTool(headerOnly(0, 5, 8), {"/r"});
    ASSERT_EQ(out.size(), 1078u);
    checkFullPalette(out, 0x40302010);
}

}  // namespace
