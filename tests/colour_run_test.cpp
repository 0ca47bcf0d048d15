// The whole tool on 24-bit sources, its command line, and every message line.

#include "support/tool_test.h"

#include <climits>
#include <filesystem>

namespace {

using namespace fixture;
namespace fs = std::filesystem;

// Adds nothing to ToolTest; each test below works through the helpers it and the fixture namespace
// supply, such as put, path, runTool, expectSuccess and expectFailure.
class ColourRun : public ToolTest {};

// Blue, green and red all at 255, shared by the one-pixel tests.
const Bgr white{255, 255, 255};

TEST_F(ColourRun, WrongArgumentCountsDrawTheUsageLineAndTouchNothing) {
    const std::string source = put("in.bmp", bitmap24(1, 1, {white}));
    const std::string destination = path("out.bmp");
    // Only two or three arguments are accepted, so the cases are zero, one, four and five; the
    // four-argument case repeats a valid /r to show that a good switch does not excuse an extra
    // argument.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {source},
        {source, destination, "/r", "/r"},
        {source, destination, "x", "y", "z"},
    };
    for (const auto& arguments : cases) {
        const RunResult result = runTool(arguments);
        expectFailure(result, text::usage);
        // The destination name is the same in every case, so it must still be absent after each
        // run; the argument count in the message tells which case failed.
        EXPECT_FALSE(fs::exists(destination)) << arguments.size() << " arguments";
    }
}

// A 1x1 colour row is 3 bytes padded to 4, and the gray row is written into that same row: the
// gray level replaces the first byte, and the other three source bytes stay behind as the gray
// row's padding.
TEST_F(ColourRun, OneWhitePixelKeepsTheRestOfItsRowAsPadding) {
    const std::string source = put("in.bmp", bitmap24(1, 1, {white}, 0x7A));
    const std::string destination = path("out.bmp");
    expectSuccess(runTool({source, destination}));
    const Bytes out = readFile(destination);
    // 62 = 14-byte file header + 40-byte information header + one 4-byte colour table entry, then
    // one 4-byte gray row.
    ASSERT_EQ(out.size(), 62u);
    EXPECT_EQ(getU32(out, at::bfSize), 62u);
    EXPECT_EQ(getU32(out, at::bfOffBits), 58u);
    EXPECT_EQ(getU16(out, at::biBitCount), 8);
    // One gray byte rounded up to a 4-byte row.
    EXPECT_EQ(getU32(out, at::biSizeImage), 4u);
    // The colour table holds a single entry, and its four bytes are zero.
    EXPECT_EQ(getU32(out, at::biClrUsed), 1u);
    EXPECT_EQ(getU32(out, at::bmiColors), 0u);
    // The gray level, then green and red of the pixel and the source's padding byte.
    EXPECT_EQ(Bytes(out.begin() + 58, out.end()), (Bytes{255, 255, 255, 0x7A}));
}

TEST_F(ColourRun, TwoByTwoPacksGrayRowsOverTheColourRows) {
    const Bgr a{10, 20, 30};
    const Bgr b{40, 50, 60};
    const Bgr c{70, 80, 90};
    const Bgr d{44, 4, 1};
    // Each 2-pixel colour row is 6 bytes padded with two 0xAB bytes to 8, giving 16 bytes of rows;
    // gray rows are 2 bytes padded to 4, so only the first 8 of those bytes come out.
    const std::string source = put("in.bmp", bitmap24(2, 2, {a, b, c, d}, 0xAB));
    const std::string destination = path("out.bmp");
    expectSuccess(runTool({source, destination}));
    const Bytes out = readFile(destination);
    ASSERT_EQ(out.size(), 66u);
    // Gray row 0 is written at offsets 0-1 and row 1 at 4-5 of the same bytes, so offsets 2-3
    // still hold source bytes 2-3 (red of a, blue of b) and offsets 6-7 hold source bytes 6-7, the
    // first colour row's padding.
    const Bytes expected = {
        pixelGray(10, 20, 30), pixelGray(40, 50, 60),  // first row in the file
        30, 40,                                         // red of a, blue of b, as read
        pixelGray(70, 80, 90), 8,                       // second row; (red 1, green 4, blue 44) gives 8
        0xAB, 0xAB,                                     // the first source row's padding
    };
    EXPECT_EQ(Bytes(out.begin() + 58, out.end()), expected);
}

TEST_F(ColourRun, MatchesTheModelOnAssortedSizes) {
    // Widths 1 to 4 give every remainder of the colour row length 3w mod 4 (3, 2, 1, 0) and of the
    // gray row length w mod 4; the larger widths repeat those cases over longer rows.
    const std::pair<int, int> sizes[] = {{1, 3}, {2, 1}, {3, 2}, {4, 4}, {5, 3}, {7, 5}, {31, 9}, {64, 3}, {97, 13}};
    for (const auto& [width, height] : sizes) {
        // The seed is width * 100 + height, so 31 x 9 uses 3109: each size gets its own pixels,
        // and a failing size rebuilds the same source.
        const Bytes colour = bitmap24(width, height, randomPixels(static_cast<std::size_t>(width) * height,
                                                                   static_cast<std::uint32_t>(width * 100 + height)));
        // Every iteration reuses the same two names, so the previous run's output already exists;
        // the exact comparison requires it to be replaced as a whole, not extended or partly kept.
        const std::string source = put("in.bmp", colour);
        const std::string destination = path("out.bmp");
        expectSuccess(runTool({source, destination}));
        EXPECT_EQ(readFile(destination), expectedFromColour(colour)) << width << " x " << height;
    }
}

TEST_F(ColourRun, WidthFourHasNoPaddingAndFieldsNotSetAreKept) {
    // 4 pixels make 12-byte colour rows and 4-byte gray rows, both already multiples of four, so
    // neither has padding and the output is 58 + 2 * 4 bytes.
    Bytes colour = bitmap24(4, 2, randomPixels(8, 4));
    // A 124-byte information header: its last 84 bytes are not written out.
    putU32(colour, at::biSize, 124);
    // The 84 extra header bytes go right after the 40-byte core at offset 54, and the offset to
    // the rows moves to 14 + 124 = 138.
    colour.insert(colour.begin() + 54, 84, 0xEF);
    putU32(colour, at::bfOffBits, 138);
    const std::string source = put("in.bmp", colour);
    const std::string destination = path("out.bmp");
    expectSuccess(runTool({source, destination}));
    const Bytes out = readFile(destination);
    ASSERT_EQ(out.size(), 58u + 8u);
    EXPECT_EQ(getU32(out, at::biSize), 40u);
    // 2835 and 0xC0FFEE are not computed by the conversion; they are expected to come through
    // unchanged from the header bitmap24 built, while biSize drops to 40.
    EXPECT_EQ(getU32(out, at::biXPelsPerMeter), 2835u);
    EXPECT_EQ(getU32(out, at::biClrImportant), 0xC0FFEEu);
    EXPECT_EQ(getU32(out, at::bmiColors), 0u);
    EXPECT_EQ(out, expectedFromColour(colour));
}

TEST_F(ColourRun, EmptyImagesGiveTheHeaderAlone) {
    struct Case {
        int width;
        int height;
        std::uint32_t offBits;
    };
    // No case has pixel bytes to read, so an offset of 0x7FFFFFFF far past the end is accepted
    // here, whereas the refused list below rejects 0x80000000 on an empty image; likewise a height
    // of -INT32_MAX is accepted, while INT32_MIN is refused even with width 0.
    const Case cases[] = {{0, 5, 58}, {5, 0, 58}, {0, -5, 58}, {0, 0, 0x7FFFFFFF}, {0, -INT32_MAX, 58}};
    for (const Case& c : cases) {
        const Bytes header = headerOnly(c.width, c.height, 24, c.offBits);
        const std::string source = put("in.bmp", header);
        const std::string destination = path("out.bmp");
        expectSuccess(runTool({source, destination}));
        const Bytes out = readFile(destination);
        // Only the 58 bytes of headers and colour table come out, with width and height copied
        // unchanged, negative ones included.
        ASSERT_EQ(out.size(), 58u);
        EXPECT_EQ(getU32(out, at::biSizeImage), 0u);
        EXPECT_EQ(getU32(out, at::bfSize), 58u);
        EXPECT_EQ(getU32(out, at::biWidth), static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(getU32(out, at::biHeight), static_cast<std::uint32_t>(c.height));
    }
}

// Same pixels and padding as the two-by-two test; only the sign of the height differs.
TEST_F(ColourRun, ATopDownBitmapKeepsItsRowsAndItsNegativeHeight) {
    Bytes colour = bitmap24(2, 2, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {44, 4, 1}}, 0xAB);
    // -2 is stored in its 32-bit two's complement form, 0xFFFFFFFE.
    putU32(colour, at::biHeight, static_cast<std::uint32_t>(-2));
    const std::string destination = path("out.bmp");
    expectSuccess(runTool({put("in.bmp", colour), destination}));
    const Bytes out = readFile(destination);
    ASSERT_EQ(out.size(), 66u);
    EXPECT_EQ(static_cast<std::int32_t>(getU32(out, at::biHeight)), -2);
    // The image size is 8 even though the height is negative: two rows of 4 bytes.
    EXPECT_EQ(getU32(out, at::biSizeImage), 8u);
    // The first row in the file stays first: it is the top row now.
    const Bytes expected = {pixelGray(10, 20, 30), pixelGray(40, 50, 60), 30, 40, pixelGray(70, 80, 90), 8,
                            0xAB, 0xAB};
    // The gray bytes match the bottom-up case byte for byte, so rows are converted in file order
    // whatever the sign of the height.
    EXPECT_EQ(Bytes(out.begin() + 58, out.end()), expected);
}

TEST_F(ColourRun, AnOffsetInsideTheHeaderReadsHeaderBytesAsRows) {
    Bytes colour = bitmap24(1, 1, {white});
    // Offset 0 points the row read at the start of the file, so the single 4-byte row is the
    // signature followed by the first two bytes of the file size field.
    putU32(colour, at::bfOffBits, 0);
    const std::string destination = path("out.bmp");
    expectSuccess(runTool({put("in.bmp", colour), destination}));
    const Bytes out = readFile(destination);
    ASSERT_EQ(out.size(), 62u);
    // The first byte is taken as blue, the second as green and the third as red, the same argument
    // order pixelGray gets in the two-by-two test.
    EXPECT_EQ(out[58], pixelGray('B', 'M', colour[2]));
    // The rest of the gray row is source bytes 1 to 3, left in place as padding.
    EXPECT_EQ(Bytes(out.begin() + 59, out.end()), Bytes(colour.begin() + 1, colour.begin() + 4));
}

TEST_F(ColourRun, ASwitchOtherThanExactlySlashRIsIgnored) {
    const Bytes colour = bitmap24(3, 2, randomPixels(6, 1));
    const std::string source = put("in.bmp", colour);
    // Uppercase, a dash, no slash, a trailing space, a doubled slash and an empty string all fail
    // the exact match, so each runs the default conversion.
    for (const char* flag : {"/R", "-r", "r", "/r ", "//r", ""}) {
        const std::string destination = path("out.bmp");
        // Each run reuses out.bmp, so every later run also overwrites the previous output.
        expectSuccess(runTool({source, destination, flag}));
        EXPECT_EQ(readFile(destination), expectedFromColour(colour)) << "switch '" << flag << "'";
    }
}

TEST_F(ColourRun, SourceAndDestinationMayBeTheSameFile) {
    const Bytes colour = bitmap24(5, 3, randomPixels(15, 2));
    const std::string file = put("same.bmp", colour);
    // The file must end up holding exactly the conversion of its original bytes, so no byte the
    // tool writes may be read back as source.
    expectSuccess(runTool({file, file}));
    EXPECT_EQ(readFile(file), expectedFromColour(colour));
}

// Bytes a text-mode stream would change: CR, LF (0x0A is the width, too) and
// Ctrl-Z (0x1A, the height), which ends a text-mode read on Windows.
TEST_F(ColourRun, LineBreakAndEndOfFileBytesPassThroughUnchanged) {
    // Seven bytes drawn from CR, LF and Ctrl-Z only, with CR LF pairs at positions 0-1 and 4-5.
    const std::uint8_t pattern[] = {0x0D, 0x0A, 0x1A, 0x0D, 0x0D, 0x0A, 0x0A};
    std::vector<Bgr> colours;
    std::vector<std::uint8_t> indices;
    for (std::size_t i = 0; i < 10 * 26; ++i) {
        // Pixel i takes pattern bytes i, i+1 and i+2 as blue, green and red, so pixel 0 is written
        // as 0D 0A 1A.
        colours.push_back({pattern[i % 7], pattern[(i + 1) % 7], pattern[(i + 2) % 7]});
        indices.push_back(pattern[i % 7]);
    }
    std::vector<Quad> ramp;
    // 256 entries whose blue, green and red all equal their index, each with 0x0A in the fourth
    // byte.
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<std::uint8_t>(i);
        ramp.push_back({level, level, level, 0x0A});
    }
    struct Case {
        const char* name;
        Bytes source;
        Bytes expected;
    };
    // Width 10 makes 30-byte colour rows with two padding bytes, which are LF here as well.
    const Bytes colour = bitmap24(10, 26, colours, 0x0A);
    const Bytes palette = bitmap8(10, 26, ramp, indices, 0x1A);
    const Case cases[] = {
        {"24-bit", colour, expectedFromColour(colour)},
        {"8-bit", palette, expectedFromPalette(palette)},
    };
    // Both cases reuse in.bmp and out.bmp, each run overwriting the last.
    for (const Case& c : cases) {
        const std::string destination = path("out.bmp");
        expectSuccess(runTool({put("in.bmp", c.source), destination}));
        EXPECT_EQ(readFile(destination), c.expected) << c.name;
    }
}

// Every input the tool refuses as a bad format, before any destination exists.
struct BadSource {
    // Printed with any failure to tell which case it was.
    const char* name;
    Bytes bytes;
    // The line expected from the tool; every case below uses text::badFormat.
    std::string message;
};

// Planes 0 and 2 and bit counts 0, 1, 4, 16 and 32 are refused, while 24 and, in the line-break
// test, 8 convert; header sizes 12 and 39 fail where 40 and 124 pass; width 100000 gives
// 300000-byte rows, and 100000 of them make 3e10 bytes, past 2^32.
TEST_F(ColourRun, RefusedSourcesPrintTheirMessageAndCreateNothing) {
    const Bytes good = bitmap24(3, 2, randomPixels(6, 3));
    // good is 54 header bytes plus two 9-byte rows padded to 12, 78 bytes in all, so 77 bytes cut
    // one byte from the last row; 0x424D is stored low byte first and so reads as MB.
    const BadSource cases[] = {
        {"empty file", Bytes{}, text::badFormat},
        {"13 bytes", truncated(good, 13), text::badFormat},
        {"file header only", truncated(good, 14), text::badFormat},
        {"57 bytes", truncated(good, 57), text::badFormat},
        {"24-bit file of height 0 is 54 bytes", truncated(withU32(good, at::biHeight, 0), 54), text::badFormat},
        {"signature MB", withU16(good, at::bfType, 0x424D), text::badFormat},
        {"planes 0", withU16(good, at::biPlanes, 0), text::badFormat},
        {"planes 2", withU16(good, at::biPlanes, 2), text::badFormat},
        {"bit count 0", withU16(good, at::biBitCount, 0), text::badFormat},
        {"bit count 1", withU16(good, at::biBitCount, 1), text::badFormat},
        {"bit count 4", withU16(good, at::biBitCount, 4), text::badFormat},
        {"bit count 16", withU16(good, at::biBitCount, 16), text::badFormat},
        {"bit count 32", withU16(good, at::biBitCount, 32), text::badFormat},
        {"rows cut short by one byte", truncated(good, good.size() - 1), text::badFormat},
        {"offset past the end", withU32(good, at::bfOffBits, 1000), text::badFormat},
        {"offset 2^31 with no pixels", withU32(headerOnly(0, 0, 24), at::bfOffBits, 0x80000000u),
         text::badFormat},
        {"offset 2^32-1", withU32(good, at::bfOffBits, 0xFFFFFFFFu), text::badFormat},
        {"width whose bit count overflows", withU32(good, at::biWidth, INT32_MAX), text::badFormat},
        {"width INT32_MIN", withU32(good, at::biWidth, 0x80000000u), text::badFormat},
        {"stride times height overflows", withU32(withU32(good, at::biWidth, 100000), at::biHeight, 100000),
         text::badFormat},
        {"negative stride times negative height overflows",
         withU32(withU32(good, at::biWidth, static_cast<std::uint32_t>(-100000)), at::biHeight,
                   static_cast<std::uint32_t>(-100000)),
         text::badFormat},
        {"height INT32_MIN", withU32(good, at::biHeight, 0x80000000u), text::badFormat},
        {"width 0, height INT32_MIN", withU32(withU32(good, at::biWidth, 0), at::biHeight, 0x80000000u),
         text::badFormat},
        {"top-down rows cut short", truncated(withU32(good, at::biHeight, static_cast<std::uint32_t>(-2)), 77),
         text::badFormat},
        {"width -1", withU32(good, at::biWidth, 0xFFFFFFFFu), text::badFormat},
        {"width -1, height -1", withU32(withU32(good, at::biWidth, 0xFFFFFFFFu), at::biHeight, 0xFFFFFFFFu),
         text::badFormat},
        {"OS/2 12-byte header", withU32(good, at::biSize, 12), text::badFormat},
        {"information header of 39 bytes", withU32(good, at::biSize, 39), text::badFormat},
        {"RLE8 compression", withU32(good, at::biCompression, 1), text::badFormat},
        {"bit fields", withU32(good, at::biCompression, 3), text::badFormat},
        {"embedded JPEG", withU32(good, at::biCompression, 4), text::badFormat},
    };
    // Each case writes over in.bmp; the destination must never appear, and the source must keep
    // its exact bytes.
    for (const BadSource& c : cases) {
        const std::string source = put("in.bmp", c.bytes);
        const std::string destination = path("never.bmp");
        expectFailure(runTool({source, destination}), c.message);
        EXPECT_FALSE(fs::exists(destination)) << c.name;
        EXPECT_EQ(readFile(source), c.bytes) << c.name;
    }
}

// Megabytes of rows are read and converted in pieces, and each piece may be
// read in well before its place in file order: the result must not show where
// a piece ended or where it was read to, the gray rows' padding included, and
// a source cut short after some pieces were converted must still fail before
// any destination exists.
TEST_F(ColourRun, LargeSourcesConvertAcrossReadPieces) {
    struct Shape {
        int width;
        int height;
        std::uint32_t gap;  // bytes between the header block and the rows
    };
    // 1001 makes 3003-byte colour rows padded to 3004 and 1001-byte gray rows padded to 1004; 1000
    // gives 3000 and 1000 with no padding; width 2 gives 8-byte colour and 4-byte gray rows; width
    // 1 gives 4 bytes for both.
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
        // Adding the gap keeps the two 1001 x 700 shapes from drawing the same pixels.
        const auto seed = static_cast<std::uint32_t>(shape.width + shape.gap);
        Bytes colour = bitmap24(shape.width, shape.height,
                                randomPixels(static_cast<std::size_t>(shape.width) * shape.height, seed), 0x3C);
        // The gap is filled with 0x99 between the 54 header bytes and the rows, and the offset
        // moves past it, so those bytes are skipped rather than converted.
        colour.insert(colour.begin() + 54, shape.gap, 0x99);
        colour = withU32(colour, at::bfOffBits, 54 + shape.gap);
        const std::string destination = path("out.bmp");
        expectSuccess(runTool({put("in.bmp", colour), destination}));
        EXPECT_EQ(readFile(destination), expectedFromColour(colour))
            << shape.width << " x " << shape.height << ", gap " << shape.gap;
    }

    // The full file is 54 + 700 * 3004 = 2102854 bytes; dropping 5000 removes the last row and
    // about two thirds of the one before, so almost every row is there to convert before the read
    // comes up short.
    const Bytes colour = bitmap24(1001, 700, randomPixels(1001 * 700, 77), 0x3C);
    const std::string never = path("never.bmp");
    expectFailure(runTool({put("short.bmp", truncated(colour, colour.size() - 5000)), never}), text::badFormat);
    // Even this late, the failure must come before any destination is created.
    EXPECT_FALSE(fs::exists(never));
}

TEST_F(ColourRun, AMissingSourceLeavesTheDestinationAlone) {
    // A destination that already holds three bytes; the failed open of the source must leave them
    // untouched.
    const std::string destination = put("out.bmp", Bytes{1, 2, 3});
    expectFailure(runTool({path("missing.bmp"), destination}), text::cannotOpen);
    EXPECT_EQ(readFile(destination), (Bytes{1, 2, 3}));
}

TEST_F(ColourRun, AFolderAsSourceCannotBeOpened) {
    // A directory exists under that name, so the source path does not name a file the tool can
    // open.
    fs::create_directory(path("folder"));
    const std::string destination = path("out.bmp");
    expectFailure(runTool({path("folder"), destination}), text::cannotOpen);
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(ColourRun, ADestinationThatCannotBeCreated) {
    const std::string source = put("in.bmp", bitmap24(3, 2, randomPixels(6, 5)));
    fs::create_directory(path("folder"));
    // One path lies under a folder that does not exist, and the other is itself a folder; both
    // must fail with cannotCreate, and the folder must survive as a directory.
    for (const std::string& destination : {path("no-such-folder/out.bmp"), path("folder")}) {
        expectFailure(runTool({source, destination}), text::cannotCreate);
    }
    EXPECT_TRUE(fs::is_directory(path("folder")));
}

TEST_F(ColourRun, AFullDeviceIsAFailedWriteForSmallAndLargeResults) {
    // fullDevice gives a path to write to, or nothing, and then the test is skipped.
    const std::optional<std::string> full = fullDevice();
    if (!full) {
        GTEST_SKIP() << "no full device here";
    }
    // 3 x 2 gives a 66-byte result, and 1500 x 1000 gives 58 + 1500000 bytes, since 1500-byte gray
    // rows need no padding; both must report cannotWrite.
    const std::pair<int, int> sizes[] = {{3, 2}, {1500, 1000}};
    for (const auto& [width, height] : sizes) {
        const std::string source =
            put("in.bmp", bitmap24(width, height, randomPixels(static_cast<std::size_t>(width) * height, 6)));
        expectFailure(runTool({source, *full}), text::cannotWrite);
    }
}

TEST_F(ColourRun, AFileSizeLimitLeavesAPrefixOfTheResult) {
    if (!canLimitFileSize()) {
        GTEST_SKIP() << "file-size limits are not available here";
    }
    const Bytes colour = bitmap24(301, 200, randomPixels(301 * 200, 7));
    const std::string source = put("in.bmp", colour);
    const Bytes full = expectedFromColour(colour);
    // The full result is 58 + 200 * 304 = 60858 bytes; the three limits stop it inside the header,
    // exactly at its end, and partway into the rows.
    for (const std::uint64_t limit : {std::uint64_t{30}, std::uint64_t{58}, std::uint64_t{20000}}) {
        const std::string destination = path("out.bmp");
        expectFailure(runTool({source, destination}, fileSizeLimit(limit)), text::cannotWrite);
        // Whatever was written must be no longer than the limit and equal to the start of the full
        // result, so only correct bytes, in order, reach the file before the failure.
        const Bytes partial = readFile(destination);
        EXPECT_LE(partial.size(), limit);
        EXPECT_EQ(partial, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(partial.size())))
            << "limit " << limit;
    }
}

TEST_F(ColourRun, AHeapThatRefusesIsAnAllocationFailure) {
    if (!canLimitAddressSpace()) {
        GTEST_SKIP() << "address-space limits are not available here";
    }
    // 16000 x 16000 pixels claim 768 MB; the limit leaves room for the program alone.
    const std::string source = put("in.bmp", headerOnly(16000, 16000, 24));
    const std::string destination = path("out.bmp");
    expectFailure(runTool({source, destination}, addressSpaceLimit(256u << 20)), text::noMemory);
    // A failed allocation must also leave no destination behind.
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(ColourRun, ALyingHeaderCostsNoMemoryBeforeItsReadFails) {
    if (!canLimitProcesses()) {
        GTEST_SKIP() << "process memory is not reported here";
    }
    // 26000 x 27000 pixels claim about 2 GB, behind a 58-byte file.
    const std::string source = put("in.bmp", headerOnly(26000, 27000, 24));
    // No resource limit is set here, and the run must still fail as a bad format.
    const RunResult result = runTool({source, path("out.bmp")});
    expectFailure(result, text::badFormat);
    // Peak resident memory must stay under 32 * 1024 KiB, far below the 26000 * 3 * 27000 =
    // 2106000000 bytes the header asks for.
    EXPECT_LT(result.peakResidentKiB, 32 * 1024);
}

}  // namespace
