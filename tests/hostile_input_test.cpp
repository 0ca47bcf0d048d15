// Hostile sources on all three paths: one row per input, with the line it must
// draw. A refused source leaves an existing destination as it was and creates
// none where there was none; an accepted one replaces it with a result of
// exactly the length its header implies. Every refusal of a source lives here.

#include "support/in_memory.h"
#include "support/tool_test.h"

#include <tovrin/tovrin.h>

#include <climits>
#include <filesystem>
#include <optional>

namespace {

using namespace fixture;
namespace fs = std::filesystem;

// Adds nothing to ToolTest; the single test below walks the whole table.
class HostileInput : public ToolTest {};

// colour and palette both use the default run, on a 24-bit and an 8-bit source; expand adds /r to
// an 8-bit source.
enum class Path { colour, palette, expand };

// One source, the path it takes and the line it must draw; the test runs each row once to an
// existing destination and, on failure, once more to a new one.
struct Row {
    const char* name;
    Path path;                   // colour and palette: the default run; expand: /r
    std::optional<Bytes> bytes;  // none: a folder in place of the source
    std::string message;         // empty: success
    // Read only on success rows, where it is checked against both the file's size and bfSize.
    std::size_t length = 0;      // the destination's length on success
};

// 3 x 2 pixels on each path: rows of 12 bytes at 24 bits, of 4 at 8 bits.
const Bytes colour = bitmap24(3, 2, randomPixels(6, 21));                          // 54 + 24 bytes
// The 256-entry ramp ends at 1078, where the two 4-byte rows start, so the file is 1086 bytes. The
// palette starts at 14 + biSize and needs 1024 bytes: biSize 48 ends it at exactly 1086, and 49
// runs one byte past.
const Bytes palette = bitmap8(3, 2, grayRamp(), {1, 2, 3, 4, 5, 6});               // 1078 + 8 bytes
// A single palette entry and 0x42 padding make 54 + 4 + 8 = 66 bytes. With biSize 48, entry 0 lies
// at 62..66, the last 4 bytes; with 49 it is one byte short. bfOffBits 67 leaves no room for the 8
// row bytes.
const Bytes compact = bitmap8(3, 2, {{0, 0, 0}}, {10, 20, 30, 40, 50, 60}, 0x42);  // 58 + 8 bytes

// Each helper below changes a copy of the base for its path, so a row differs from a valid source
// only in what it names. The colour base is 78 bytes with rows at 54..78: bfOffBits 55 leaves 23
// of the 24 row bytes, and 78 leaves none.
const Bytes& baseOf(Path path) {
    return path == Path::colour ? colour : path == Path::palette ? palette : compact;
}

// Cut points: 13 is short of the 14-byte file header, and 57 is one byte short of the 58 bytes
// read before any row. On the colour base, 66 is 54 plus one 12-byte row.
Bytes cut(Path path, std::size_t size) { return truncated(baseOf(path), size); }

// Rows that set a 16-bit field whose low byte alone would pass (0x0101, 0x0118, 0x0108) must still
// be refused, so the whole field counts.
Bytes with16(Path path, std::size_t offset, std::uint16_t value) { return withU16(baseOf(path), offset, value); }

// Takes a 64-bit value so rows can pass both 0xFFFFFFFF and negatives; the cast wraps modulo 2^32,
// so -1 is stored as 0xFFFFFFFF.
Bytes with32(Path path, std::size_t offset, std::int64_t value) {
    return withU32(baseOf(path), offset, static_cast<std::uint32_t>(value));
}

// The rows stay those of the 3 x 2 base, so a size is accepted only if it needs no more than those
// bytes. Height -1 on the colour path needs one 12-byte row and gives 58 + 4 = 62; height -3 needs
// three rows where only two exist.
Bytes sized(Path path, std::int32_t width, std::int32_t height) {
    Bytes bytes = with32(path, at::biWidth, width);
    // Large sizes in the table overflow: 3 x 178956971 rows of 12 bytes is 2147483652, past
    // 2^31-1; 70000 x 70000 at 8 bits is 4.9e9, past 2^32. A width of 89478485 at 24 bits
    // (268435455 bytes) or 268435453 at 8 bits pads a row to 2^28 bytes.
    putU32(bytes, at::biHeight, static_cast<std::uint32_t>(height));
    return bytes;
}

// One-letter names keep each table row on a single line.
constexpr Path C = Path::colour;
constexpr Path P = Path::palette;
constexpr Path R = Path::expand;
// An empty message marks a success row.
const std::string ok;

// Built once, on the first call from the test body, after the bases above it in this file are
// initialized; it is returned by reference so the loop copies nothing.
const std::vector<Row>& rows() {
    // Success lengths: the default run writes 58 bytes (54 header bytes plus one palette entry),
    // then gray rows padded to 4, so 3 pixels take 4 bytes. That gives 66 for 3 x 2, 62 for one
    // row, and 58 when width or height is 0. /r writes 1078 plus the same rows: 1086, 1082 or
    // 1078. bfOffBits 0 or 20 still yields 66, as the rows are read from there whatever the bytes
    // are. Width 0 with height INT32_MAX is accepted, since its rows need no bytes.
    static const std::vector<Row> table = {
        // Header checks
        {"empty file", C, Bytes{}, text::badFormat},
        {"empty file, /r", R, Bytes{}, text::badFormat},
        {"signature MB", C, with16(C, at::bfType, 0x424D), text::badFormat},
        {"signature MB, 8-bit", P, with16(P, at::bfType, 0x424D), text::badFormat},
        {"signature MB, /r", R, with16(R, at::bfType, 0x424D), text::badFormat},
        {"signature zero", C, with16(C, at::bfType, 0), text::badFormat},
        {"58 bytes of text, /r", R, Bytes(58, 'x'), text::badFormat},
        {"planes 0", C, with16(C, at::biPlanes, 0), text::badFormat},
        {"planes 2", C, with16(C, at::biPlanes, 2), text::badFormat},
        {"planes 2, 8-bit", P, with16(P, at::biPlanes, 2), text::badFormat},
        {"planes 65535, /r", R, with16(R, at::biPlanes, 0xFFFF), text::badFormat},
        {"planes 257 (1 in its low byte)", C, with16(C, at::biPlanes, 0x0101), text::badFormat},
        {"bit count 0", C, with16(C, at::biBitCount, 0), text::badFormat},
        {"bit count 1", C, with16(C, at::biBitCount, 1), text::badFormat},
        {"bit count 4", C, with16(C, at::biBitCount, 4), text::badFormat},
        {"bit count 16", C, with16(C, at::biBitCount, 16), text::badFormat},
        {"bit count 32", C, with16(C, at::biBitCount, 32), text::badFormat},
        {"bit count 280 (24 in its low byte)", C, with16(C, at::biBitCount, 0x0118), text::badFormat},
        {"bit count 0, /r", R, with16(R, at::biBitCount, 0), text::badFormat},
        {"bit count 1, /r", R, with16(R, at::biBitCount, 1), text::badFormat},
        {"bit count 4, /r", R, with16(R, at::biBitCount, 4), text::badFormat},
        {"bit count 16, /r", R, with16(R, at::biBitCount, 16), text::badFormat},
        {"bit count 24, /r", R, colour, text::badFormat},
        {"bit count 32, /r", R, with16(R, at::biBitCount, 32), text::badFormat},
        {"bit count 264 (8 in its low byte), /r", R, with16(R, at::biBitCount, 0x0108), text::badFormat},
        {"a folder", C, std::nullopt, text::cannotOpen},
        {"a folder, /r", R, std::nullopt, text::cannotOpen},

        // Truncation at every boundary
        {"13 bytes", C, cut(C, 13), text::badFormat},
        {"13 bytes, 8-bit", P, cut(P, 13), text::badFormat},
        {"13 bytes, /r", R, cut(R, 13), text::badFormat},
        {"14 bytes", C, cut(C, 14), text::badFormat},
        {"14 bytes, 8-bit", P, cut(P, 14), text::badFormat},
        {"14 bytes, /r", R, cut(R, 14), text::badFormat},
        {"57 bytes", C, cut(C, 57), text::badFormat},
        {"57 bytes, 8-bit", P, cut(P, 57), text::badFormat},
        {"57 bytes, /r", R, cut(R, 57), text::badFormat},
        {"58 bytes, rows from 54 cut", C, cut(C, 58), text::badFormat},
        {"58 bytes, no palette", P, cut(P, 58), text::badFormat},
        {"58 bytes, no rows, /r", R, cut(R, 58), text::badFormat},
        {"height 0 in 54 bytes: short of the 58 read", C, truncated(sized(C, 3, 0), 54), text::badFormat},
        {"inside palette entry 1", P, cut(P, 60), text::badFormat},
        {"inside the palette", P, cut(P, 500), text::badFormat},
        {"one byte short of the palette", P, cut(P, 1077), text::badFormat},
        {"whole palette, no rows", P, cut(P, 1078), text::badFormat},
        {"inside the palette, /r", R, cut(P, 500), text::badFormat},
        {"one row missing", C, cut(C, 66), text::badFormat},
        {"one byte of the rows missing", C, cut(C, 77), text::badFormat},
        {"one row missing, 8-bit", P, cut(P, 1082), text::badFormat},
        {"one byte of the rows missing, 8-bit", P, cut(P, 1085), text::badFormat},
        {"one row missing, /r", R, cut(R, 62), text::badFormat},
        {"one byte of the rows missing, /r", R, cut(R, 65), text::badFormat},

        // bfOffBits: rows are read from wherever it points, header included
        {"bfOffBits 0", C, with32(C, at::bfOffBits, 0), ok, 66},
        {"bfOffBits 0, 8-bit", P, with32(P, at::bfOffBits, 0), ok, 66},
        {"bfOffBits 0, /r", R, with32(R, at::bfOffBits, 0), ok, 1086},
        {"bfOffBits inside the header", C, with32(C, at::bfOffBits, 20), ok, 66},
        {"bfOffBits inside the header, /r", R, with32(R, at::bfOffBits, 20), ok, 1086},
        {"bfOffBits leaves one byte too few", C, with32(C, at::bfOffBits, 55), text::badFormat},
        {"bfOffBits at the end", C, with32(C, at::bfOffBits, 78), text::badFormat},
        {"bfOffBits past the end", C, with32(C, at::bfOffBits, 100000), text::badFormat},
        {"bfOffBits past the end, 8-bit", P, with32(P, at::bfOffBits, 1087), text::badFormat},
        {"bfOffBits past the end, /r", R, with32(R, at::bfOffBits, 67), text::badFormat},
        {"bfOffBits past the end, no pixels, /r", R, headerOnly(0, 2, 8, 5000), ok, 1078},
        {"bfOffBits 2^31-1", C, with32(C, at::bfOffBits, INT32_MAX), text::badFormat},
        {"bfOffBits 2^31", C, with32(C, at::bfOffBits, 0x80000000), text::badFormat},
        {"bfOffBits 2^31, 8-bit", P, with32(P, at::bfOffBits, 0x80000000), text::badFormat},
        {"bfOffBits 2^31, no pixels", C, headerOnly(0, 0, 24, 0x80000000), text::badFormat},
        {"bfOffBits 2^31, /r", R, with32(R, at::bfOffBits, 0x80000000), text::badFormat},
        {"bfOffBits 2^31, no pixels, /r", R, headerOnly(0, 0, 8, 0x80000000), text::badFormat},
        {"bfOffBits 2^32-1", C, with32(C, at::bfOffBits, 0xFFFFFFFF), text::badFormat},
        {"bfOffBits 2^32-1, 8-bit", P, with32(P, at::bfOffBits, 0xFFFFFFFF), text::badFormat},
        {"bfOffBits 2^32-1, /r", R, with32(R, at::bfOffBits, 0xFFFFFFFF), text::badFormat},
        {"bfOffBits 2^32-1, no pixels", C, headerOnly(0, 0, 24, 0xFFFFFFFF), text::badFormat},

        // Widths and heights
        {"width 0", C, sized(C, 0, 2), ok, 58},
        {"width 0, 8-bit", P, sized(P, 0, 2), ok, 58},
        {"width 0, /r", R, sized(R, 0, 2), ok, 1078},
        {"height 0", C, sized(C, 3, 0), ok, 58},
        {"height 0, 8-bit", P, sized(P, 3, 0), ok, 58},
        {"height 0, /r", R, sized(R, 3, 0), ok, 1078},
        // Rows running right to left are refused, even rows of no bytes.
        {"width -1", C, sized(C, -1, 2), text::badFormat},
        {"width -1, 8-bit", P, sized(P, -1, 2), text::badFormat},
        {"width -1, /r", R, sized(R, -1, 2), text::badFormat},
        {"width -1, height -1", C, sized(C, -1, -1), text::badFormat},
        {"width -5, height 2", C, sized(C, -5, 2), text::badFormat},
        {"width -5, height 2, /r", R, sized(R, -5, 2), text::badFormat},
        // Top-down: the first row in the file is the top one; as many rows are read.
        {"height -1: one top-down row", C, sized(C, 3, -1), ok, 62},
        {"height -1, 8-bit", P, sized(P, 3, -1), ok, 62},
        {"height -1, /r", R, sized(R, 3, -1), ok, 1082},
        {"height -2", C, sized(C, 3, -2), ok, 66},
        {"height -3: one row missing", C, sized(C, 3, -3), text::badFormat},
        {"height -2, one byte of the rows missing", C, truncated(sized(C, 3, -2), 77), text::badFormat},
        {"height -3, 8-bit", P, sized(P, 3, -3), text::badFormat},
        {"height -3, /r", R, sized(R, 3, -3), text::badFormat},
        {"width 0, height -5", C, sized(C, 0, -5), ok, 58},
        {"width 0, height -INT32_MAX, /r", R, sized(R, 0, -INT32_MAX), ok, 1078},
        {"height -INT32_MAX", C, sized(C, 3, -INT32_MAX), text::badFormat},
        {"width INT32_MIN", C, sized(C, INT32_MIN, 2), text::badFormat},
        {"width INT32_MIN, 8-bit", P, sized(P, INT32_MIN, 2), text::badFormat},
        {"width INT32_MIN, /r", R, sized(R, INT32_MIN, 2), text::badFormat},
        {"width INT32_MIN, height 0", C, sized(C, INT32_MIN, 0), text::badFormat},
        {"width INT32_MAX", C, sized(C, INT32_MAX, 1), text::badFormat},
        {"width INT32_MAX, 8-bit", P, sized(P, INT32_MAX, 1), text::badFormat},
        {"width INT32_MAX, /r", R, sized(R, INT32_MAX, 1), text::badFormat},
        {"width INT32_MAX, height 0, /r", R, sized(R, INT32_MAX, 0), text::badFormat},
        {"height INT32_MIN", C, sized(C, 3, INT32_MIN), text::badFormat},
        {"height INT32_MIN, 8-bit", P, sized(P, 3, INT32_MIN), text::badFormat},
        {"height INT32_MIN, /r", R, sized(R, 3, INT32_MIN), text::badFormat},
        {"height INT32_MAX", C, sized(C, 3, INT32_MAX), text::badFormat},
        {"height INT32_MAX, 8-bit", P, sized(P, 3, INT32_MAX), text::badFormat},
        {"height INT32_MAX, /r", R, sized(R, 3, INT32_MAX), text::badFormat},
        {"width 0, height INT32_MIN", C, sized(C, 0, INT32_MIN), text::badFormat},
        {"width 0, height INT32_MIN, /r", R, sized(R, 0, INT32_MIN), text::badFormat},
        {"width 0, height INT32_MAX", C, sized(C, 0, INT32_MAX), ok, 58},
        {"width 0, height INT32_MAX, 8-bit", P, sized(P, 0, INT32_MAX), ok, 58},
        {"width -1, height INT32_MAX, /r", R, sized(R, -1, INT32_MAX), text::badFormat},
        {"width -1, height INT32_MIN", C, sized(C, -1, INT32_MIN), text::badFormat},
        {"width INT32_MIN, height INT32_MIN", C, sized(C, INT32_MIN, INT32_MIN), text::badFormat},
        {"width INT32_MAX, height INT32_MAX", C, sized(C, INT32_MAX, INT32_MAX), text::badFormat},
        {"24-bit stride just past the range", C, sized(C, 89478485, 1), text::badFormat},
        {"8-bit stride just past the range, /r", R, sized(R, 268435453, 1), text::badFormat},
        {"size just past 2^31-1", C, sized(C, 3, 178956971), text::badFormat},
        {"size 2^31, /r", R, sized(R, 4, 536870912), text::badFormat},
        {"size just below -2^31", C, sized(C, -5, 178956971), text::badFormat},
        {"size overflows, 8-bit", P, sized(P, 70000, 70000), text::badFormat},
        {"size wraps past 2^32", C, sized(C, 100000, 100000), text::badFormat},
        {"width and height -100000", C, sized(C, -100000, -100000), text::badFormat},
        // Found by tovrin_fuzz: no pixels, yet every one of 1.5 billion empty rows was walked.
        // Now refused by its width; the same walk with width 0 and top-down:
        {"width -1, height 1493172223", C, sized(C, -1, 1493172223), text::badFormat},
        {"width 0, height 1493172223", C, sized(C, 0, 1493172223), ok, 58},
        {"width 0, height -1493172223, 8-bit", P, sized(P, 0, -1493172223), ok, 58},

        // biSize: 40 or more. The palette follows the information header, so
        // an 8-bit source must reach 256 entries past it, and /r its first.
        {"biSize 0", C, with32(C, at::biSize, 0), text::badFormat},
        {"biSize 12", C, with32(C, at::biSize, 12), text::badFormat},
        {"biSize 39", C, with32(C, at::biSize, 39), text::badFormat},
        {"biSize 12, 8-bit", P, with32(P, at::biSize, 12), text::badFormat},
        {"biSize 0, /r", R, with32(R, at::biSize, 0), text::badFormat},
        {"biSize 12, /r", R, with32(R, at::biSize, 12), text::badFormat},
        {"biSize 108", C, with32(C, at::biSize, 108), ok, 66},
        {"biSize 124", C, with32(C, at::biSize, 124), ok, 66},
        {"biSize 2^32-1", C, with32(C, at::biSize, 0xFFFFFFFF), ok, 66},
        {"biSize 44, 8-bit", P, with32(P, at::biSize, 44), ok, 66},
        {"biSize 48, 8-bit: the palette ends with the file", P, with32(P, at::biSize, 48), ok, 66},
        {"biSize 49, 8-bit: one byte short of the palette", P, with32(P, at::biSize, 49), text::badFormat},
        {"biSize 108, 8-bit", P, with32(P, at::biSize, 108), text::badFormat},
        {"biSize 2^31-15, 8-bit", P, with32(P, at::biSize, 0x7FFFFFF1), text::badFormat},
        {"biSize 2^32-1, 8-bit", P, with32(P, at::biSize, 0xFFFFFFFF), text::badFormat},
        {"biSize 48, /r: entry 0 is the last 4 bytes", R, with32(R, at::biSize, 48), ok, 1086},
        {"biSize 49, /r: entry 0 past the end", R, with32(R, at::biSize, 49), text::badFormat},
        {"biSize 124, /r", R, with32(R, at::biSize, 124), text::badFormat},
        {"biSize 2^32-1, /r", R, with32(R, at::biSize, 0xFFFFFFFF), text::badFormat},

        // Compressed rows are refused on every path.
        {"compression 1 (RLE8)", C, with32(C, at::biCompression, 1), text::badFormat},
        {"compression 1 (RLE8), 8-bit", P, with32(P, at::biCompression, 1), text::badFormat},
        {"compression 1 (RLE8), /r", R, with32(R, at::biCompression, 1), text::badFormat},
        {"compression 2 (RLE4), 8-bit", P, with32(P, at::biCompression, 2), text::badFormat},
        {"compression 3 (bit fields)", C, with32(C, at::biCompression, 3), text::badFormat},
        {"compression 4 (JPEG)", C, with32(C, at::biCompression, 4), text::badFormat},
        {"compression 5 (PNG), /r", R, with32(R, at::biCompression, 5), text::badFormat},
        {"compression 256 (0 in its low byte)", C, with32(C, at::biCompression, 256), text::badFormat},
    };
    return table;
}

// The library's conversion in memory, on the same source: the same line, and
// on success the bytes the tool wrote.
void expectSameInMemory(const Bytes& source, bool expand, const std::string& message, const Bytes& written) {
    // Flags are 0 for both default-path kinds and TOVRIN_EXPAND_PALETTE for /r. The status text
    // must equal the row's message, on success rows as well.
    const InMemory result = convertedInMemory(source, expand ? TOVRIN_EXPAND_PALETTE : 0);
    EXPECT_EQ(tovrin_status_message(result.status), message) << "in memory";
    // On failure, `written` is only the untouched destination, so bytes are compared only when the
    // row succeeds.
    if (message.empty()) {
        EXPECT_EQ(result.bytes, written) << "in memory";
    }
}

// For each row: run the tool, check the line and the destination, on failure run again with a
// destination that does not exist, then check the source and the in-memory conversion.
TEST_F(HostileInput, EveryRowDrawsItsLineAndLeavesSourceAndDestinationAsTheyShouldBe) {
    // Four bytes that are not a bitmap, so any write to the destination shows.
    const Bytes before = {0xDE, 0xAD, 0xBE, 0xEF};
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // Folder rows only take the path here; the code below turns it into a directory.
        const std::string source = row.bytes ? put("in.bmp", *row.bytes) : path("in.bmp");
        if (!row.bytes) {
            // Removes the in.bmp left by an earlier row, since create_directory does not replace
            // an existing file.
            fs::remove(source);
            fs::create_directory(source);
        }
        // Rewritten for every row, so each run starts from the same four bytes.
        const std::string destination = put("out.bmp", before);
        std::vector<std::string> arguments = {source, destination};
        if (row.path == Path::expand) {
            // /r goes after the source and destination, the order commandFor uses in the other
            // tests.
            arguments.push_back("/r");
        }
        const RunResult result = runTool(arguments);
        if (row.message.empty()) {
            expectSuccess(result);
            const Bytes out = readFile(destination);
            // An ASSERT failure returns from the test body, ending the remaining rows, instead of
            // reading header fields past the end of a short result.
            ASSERT_EQ(out.size(), row.length);
            EXPECT_EQ(getU32(out, at::bfSize), row.length);
            // For example, 66 - 58 = 8 on the default run and 1086 - 1078 = 8 with /r.
            EXPECT_EQ(getU32(out, at::biSizeImage), row.length - getU32(out, at::bfOffBits));
            // biSize is always 40; biWidth and biHeight go out as read.
            EXPECT_EQ(getU32(out, at::biSize), 40u);
            // Bytes 18 to 26 are biWidth and biHeight, so a negative height must come out still
            // negative.
            EXPECT_EQ(Bytes(out.begin() + 18, out.begin() + 26),
                      Bytes(row.bytes->begin() + 18, row.bytes->begin() + 26));
        } else {
            expectFailure(result, row.message);
            EXPECT_EQ(readFile(destination), before);
            // Where no destination exists, none is created.
            const std::string never = path("never.bmp");
            // Same arguments, including /r, with only the destination replaced by a name that has
            // no file.
            arguments[1] = never;
            expectFailure(runTool(arguments), row.message);
            EXPECT_FALSE(fs::exists(never));
        }
        // The source must be unchanged on every row; folder rows have no bytes to compare with or
        // convert in memory.
        if (row.bytes) {
            EXPECT_EQ(readFile(source), *row.bytes);
            // On failure, readFile returns the four `before` bytes, which expectSameInMemory does
            // not compare.
            expectSameInMemory(*row.bytes, row.path == Path::expand, row.message, readFile(destination));
        } else {
            // Removes the empty folder so the next row's put can write in.bmp again.
            fs::remove(source);
        }
    }
}

}  // namespace
