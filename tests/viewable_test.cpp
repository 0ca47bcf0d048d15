// The viewable form of the library (TOVRIN_VIEWABLE) against the tool's two
// steps, `tovrin SRC tmp && tovrin tmp DST /r` (or `tovrin SRC DST /r` for a
// compact gray source): the same bytes from a file and from memory, or the
// same refusal as the first step's.

#include "support/in_memory.h"
#include "support/tool_test.h"

#include <tovrin/tovrin.h>

#include <optional>

namespace {

using namespace fixture;

// One comparison case: compactGray sources go through the tool once, with /r; the others go
// through twice.
struct Source {
    std::string name;
    Bytes bytes;
    bool compactGray;  // the tool's one step is /r
};

// A name starting with "refused" marks a case the tool must reject at its first step; the test
// checks that prefix, so a new case's name decides what is expected of it.
std::vector<Source> sources() {
    const Bytes colour = bitmap24(7, 5, randomPixels(35, 1));
    const Bytes palette = bitmap8(9, 4, randomPalette(2), randomIndices(36, 3));
    const Bytes compact = bitmap8(5, 3, {{0, 0, 0}}, randomIndices(15, 4), 0x42);
    std::vector<Quad> sixteen = randomPalette(6);
    // resize fills the missing entries with value-initialized Quads or cuts the palette to 16;
    // with 300 by 4 indices the file still holds the 1024 bytes that 256 entries would take after
    // the header, so reading a full palette stays inside the file.
    sixteen.resize(16);
    return {
        {"24-bit", colour, false},
        {"24-bit, half sums", bitmap24(4, 1, {{44, 4, 1}, {5, 5, 0}, {0, 5, 5}, {90, 0, 2}}), false},
        {"8-bit colour palette", palette, false},
        {"8-bit gray ramp", bitmap8(6, 3, grayRamp(), randomIndices(18, 5)), false},
        {"8-bit, 16 entries, long enough", bitmap8(300, 4, sixteen, randomIndices(1200, 7)), false},
        {"compact gray", compact, true},
        {"compact gray, entry 0 not black", bitmap8(3, 2, {{9, 8, 7, 6}}, randomIndices(6, 8)), true},
        {"compact gray, top-down", topDown(compact), true},
        {"24-bit top-down", topDown(colour), false},
        {"8-bit top-down", topDown(palette), false},
        {"24-bit, 124-byte header", withHeaderSize(colour, 124), false},
        {"8-bit, 108-byte header", withHeaderSize(palette, 108), false},
        {"24-bit, no rows", headerOnly(0, 3, 24), false},
        {"refused: 16 bits", withU16(colour, at::biBitCount, 16), false},
        {"refused: 2 planes", withU16(colour, at::biPlanes, 2), false},
        {"refused: rows cut short", truncated(colour, colour.size() - 1), false},
        {"refused: compressed", withU32(palette, at::biCompression, 1), false},
        {"refused: palette short of 256 entries", bitmap8(2, 2, {{1, 2, 3}, {4, 5, 6}}, {0, 1, 1, 0}), false},
        {"refused: compact gray cut short", truncated(compact, compact.size() - 2), true},
        {"refused: not a bitmap", Bytes(70, 'x'), false},
    };
}

class Viewable : public ToolTest {
protected:
    // The tool's two steps (one for a compact gray source): the result, or
    // the first failing step's message line.
    std::pair<std::optional<Bytes>, std::string> byTheTool(const Source& source) const {
        const std::string in = put("in.bmp", source.bytes);
        const std::string tmp = path("tmp.bmp");
        const std::string out = path("tool.bmp");
        // Removing both first keeps an earlier case's files from passing as this case's result.
        std::filesystem::remove(tmp);
        std::filesystem::remove(out);
        RunResult first = source.compactGray ? runTool({in, out, "/r"}) : runTool({in, tmp});
        // On a refusal only the first step's stdout is kept: the message line that the library's
        // status message must match.
        if (first.status != 0) return {std::nullopt, first.out};
        if (!source.compactGray) {
            const RunResult second = runTool({tmp, out, "/r"});
            // A failing second step is reported, but the case still goes on to read out.
            EXPECT_EQ(second.status, 0) << source.name << ": /r on the compact result says " << second.out;
        }
        return {readFile(out), ""};
    }
};

TEST_F(Viewable, IsTheToolsTwoStepsFromFilesAndMemory) {
    for (const Source& source : sources()) {
        SCOPED_TRACE(source.name);
        const auto [want, line] = byTheTool(source);
        // rfind at position 0 is a prefix test, so the tool must succeed exactly for the names
        // that do not start with "refused".
        ASSERT_EQ(want.has_value(), source.name.rfind("refused", 0) != 0) << line;
        const std::string in = put("in.bmp", source.bytes);
        const std::string out = path("library.bmp");
        // Removed so that, on a refusal, the check below can show the library created no file.
        std::filesystem::remove(out);
        const tovrin_status byFile = tovrin_convert_file(in.c_str(), out.c_str(), TOVRIN_VIEWABLE);
        // With TOVRIN_VIEWABLE set, adding TOVRIN_EXPAND_PALETTE must change nothing: both must
        // give the tool's bytes or its refusal.
        for (const unsigned flags : {TOVRIN_VIEWABLE, TOVRIN_VIEWABLE | TOVRIN_EXPAND_PALETTE}) {
            const InMemory byMemory = convertedInMemory(source.bytes, flags);
            if (want) {
                ASSERT_EQ(byMemory.status, TOVRIN_OK) << "flags " << flags;
                EXPECT_EQ(byMemory.bytes, *want) << "flags " << flags;
            } else {
                // The bound `line` shadows fixture::line here, hence the qualified call.
                EXPECT_EQ(line, fixture::line(tovrin_status_message(byMemory.status))) << "flags " << flags;
            }
        }
        if (want) {
            ASSERT_EQ(byFile, TOVRIN_OK);
            EXPECT_EQ(readFile(out), *want);
        } else {
            EXPECT_EQ(line, fixture::line(tovrin_status_message(byFile)));
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

// The form itself, from the rule rather than from the tool: pixels at 1078
// behind the ramp with entry 0 black, each the source pixel's gray level.
TEST_F(Viewable, HoldsTheGrayLevelsBehindTheRampAtByte1078) {
    const std::vector<Bgr> pixels = {{44, 4, 1}, {255, 255, 255}, {0, 0, 255}, {17, 200, 3}, {0, 0, 0}, {90, 0, 2}};
    const Bytes source = bitmap24(3, 2, pixels, 0x77);
    const InMemory viewable = convertedInMemory(source, TOVRIN_VIEWABLE);
    ASSERT_EQ(viewable.status, TOVRIN_OK);
    const Bytes& out = viewable.bytes;
    // Three one-byte pixels pad each row to 4 bytes, so 2 rows make 8 bytes behind 1078 = 14 + 40
    // + 256 * 4 bytes of headers and ramp.
    ASSERT_EQ(out.size(), 1078u + 8u);
    EXPECT_EQ(getU32(out, at::bfOffBits), 1078u);
    EXPECT_EQ(getU32(out, at::bfSize), out.size());
    EXPECT_EQ(getU32(out, at::biSize), 40u);
    EXPECT_EQ(getU16(out, at::biBitCount), 8u);
    EXPECT_EQ(getU32(out, at::biSizeImage), 8u);
    EXPECT_EQ(getU32(out, at::biClrUsed), 256u);
    for (std::size_t level = 0; level < 256; ++level) {
        const std::size_t entry = at::bmiColors + 4 * level;
        EXPECT_EQ(Bytes(out.begin() + entry, out.begin() + entry + 4),
                  (Bytes{std::uint8_t(level), std::uint8_t(level), std::uint8_t(level), 0}))
            << "entry " << level;
    }
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const Bgr& p = pixels[i];
        // Pixel i lies in row i / 3 at column i % 3, and rows step by 4 because of the padding
        // byte; pixel 4 is at 1078 + 4 + 1.
        EXPECT_EQ(out[1078 + 4 * (i / 3) + i % 3], pixelGray(p.blue, p.green, p.red)) << "pixel " << i;
    }
}

// /r alone stays the tool's: a colour palette's indices go through as they
// are; the viewable form has their gray levels.
TEST_F(Viewable, ExpandAloneKeepsTheIndices) {
    const std::vector<Quad> palette = randomPalette(9);
    const Bytes indexes = {0, 1, 200, 255};
    const Bytes source = bitmap8(4, 1, palette, indexes);
    const auto pixelsOf = [&](unsigned flags) {
        const InMemory result = convertedInMemory(source, flags);
        EXPECT_EQ(result.status, TOVRIN_OK);
        // A result of any other size yields empty bytes, so the comparisons below fail instead of
        // reading out of range; one row of 4 indices has no padding.
        return result.bytes.size() == 1078 + 4 ? Bytes(result.bytes.begin() + 1078, result.bytes.end()) : Bytes{};
    };
    Bytes levels;
    for (const std::uint8_t index : indexes) {
        levels.push_back(paletteGray(palette[index].blue, palette[index].green, palette[index].red));
    }
    // TOVRIN_EXPAND_PALETTE alone leaves the indices 0, 1, 200 and 255 as they are;
    // TOVRIN_VIEWABLE puts each index's palette gray in its place.
    EXPECT_EQ(pixelsOf(TOVRIN_EXPAND_PALETTE), indexes);
    EXPECT_EQ(pixelsOf(TOVRIN_VIEWABLE), levels);
}

}  // namespace
