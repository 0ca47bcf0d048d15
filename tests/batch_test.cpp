// Whole-program tests of tovrin-batch on trees made in a temporary folder:
// every result byte for byte what tovrin writes for the same file, the
// failure lines and exit statuses, resumed and forced runs, in-place
// replacement under a failing write, a run stopped by a signal, and the
// output tree.

#include "support/tool_test.h"

#include <tovrin/tovrin.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#if defined(__unix__) || defined(__APPLE__)
// Defined on Unix-like systems only; the tests that need symbolic links, permission bits, fork,
// signals or file locks are compiled under it and skipped or left out elsewhere.
#define TOVRIN_BATCH_TEST_POSIX 1
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <functional>

#ifndef TOVRIN_BATCH_EXE
#error "TOVRIN_BATCH_EXE must name the batch tool under test"
#endif

namespace {

using namespace fixture;
namespace fs = std::filesystem;

// A run of the batch tool, its lines ending in "\n" whatever the console's line break.
RunResult runBatch(const std::vector<std::string>& arguments, const ProcessLimits& limits = {}) {
    RunResult run = runProgram(TOVRIN_BATCH_EXE, arguments, limits);
    // Both streams lose every '\r', so expected text written with "\n" matches a console that ends
    // its lines with "\r\n".
    for (std::string* text : {&run.out, &run.err}) {
        std::erase(*text, '\r');
    }
    return run;
}

// Everything of the summary line up to its time, e.g. summary(2, 0, 1) gives "2 converted, 0
// skipped, 1 failed in ", to compare with summaryOf.
std::string summary(int converted, int skipped, int failed) {
    return std::to_string(converted) + " converted, " + std::to_string(skipped) + " skipped, " +
           std::to_string(failed) + " failed in ";
}

// The summary line without its time, which varies.
std::string summaryOf(const std::string& out) {
    // The last " in " is taken, so an earlier one in the output does not end the match; keeping "
    // in " lines the text up with summary(), and with none found the whole output comes back, so
    // the comparison fails with it shown.
    const std::size_t in = out.rfind(" in ");
    return in == std::string::npos ? out : out.substr(0, in + 4);
}

// Every file below `root`, as paths relative to it, in sorted order.
std::vector<std::string> filesBelow(const fs::path& root) {
    std::vector<std::string> files;
    // Folders are left out, so an empty folder adds nothing; generic_string uses '/' on every
    // platform, and the sort makes the list independent of the walk's order.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A ".tmp" anywhere in the relative path counts, a folder's name included, which covers the tool's
// ".tovrin-....tmp" temporaries.
bool holdsTemporaryFile(const fs::path& root) {
    for (const std::string& file : filesBelow(root)) {
        if (file.find(".tmp") != std::string::npos) return true;
    }
    return false;
}

// The 256 palette colours come from one random stream, and each pixel's index is the red byte of a
// second stream seeded one higher, so the indices span 0 to 255 apart from the palette's colours.
Bytes palette8(int width, int height, std::uint32_t seed) {
    std::vector<Quad> palette;
    for (const Bgr& colour : randomPixels(256, seed)) palette.push_back({colour.blue, colour.green, colour.red});
    std::vector<std::uint8_t> indices;
    for (const Bgr& pixel : randomPixels(static_cast<std::size_t>(width) * height, seed + 1)) {
        indices.push_back(pixel.red);
    }
    return bitmap8(width, height, palette, indices);
}

Bytes colour24(int width, int height, std::uint32_t seed) {
    return bitmap24(width, height, randomPixels(static_cast<std::size_t>(width) * height, seed));
}

// A compact gray bitmap, the usual source of the /r expansion.
Bytes compactGray(int width, int height, std::uint32_t seed) {
    // The batch skips such a file as a source in the plain and any-bmp modes, as the mode table's
    // "compact gray" row records, and expands it with -e or --view.
    return expectedFromColour(colour24(width, height, seed));
}

// A source for expectSameAsTool: its name below the table's folder, its bytes, and an optional
// reason.
struct Row {
    const char* name;  // file name in the tree (UTF-8)
    Bytes bytes;
    // Why tovrin-batch refuses the file, in parentheses after the message;
    // where tovrin converts it, the batch refuses it all the same.
    const char* reason = nullptr;
};

// A path from UTF-8 text, whatever the system's narrow encoding.
fs::path utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

class Batch : public ToolTest {
protected:
    // Writes `bytes` at `name` below the test's folder, making the folders on the way.
    std::string put(const std::string& name, const Bytes& bytes) const {
        const fs::path file = dir.path() / utf8(name);
        fs::create_directories(file.parent_path());
        writeFile(file, bytes);
        // make_preferred gives the platform's separators, the form the batch prints in its failure
        // lines, so the returned string compares with them directly.
        return fs::path(file).make_preferred().string();
    }

    // What tovrin makes of `source`: its message line (empty on success) and its result.
    struct ToolResult {
        std::string message;
        std::optional<Bytes> bytes;
    };
    // Runs tovrin on `source` into reference.bmp at the top of the test folder, removed first so
    // an earlier call's result cannot pass for this one; /r is added when `expand` is set.
    ToolResult tool(const std::string& source, bool expand) {
        const std::string destination = path("reference.bmp");
        fs::remove(destination);
        std::vector<std::string> arguments{source, destination};
        if (expand) arguments.push_back("/r");
        const RunResult run = runTool(arguments);
        ToolResult result;
        if (run.status != 0) {
            // tovrin's message is read from standard output; only its first line is kept, cut at
            // the first '\r' or '\n', or the whole output when there is no line break.
            result.message = run.out.substr(0, run.out.find_first_of("\r\n"));
        } else {
            result.bytes = readFile(destination);
        }
        return result;
    }

    // Every file of a table through tovrin and through one tovrin-batch run over
    // their folder: the same bytes where tovrin succeeds, and where it fails the
    // line "PATH: " + its message and the row's reason, in path order, and no
    // result. A row with a reason that tovrin converts must be refused.
    void expectSameAsTool(const std::vector<Row>& rows, bool expand, const std::string& folder) {
        struct Expected {
            const Row* row;
            ToolResult tool;
        };
        // The map's order by path is the order in which the batch prints its failure lines, so
        // failureLines can be built by iterating it.
        std::map<std::string, Expected> expected;  // by source path
        for (const Row& row : rows) {
            // put returns the path in preferred form, the same text the batch prints, so it serves
            // both as the key and in the expected lines.
            expected.emplace(put(folder + "/" + row.name, row.bytes), Expected{&row, {}});
        }
        std::string failureLines;
        int converted = 0;
        int failed = 0;
        for (auto& [source, entry] : expected) {
            entry.tool = tool(source, expand);
            // A row with a reason that tovrin converts anyway becomes an expected bad-format
            // refusal: text::badFormat replaces the tool's message, and no result is wanted.
            if (entry.row->reason != nullptr && entry.tool.bytes) {
                entry.tool = {text::badFormat, std::nullopt};
            }
            if (entry.tool.bytes) {
                ++converted;
            } else {
                ++failed;
                // For example "<folder path>/broken header.bmp: " + text::badFormat + " (cut
                // short: 30 of 54 bytes)".
                failureLines += source + ": " + entry.tool.message;
                if (entry.row->reason != nullptr) failureLines += std::string(" (") + entry.row->reason + ")";
                failureLines += "\n";
            }
        }
        // The batch walks only the table's folder, so reference.bmp, written one level up by
        // tool(), is never among its sources; three jobs run at once, and the lines must still
        // come out in path order.
        std::vector<std::string> arguments{"-j", "3", (dir.path() / folder).string()};
        if (expand) arguments.insert(arguments.begin(), "-e");
        const RunResult run = runBatch(arguments);
        // Exit status 1 when any file failed, else 0; nothing is ever skipped here, since every
        // row is either converted or refused.
        EXPECT_EQ(run.status, failed > 0 ? 1 : 0);
        EXPECT_EQ(summaryOf(run.out), summary(converted, 0, failed));
        EXPECT_EQ(run.err, failureLines);
        for (const auto& [source, entry] : expected) {
            SCOPED_TRACE(entry.row->name);
            // The result lies beside its source as stem + "-gray.bmp": "colour 1x1.bmp" gives
            // "colour 1x1-gray.bmp", and "Upper.BMP" gives "Upper-gray.bmp", the extension's case
            // not carried over.
            const fs::path result = fs::path(source).parent_path() / (fs::path(source).stem().string() + "-gray.bmp");
            if (entry.tool.bytes) {
                // ASSERT ends the test at a missing result, before readFile would try to read it.
                ASSERT_TRUE(fs::exists(result));
                EXPECT_EQ(readFile(result), *entry.tool.bytes);
            } else {
                EXPECT_FALSE(fs::exists(result));
            }
        }
        // Every temporary file of the run is gone once it ends.
        EXPECT_FALSE(holdsTemporaryFile(dir.path() / folder));
    }

};

TEST_F(Batch, EveryResultIsTheToolsOwn) {
    Bytes shortPalette = palette8(4, 4, 7);
    shortPalette.resize(1000);  // an 8-bit source needs 1078 bytes for its palette
    // The expected sizes follow the bitmaps: a 40 x 40 24-bit one is 54 + 40 rows of 120 bytes =
    // 4,854, and the 4 x 4 8-bit one, with 1,078 bytes before its pixels, needs 1,078 + 4 rows of
    // 4 = 1,094.
    const std::vector<Row> rows = {
        {"colour 1x1.bmp", colour24(1, 1, 1)},
        {"colour odd 3x5.bmp", colour24(3, 5, 2)},
        {"colour 301x7.bmp", colour24(301, 7, 3)},
        {"Upper.BMP", colour24(6, 2, 4)},
        {"mixed.Bmp", palette8(5, 3, 5)},
        {"palette 257x9.bmp", palette8(257, 9, 6)},
#if !defined(_WIN32)
        // On Windows tovrin's narrow names cannot reach this one outside a UTF-8
        // code page, while tovrin-batch opens it by its wide name: no tool to compare with.
        {"ünïcødé ça.bmp", colour24(7, 7, 8)},
#endif
        {"broken header.bmp", truncated(colour24(4, 4, 9), 30), "cut short: 30 of 54 bytes"},
        {"cut rows.bmp", truncated(colour24(40, 40, 10), 2000), "cut short: 2,000 of 4,854 bytes"},
        {"sixteen bits.bmp", withU16(colour24(4, 4, 11), at::biBitCount, 16), "uncompressed 16-bit: --any-bmp reads it"},
        {"short palette.bmp", shortPalette, "cut short: 1,000 of 1,094 bytes"},
        {"not a bitmap.bmp", Bytes{'h', 'e', 'l', 'l', 'o'}, "not a BMP"},
    };
    expectSameAsTool(rows, false, "reduce");
}

TEST_F(Batch, EveryExpandedResultIsTheToolsOwn) {
    // The two compact gray rows are expanded; the palette and 24-bit rows are refused by the batch
    // whatever tovrin makes of them, and the empty file is refused as not a BMP.
    const std::vector<Row> rows = {
        {"gray 5x3.bmp", compactGray(5, 3, 20)},
        {"gray 301x4.bmp", compactGray(301, 4, 21)},
        // tovrin's /r shows a colour palette's indices as gray levels; the batch refuses.
        {"palette.BMP", palette8(9, 9, 22), "colour palette: --view converts it"},
        {"colour.bmp", colour24(8, 8, 23), "uncompressed 24-bit: --view converts it"},  // /r takes 8-bit sources only
        {"empty.bmp", Bytes{}, "not a BMP"},
    };
    expectSameAsTool(rows, true, "expand");
}

// The five ways of running over one table of sources.
enum Mode { plain, view, expand, anyBmp, viewAnyBmp, modeCount };

// Indexed by Mode, so its order must follow the enum's and the five entries of each ModeRow's
// expected; the last mode passes both options.
const std::vector<std::string> modeArguments[modeCount] = {
    {}, {"--view"}, {"-e"}, {"--any-bmp"}, {"--view", "--any-bmp"}};

// What a run in one mode makes of a source: "=" its result, the reference
// bytes for that mode; "skip" skipped, no result; else refused, with this
// reason after the message.
struct ModeRow {
    const char* name;
    Bytes bytes;
    // One entry per Mode, in the enum's order.
    const char* expected[modeCount];
};

// An 8-bit RLE bitmap: each row three encoded runs and one absolute run,
// then an end of line; an end of bitmap after the last row.
Bytes rle8(int height, const std::vector<Quad>& palette, std::uint32_t seed) {
    constexpr int width = 13;  // 3 + 4 + 2 + an absolute run of 4
    Bytes data;
    // Seven indices a row: one for each of the three encoded runs and four for the absolute run.
    const std::vector<std::uint8_t> indices = randomIndices(static_cast<std::size_t>(height) * 7, seed);
    // Each row is 14 bytes: the pairs (3, i), (4, i) and (2, i) repeat an index, 0 4 opens an
    // absolute run of four indices, even in length so no pad byte follows, and 0 0 ends the line.
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* at = indices.data() + static_cast<std::size_t>(row) * 7;
        // Appended a byte at a time: GCC 12 for s390x takes an inserted
        // initializer list here for a write past the vector's end.
        for (std::uint8_t byte : {std::uint8_t{3}, at[0], std::uint8_t{4}, at[1], std::uint8_t{2}, at[2],
                                  std::uint8_t{0}, std::uint8_t{4}, at[3], at[4], at[5], at[6], std::uint8_t{0},
                                  std::uint8_t{0}}) {
            data.push_back(byte);
        }
    }
    // 0 1 ends the bitmap after the last row; with height 6 the data is 6 x 14 + 2 = 86 bytes.
    data.push_back(0);
    data.push_back(1);
    // bitmap8 with all-zero indices gives the header and palette; the resize drops its pixel rows,
    // keeping the 54-byte header and 4 bytes per palette entry.
    Bytes bytes = bitmap8(width, height, palette, Bytes(static_cast<std::size_t>(width) * height));
    bytes.resize(54 + 4 * palette.size());
    // Compression 1 marks the data as RLE8, and the image size counts the encoded bytes.
    putU32(bytes, at::biCompression, 1);
    putU32(bytes, at::biSizeImage, static_cast<std::uint32_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    // The file size is set last, once the data has been appended.
    putU32(bytes, at::bfSize, static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

// A 32-bit bitmap without bit fields: blue, green, red and an unused byte.
Bytes colour32(int width, int height, std::uint32_t seed) {
    // bitmap24 serves only for its header: the resize keeps its first 54 bytes, and the bit count
    // becomes 32 before the 4-byte pixels are appended.
    Bytes bytes = bitmap24(width, height, randomPixels(static_cast<std::size_t>(width) * height, seed));
    bytes.resize(54);
    putU16(bytes, at::biBitCount, 32);
    // Four bytes a pixel fill every row to a multiple of four, so no row needs padding; the pixels
    // come from randomPixels called again with the same seed.
    for (const Bgr& pixel : randomPixels(static_cast<std::size_t>(width) * height, seed)) {
        bytes.insert(bytes.end(), {pixel.blue, pixel.green, pixel.red, 0x77});
    }
    // For example 6 x 5 pixels of 4 bytes give an image size of 120.
    putU32(bytes, at::biSizeImage, static_cast<std::uint32_t>(bytes.size() - 54));
    putU32(bytes, at::bfSize, static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

// Adds references for the five modes, built from tovrin's own runs and, where tovrin refuses, from
// the library.
class BatchModes : public Batch {
protected:
    // The library's result, or nothing where it refuses.
    static std::optional<Bytes> library(const Bytes& source, unsigned flags) {
        unsigned char* out = nullptr;
        std::size_t size = 0;
        // Any status but TOVRIN_OK gives no result; on success the bytes are copied out and the
        // library's buffer goes back through tovrin_free.
        if (tovrin_convert_memory(source.data(), source.size(), flags, &out, &size) != TOVRIN_OK) return std::nullopt;
        Bytes result(out, out + size);
        tovrin_free(out);
        return result;
    }

    // tovrin's /r on `bytes`: the second of the two steps of the viewable form.
    std::optional<Bytes> expanded(const Bytes& bytes) {
        // Writes the bytes to "two steps/first.bmp", replacing an earlier call's, and runs
        // tovrin's /r on them.
        return tool(put("two steps/first.bmp", bytes), true).bytes;
    }

    // What each mode must write for `source`: tovrin's own bytes where it
    // reads the source (the viewable form its two steps, a compact gray
    // source's its /r alone), the library's with TOVRIN_ANY_BMP elsewhere.
    std::optional<Bytes> reference(const std::string& source, Mode mode) {
        const Bytes bytes = readFile(source);
        const std::optional<Bytes> compact = tool(source, false).bytes;
        // The size test keeps the header reads inside the bytes; an 8-bit bitmap with biClrUsed 1
        // is taken for a compact gray source.
        const bool compactGray = bytes.size() > 50 && getU16(bytes, at::biBitCount) == 8 && getU32(bytes, at::biClrUsed) == 1;
        switch (mode) {
        case plain: return compact;
        case expand: return tool(source, true).bytes;
        // The library is used only where tovrin refuses the source.
        case anyBmp: return compact ? compact : library(bytes, TOVRIN_ANY_BMP);
        case view:
        case viewAnyBmp: {
            // A compact gray source is already the first step's result, so /r alone gives its
            // viewable form.
            if (compactGray) return tool(source, true).bytes;
            // The first step is tovrin's result or, in viewAnyBmp only, the library's; an RLE8
            // source thus has no reference under view, and under viewAnyBmp the library's result
            // expanded.
            const std::optional<Bytes> first = compact || mode == view ? compact : library(bytes, TOVRIN_ANY_BMP);
            return first ? expanded(*first) : std::nullopt;
        }
        // modeCount is no mode and ends with no reference.
        case modeCount: break;
        }
        return std::nullopt;
    }

    // Each mode over the table's folder, its results below a folder of their own.
    void expectModes(const std::vector<ModeRow>& rows) {
        std::map<std::string, const ModeRow*> sources;  // by path: the order of the failure lines
        // All sources lie in the one flat folder "sources", so each result is the stem plus the
        // mode's suffix, directly below that mode's output folder.
        for (const ModeRow& row : rows) sources.emplace(put(std::string("sources/") + row.name, row.bytes), &row);
        for (int mode = 0; mode < modeCount; ++mode) {
            SCOPED_TRACE(::testing::PrintToString(modeArguments[mode]));
            // Each mode writes below a folder of its own, out0 to out4, so no mode's results meet
            // another's.
            const std::string out = path("out" + std::to_string(mode));
            std::vector<std::string> arguments = modeArguments[mode];
            // The mode's options come first, then -o with its folder, then the sources folder.
            arguments.insert(arguments.end(), {"-o", out, path("sources")});
            const RunResult run = runBatch(arguments);

            int converted = 0, skipped = 0, failed = 0;
            std::string failureLines;
            std::vector<std::string> results;
            // Both view modes write "-view.bmp", the other three "-gray.bmp".
            const std::string suffix = mode == view || mode == viewAnyBmp ? "-view.bmp" : "-gray.bmp";
            for (const auto& [source, row] : sources) {
                SCOPED_TRACE(row->name);
                const std::string expected = row->expected[mode];
                const std::string resultName = fs::path(source).stem().string() + suffix;
                const fs::path result = fs::path(out) / resultName;
                // "=" needs a result equal to the reference, "skip" needs none, and any other text
                // is the reason expected in parentheses after the bad-format message.
                if (expected == "=") {
                    ++converted;
                    results.push_back(resultName);
                    // The reference runs tovrin into files at the top of the test folder, outside
                    // every output folder, so it adds nothing to the file list checked below.
                    const std::optional<Bytes> wanted = reference(source, static_cast<Mode>(mode));
                    ASSERT_TRUE(wanted) << "no reference";
                    ASSERT_TRUE(fs::exists(result));
                    EXPECT_EQ(readFile(result), *wanted);
                } else if (expected == "skip") {
                    ++skipped;
                    EXPECT_FALSE(fs::exists(result));
                } else {
                    ++failed;
                    failureLines += source + ": " + text::badFormat + " (" + expected + ")\n";
                    EXPECT_FALSE(fs::exists(result));
                }
            }
            std::sort(results.begin(), results.end());
            // The output folder holds exactly the converted results: nothing for a skipped or
            // refused source, and no temporary file.
            EXPECT_EQ(filesBelow(out), results);
            EXPECT_EQ(run.err, failureLines);
            EXPECT_EQ(summaryOf(run.out), summary(converted, skipped, failed));
            EXPECT_EQ(run.status, failed > 0 ? 1 : 0);
        }
    }
};

TEST_F(BatchModes, EachKindOfSourceInEachMode) {
    // A full gray ramp as palette, with random indices.
    const Bytes grayPalette = bitmap8(11, 6, grayRamp(), randomIndices(11 * 6, 401));
    std::vector<Quad> sixteenGrays = grayRamp();
    sixteenGrays.resize(16);
    std::vector<std::uint8_t> darkLevels = randomIndices(11 * 6, 402);
    // Masking to 0..15 keeps every index inside the sixteen entries.
    for (std::uint8_t& level : darkLevels) level &= 0x0F;
    const Bytes shortGrayRamp = bitmap8(11, 6, sixteenGrays, darkLevels);
    // With -e the refusal points to --view --any-bmp, since -e and --any-bmp exclude each other.
    const char* rle = "RLE-compressed 8-bit: --any-bmp reads it";
    const char* rleForExpand = "RLE-compressed 8-bit: --view --any-bmp reads it";
    // A compact gray source is skipped in the plain and any-bmp modes and converted by -e and both
    // view modes.
    const std::vector<ModeRow> rows = {
        {"colour 24.bmp", colour24(13, 7, 400), {"=", "=", "uncompressed 24-bit: --view converts it", "=", "="}},
        {"top-down 24.bmp", topDown(colour24(5, 4, 403)), {"=", "=", "uncompressed 24-bit: --view converts it", "=", "="}},
        {"colour palette.bmp", palette8(9, 5, 404), {"=", "=", "colour palette: --view converts it", "=", "="}},
        {"gray palette.bmp", grayPalette, {"=", "=", "=", "=", "="}},
        // 16 gray entries: too few for tovrin's reduction, which reads 256.
        {"short gray palette.bmp", shortGrayRamp,
         {"palette of 16 entries: --any-bmp reads it", "palette of 16 entries: --any-bmp reads it", "=", "=", "="}},
        {"compact gray.bmp", compactGray(10, 3, 405), {"skip", "=", "=", "skip", "="}},
        {"rle8.bmp", rle8(6, randomPalette(406), 407), {rle, rle, rleForExpand, "=", "="}},
        {"colour 32.bmp", colour32(6, 5, 408),
         {"uncompressed 32-bit: --any-bmp reads it", "uncompressed 32-bit: --any-bmp reads it",
          "uncompressed 32-bit: --view --any-bmp reads it", "=", "="}},
        {"cut short.bmp", truncated(colour24(20, 20, 409), 700),
         {"cut short: 700 of 1,254 bytes", "cut short: 700 of 1,254 bytes", "cut short: 700 of 1,254 bytes",
          "cut short: 700 of 1,254 bytes", "cut short: 700 of 1,254 bytes"}},
        {"not a bitmap.bmp", Bytes{'G', 'I', 'F', '8', '9', 'a'},
         {"not a BMP", "not a BMP", "not a BMP", "not a BMP", "not a BMP"}},
    };
    expectModes(rows);
}

TEST_F(BatchModes, ImageMagicksRle8IsReadWithAnyBmp) {
    if (!canRunBuildMachinePrograms()) GTEST_SKIP() << "ImageMagick is a program of the build machine, out of reach here";
    const std::string magick = "/usr/bin/convert";  // /usr/local/bin may hold a stand-in
    if (!fs::exists(magick)) GTEST_SKIP() << "needs ImageMagick at " << magick;
    // More than 16 colours, so that ImageMagick writes 8 bits, RLE-compressed by default.
    const std::string picture = put("picture.bmp", palette8(40, 30, 410));
    const std::string encoded = path("rle.bmp");
    // "-type palette" asks for a palette image; the two assertions below make sure the file is
    // 8-bit and RLE8 before it is used as such.
    ASSERT_EQ(runProgram(magick, {picture, "-type", "palette", encoded}).status, 0);
    const Bytes bytes = readFile(encoded);
    ASSERT_EQ(getU16(bytes, at::biBitCount), 8);
    ASSERT_EQ(getU32(bytes, at::biCompression), 1u) << "not RLE8";
    fs::remove(picture);
    fs::remove(encoded);
    const char* rle = "RLE-compressed 8-bit: --any-bmp reads it";
    expectModes({{"magick.bmp", bytes, {rle, rle, "RLE-compressed 8-bit: --view --any-bmp reads it", "=", "="}}});
}

TEST_F(BatchModes, ResultsOfTheOtherModeAreNotSources) {
    const std::string colour = put("tree/c.bmp", colour24(6, 4, 420));
    const std::string palette = put("tree/p.bmp", palette8(6, 4, 421));
    const std::string tree = path("tree");
    // The first run makes c-gray.bmp and p-gray.bmp beside the sources.
    ASSERT_EQ(summaryOf(runBatch({tree}).out), summary(2, 0, 0));
    // c-gray.bmp and p-gray.bmp are compact results: --view skips them by name and form.
    ASSERT_EQ(summaryOf(runBatch({"--view", tree}).out), summary(2, 2, 0));
    // c-view.bmp and p-view.bmp hold a gray ramp; the results are up to date.
    EXPECT_EQ(summaryOf(runBatch({tree}).out), summary(0, 4, 0));
    // Once both results exist, neither form's run converts anything.
    EXPECT_EQ(summaryOf(runBatch({"--view", tree}).out), summary(0, 4, 0));
    // Two sources, each with its compact and its viewable result.
    EXPECT_EQ(filesBelow(tree), (std::vector<std::string>{"c-gray.bmp", "c-view.bmp", "c.bmp", "p-gray.bmp",
                                                           "p-view.bmp", "p.bmp"}));
    // The viewable results match the two-step reference: tovrin's result expanded by its /r.
    EXPECT_EQ(readFile(path("tree/c-view.bmp")), *reference(colour, view));
    EXPECT_EQ(readFile(path("tree/p-view.bmp")), *reference(palette, view));

    // The two steps by hand still work: -e expands the compact results under another suffix,
    // and skips the viewable ones, which are gray already.
    const RunResult twoSteps = runBatch({"-e", "-s", "-x", tree});
    EXPECT_EQ(twoSteps.err, colour + ": " + text::badFormat + " (uncompressed 24-bit: --view converts it)\n" +
                                palette + ": " + text::badFormat + " (colour palette: --view converts it)\n");
    EXPECT_EQ(summaryOf(twoSteps.out), summary(2, 2, 2));
    // Expanding the compact result by hand gives the bytes --view wrote.
    EXPECT_EQ(readFile(path("tree/c-gray-x.bmp")), readFile(path("tree/c-view.bmp")));

    // Only gray files are taken for results: a colour source named like one is converted.
    put("other/photo-view.bmp", colour24(3, 3, 422));
    put("other/art-gray.bmp", palette8(3, 3, 423));
    EXPECT_EQ(summaryOf(runBatch({"-s", "_x", path("other")}).out), summary(2, 0, 0));
    // And a gray result named on the command line is converted whatever its name.
    EXPECT_EQ(summaryOf(runBatch({path("tree/c-view.bmp")}).out), summary(1, 0, 0));
    // Reducing the viewable result gives back the compact result's bytes.
    EXPECT_EQ(readFile(path("tree/c-view-gray.bmp")), readFile(path("tree/c-gray.bmp")));
}

TEST_F(BatchModes, AResultOfTheOtherFormIsNotUpToDate) {
    const std::string source = put("tree/c.bmp", colour24(6, 4, 430));
    const std::string gray = put("tree/g.bmp", compactGray(6, 4, 431));
    // The first run writes c-gray.bmp and skips g.bmp, which is compact gray already.
    ASSERT_EQ(runBatch({path("tree")}).status, 0);
    // Kept to show that the refusal below leaves this file as it is.
    const Bytes compact = readFile(path("tree/c-gray.bmp"));
    // -e writes NAME-gray.bmp too: the compact result newer than its source is not its.
    const RunResult expanded = runBatch({"-e", path("tree")});
    EXPECT_EQ(expanded.err, source + ": " + text::badFormat + " (uncompressed 24-bit: --view converts it)\n");
    // One converted, g.bmp expanded, and one failed, c.bmp refused; nothing is skipped.
    EXPECT_EQ(summaryOf(expanded.out), summary(1, 0, 1));
    EXPECT_EQ(readFile(path("tree/c-gray.bmp")), compact);  // a refusal leaves it
    EXPECT_EQ(readFile(path("tree/g-gray.bmp")), *reference(gray, expand));
    // --view with -s -gray replaces the compact result by the viewable one, once; the
    // expansion of the compact source is its viewable form already.
    EXPECT_EQ(summaryOf(runBatch({"--view", "-s", "-gray", path("tree")}).out), summary(1, 1, 0));
    // c-gray.bmp now holds c.bmp's viewable form.
    EXPECT_EQ(readFile(path("tree/c-gray.bmp")), *reference(source, view));
    // A second identical run finds both results up to date: 0, 2 and 0.
    EXPECT_EQ(summaryOf(runBatch({"--view", "-s", "-gray", path("tree")}).out), summary(0, 2, 0));
}

TEST_F(BatchModes, ViewInPlaceExpandsCompactGrayAndIsStable) {
    const std::string colour = put("tree/c.bmp", colour24(7, 3, 440));
    const std::string gray = put("tree/g.bmp", compactGray(7, 3, 441));
    const std::string rle = put("tree/r.bmp", rle8(4, randomPalette(442), 443));
    // The references are taken before the run, which replaces the sources themselves.
    const Bytes wantColour = *reference(colour, viewAnyBmp);
    const Bytes wantGray = *reference(gray, viewAnyBmp);
    const Bytes wantRle = *reference(rle, viewAnyBmp);
    // All three are replaced, the RLE8 one only because --any-bmp is given.
    EXPECT_EQ(summaryOf(runBatch({"--view", "--any-bmp", "-i", path("tree")}).out), summary(3, 0, 0));
    EXPECT_EQ(readFile(colour), wantColour);
    EXPECT_EQ(readFile(gray), wantGray);
    EXPECT_EQ(readFile(rle), wantRle);
    // Again: the viewable form of a viewable result is itself.
    EXPECT_EQ(summaryOf(runBatch({"--view", "-i", path("tree")}).out), summary(3, 0, 0));
    // Without --any-bmp the second run still converts all three: each file is now a viewable
    // result rather than an RLE8 source.
    EXPECT_EQ(readFile(colour), wantColour);
    EXPECT_EQ(readFile(rle), wantRle);
    // Replacing in place leaves no file beside the three.
    EXPECT_EQ(filesBelow(path("tree")), (std::vector<std::string>{"c.bmp", "g.bmp", "r.bmp"}));
}

TEST_F(Batch, UnreadableSourcesFailAsInTheTool) {
#ifndef TOVRIN_BATCH_TEST_POSIX
    GTEST_SKIP() << "needs symbolic links and permission bits";
#else
    // A link to nothing cannot be opened, even by root; a file without read
    // permission is the same for anyone else.
    put("ok.bmp", colour24(3, 3, 30));
    // A link to a name that does not exist.
    ASSERT_EQ(symlink("nowhere.bmp", path("dangling.bmp").c_str()), 0);
    const std::string locked = put("locked.bmp", colour24(3, 3, 31));
    fs::permissions(locked, fs::perms::none);
    const bool lockHolds = !std::ifstream(locked).is_open();  // root reads anything

    // tovrin's own message for the dangling link is the text the batch must print for it.
    const Batch::ToolResult dangling = tool(path("dangling.bmp"), false);
    ASSERT_EQ(dangling.message, text::cannotOpen);
    // tool() removed reference.bmp and then failed, so the folder holds only ok.bmp, dangling.bmp
    // and locked.bmp.
    const RunResult run = runBatch({dir.path().string()});
    // dangling.bmp sorts before locked.bmp, so its line comes first.
    std::string lines = path("dangling.bmp") + ": " + text::cannotOpen + "\n";
    if (lockHolds) lines += locked + ": " + text::cannotOpen + "\n";
    EXPECT_EQ(run.err, lines);
    // With the lock holding, ok.bmp converts and the other two fail: 1, 0, 2; as root locked.bmp
    // converts too: 2, 0, 1.
    EXPECT_EQ(summaryOf(run.out), summary(lockHolds ? 1 : 2, 0, lockHolds ? 2 : 1));
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fs::exists(path("dangling-gray.bmp")));
#endif
}

TEST_F(Batch, ADestinationThatCannotBeMadeFailsAsInTheTool) {
    // Root writes into read-only folders, so the destinations are made
    // impossible another way: a folder below a regular file, and a folder
    // standing where the result would go.
    const std::string good = put("in/good.bmp", colour24(5, 5, 40));
    // Two bytes, far too short to be a bitmap.
    const std::string bad = put("in/bad.bmp", Bytes{'B', 'M'});
    put("blocker", Bytes{'x'});
    // A folder path below the regular file "blocker", which can never be made.
    const std::string underFile = path("blocker") + "/out";

    ASSERT_EQ(runTool({good, underFile + "/good-gray.bmp"}).out, line(text::cannotCreate));
    const RunResult intoFile = runBatch({"-o", underFile, path("in")});
    // bad.bmp's line comes first: lines go in path order, though bad.bmp fails at reading and
    // good.bmp only at creating its result.
    EXPECT_EQ(intoFile.err,
              bad + ": " + text::badFormat + " (cut short: 2 of 18 bytes)\n" + good + ": " + text::cannotCreate + "\n");
    EXPECT_EQ(summaryOf(intoFile.out), summary(0, 0, 2));
    EXPECT_EQ(intoFile.status, 1);

    // A folder now stands at good.bmp's result name.
    fs::create_directories(path("in/good-gray.bmp"));
    ASSERT_EQ(runTool({good, path("in/good-gray.bmp")}).out, line(text::cannotCreate));
    const RunResult ontoFolder = runBatch({"-f", good});
    EXPECT_EQ(ontoFolder.err, good + ": " + text::cannotCreate + "\n");
    EXPECT_EQ(ontoFolder.status, 1);
    // The failed replacement leaves the folder in place and no temporary file beside it.
    EXPECT_TRUE(fs::is_directory(path("in/good-gray.bmp")));
    EXPECT_FALSE(holdsTemporaryFile(path("in")));
}

struct StatusRow {
    const char* name;
    std::vector<std::string> arguments;  // "@" stands for the test's folder
    int status;
    std::string out;  // expected start of standard output
    std::string err;  // expected start of standard error
};

TEST_F(Batch, ExitStatusesAndCommandLine) {
    put("tree/a.bmp", colour24(4, 4, 50));
    put("tree/b.bmp", palette8(4, 4, 51));
    put("broken/a.bmp", colour24(4, 4, 52));
    put("broken/b.bmp", Bytes{'B', 'M', 0});
    put("results/a-gray.bmp", compactGray(4, 4, 53));
    put("other/readme.txt", Bytes{'h', 'i'});
    fs::create_directories(path("empty"));
    // The two lines every usage error ends with.
    const std::string hint = "Usage: tovrin-batch [OPTION]... PATH...\nTry 'tovrin-batch --help' for more information.\n";
    // out and err are prefixes of the streams; "-fqj2" is -f, -q and -j 2 in one cluster, and
    // "--forc" and "--qui" are accepted as abbreviations.
    const StatusRow rows[] = {
        {"all converted", {"@/tree"}, 0, summary(2, 0, 0), ""},
        {"some failed", {"@/broken"}, 1, summary(1, 0, 1), "@/broken/b.bmp: " + text::badFormat},
        {"quiet keeps failures", {"-q", "@/broken"}, 1, "", "@/broken/b.bmp: " + text::badFormat},
        {"a missing file", {"@/missing.bmp"}, 1, summary(0, 0, 1), "@/missing.bmp: " + text::cannotOpen},
        {"an empty folder", {"@/empty"}, 2, "", "tovrin-batch: no bitmap found\n"},
        {"only earlier results", {"@/results"}, 2, "", "tovrin-batch: no bitmap found\n"},
        {"no .bmp name", {"@/other"}, 2, "", "tovrin-batch: no bitmap found\n"},
        {"no operand", {}, 2, "", "tovrin-batch: missing file or folder operand\n" + hint},
        {"unknown long option", {"--colour", "@/tree"}, 2, "", "tovrin-batch: unrecognized option '--colour'\n" + hint},
        {"unknown short option", {"-x", "@/tree"}, 2, "", "tovrin-batch: invalid option -- 'x'\n" + hint},
        {"missing value", {"@/tree", "-j"}, 2, "", "tovrin-batch: option requires an argument -- 'j'\n" + hint},
        {"no jobs", {"--jobs=0", "@/tree"}, 2, "", "tovrin-batch: invalid number of jobs '0' (1 to 1024)\n" + hint},
        {"in place and output", {"--in-place", "-o", "@/x", "@/tree"}, 2, "", "tovrin-batch: --in-place and --output"},
        {"empty suffix beside the sources", {"-s", "", "@/tree"}, 2, "", "tovrin-batch: an empty suffix"},
        {"view and expand", {"--view", "-e", "@/tree"}, 2, "", "tovrin-batch: --view and --expand exclude each other\n"},
        {"expand and any kind", {"-e", "--any", "@/tree"}, 2, "",
         "tovrin-batch: --expand and --any-bmp exclude each other (--view --any-bmp reads every kind)\n"},
        {"view in place with a suffix", {"--view", "-i", "-s", "-v", "@/tree"}, 2, "",
         "tovrin-batch: --in-place and --suffix"},
        {"--v is --view or --version", {"--v", "@/tree"}, 2, "", "tovrin-batch: option '--v' is ambiguous\n"},
        {"help", {"--help", "--bogus"}, 0, "Usage: tovrin-batch [OPTION]... PATH...\n", ""},
        {"short help", {"-h", "--bogus"}, 0, "Usage: tovrin-batch [OPTION]... PATH...\n", ""},
        {"short help in a cluster", {"-qh", "-j0"}, 0, "Usage: tovrin-batch [OPTION]... PATH...\n", ""},
        {"version", {"--version"}, 0, "tovrin-batch (tovrin) " TOVRIN_EXPECTED_VERSION "\n", ""},
        {"abbreviated option", {"--forc", "--qui", "@/tree"}, 0, "", ""},
        {"options after the paths, clustered", {"@/tree", "-fqj2"}, 0, "", ""},
        {"an operand after --", {"-q", "--", "@/tree"}, 0, "", ""},
    };
    const std::string at = dir.path().string();
    // Every '@' becomes the test folder.
    const auto expand = [&](std::string text) {
        for (std::size_t found; (found = text.find('@')) != std::string::npos;) text.replace(found, 1, at);
#ifdef _WIN32
        std::replace(text.begin(), text.end(), '/', '\\');  // as the walk joins names
#endif
        return text;
    };
    for (const StatusRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments;
        for (const std::string& argument : row.arguments) arguments.push_back(expand(argument));
        const RunResult run = runBatch(arguments);
        EXPECT_EQ(run.status, row.status);
        // Only the start of each stream is compared, the whole stream shown when it differs.
        EXPECT_EQ(run.out.substr(0, row.out.size()), row.out) << run.out;
        // err is expanded too, as its lines name paths below the test folder.
        EXPECT_EQ(run.err.substr(0, expand(row.err).size()), expand(row.err)) << run.err;
        // An empty prefix matches anything, so an empty expected err is checked as a whole.
        if (row.err.empty()) {
            EXPECT_EQ(run.err, "");
        }
        // Status 2 comes with nothing on standard output, not even a summary.
        if (row.status == 2) {
            EXPECT_EQ(run.out, "");
        }
    }
}

TEST_F(Batch, ASecondRunSkipsAndForceRedoes) {
    std::map<std::string, Bytes> sources;
    for (int i = 0; i < 12; ++i) {
        // Twelve sources spread over d0, d1 and d2: odd ones 24-bit colour, even ones 8-bit
        // palette.
        const std::string name = "tree/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bmp";
        // Only the keys matter: the sorted, distinct source paths.
        sources[put(name, i % 2 ? colour24(9, 4, 60 + i) : palette8(9, 4, 60 + i))] = {};
    }
    const std::string tree = path("tree");
    const RunResult first = runBatch({tree});
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(summaryOf(first.out), summary(12, 0, 0));
    // The result times, so the second run can be shown to write nothing.
    std::map<fs::path, fs::file_time_type> written;
    for (const auto& [source, unused] : sources) {
        const fs::path result = fs::path(source).replace_filename(fs::path(source).stem().string() + "-gray.bmp");
        written[result] = fs::last_write_time(result);
    }

    const RunResult second = runBatch({tree});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(summaryOf(second.out), summary(0, 12, 0));
    for (const auto& [result, time] : written) EXPECT_EQ(fs::last_write_time(result), time) << result;

    // A result older than its source is made again, and only it.
    const fs::path changed = sources.begin()->first;
    const fs::path changedResult = fs::path(changed).replace_filename(changed.stem().string() + "-gray.bmp");
    const auto sourceTime = fs::last_write_time(changed);
    // The result is set ten seconds before its source, which makes it out of date.
    fs::last_write_time(changedResult, sourceTime - std::chrono::seconds(10));
    const RunResult third = runBatch({tree});
    EXPECT_EQ(summaryOf(third.out), summary(1, 11, 0));
    EXPECT_GE(fs::last_write_time(changedResult), sourceTime);

    const RunResult forced = runBatch({"--force", tree});
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(summaryOf(forced.out), summary(12, 0, 0));
    for (const auto& [source, unused] : sources) {
        const fs::path result = fs::path(source).replace_filename(fs::path(source).stem().string() + "-gray.bmp");
        // value_or turns a tovrin failure into a mismatch rather than an exception.
        EXPECT_EQ(readFile(result), tool(source, false).bytes.value_or(Bytes{})) << result;
    }
    EXPECT_FALSE(holdsTemporaryFile(tree));
}

TEST_F(Batch, InPlaceReplacesEachSourceAndKeepsItsMode) {
    const Bytes colour = colour24(33, 5, 70);
    const Bytes palette = palette8(6, 6, 71);
    const std::string a = put("tree/a.bmp", colour);
    const std::string b = put("tree/sub/b.bmp", palette);
    // Owner read and write plus group read, checked again after the run.
    fs::permissions(a, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Taken before the run, which replaces the sources.
    const Bytes expectedA = *tool(a, false).bytes;
    const Bytes expectedB = *tool(b, false).bytes;
    const RunResult run = runBatch({"--in-place", path("tree")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(summaryOf(run.out), summary(2, 0, 0));
    EXPECT_EQ(readFile(a), expectedA);
    EXPECT_EQ(readFile(b), expectedB);
    // Nothing but the two replaced sources remains.
    EXPECT_EQ(filesBelow(path("tree")), (std::vector<std::string>{"a.bmp", "sub/b.bmp"}));
#ifdef TOVRIN_BATCH_TEST_POSIX
    EXPECT_EQ(fs::status(a).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
}

TEST_F(Batch, AFailedWriteKeepsTheOriginalAndLeavesNoPartialResult) {
    if (!canLimitFileSize()) {
        GTEST_SKIP() << "resource limits are not available here";
    }
    // The limit lets the short message lines through but not a whole result.
    const Bytes colour = colour24(100, 100, 80);
    const std::string source = put("tree/big.bmp", colour);
    const std::string small = put("tree/small.bmp", colour24(4, 4, 81));
    // The big result needs 54 + 4 + 100 rows of 100 bytes = 10,058 bytes, over the 4,000 limit;
    // the small one's 74 bytes fit.
    const ProcessLimits limit = fileSizeLimit(4000);

    // The small file is converted in place and the big one fails at writing.
    const RunResult inPlace = runBatch({"-i", path("tree")}, limit);
    EXPECT_EQ(inPlace.status, 1);
    EXPECT_EQ(inPlace.err, source + ": " + text::cannotWrite + "\n");
    EXPECT_EQ(summaryOf(inPlace.out), summary(1, 0, 1));
    // The big source is untouched.
    EXPECT_EQ(readFile(source), colour);
    EXPECT_EQ(filesBelow(path("tree")), (std::vector<std::string>{"big.bmp", "small.bmp"}));

    // A second run over the big source alone, writing beside it: its result fails too and leaves
    // no file.
    const RunResult beside = runBatch({source}, limit);
    EXPECT_EQ(beside.err, source + ": " + text::cannotWrite + "\n");
    EXPECT_EQ(beside.status, 1);
    EXPECT_EQ(filesBelow(path("tree")), (std::vector<std::string>{"big.bmp", "small.bmp"}));
    EXPECT_EQ(readFile(small).size(), 58u + 4 * 4);  // converted in place by the first run
}

TEST_F(Batch, OutputMirrorsTheTreeAndTheWalkKeepsToItsLimits) {
    put("src/top.BMP", colour24(3, 3, 90));
    put("src/a/one.bmp", colour24(3, 3, 91));
    put("src/a/b/two.bmp", palette8(3, 3, 92));
    put("src/a/b/two-gray.bmp", compactGray(40, 40, 93));  // an earlier result: never a source
    put("src/a/notes.txt", Bytes{'x'});
    put("single.dib", colour24(2, 2, 94));  // named explicitly: converted whatever its name

    // Results go below out with the suffix "_g"; both a folder and a single file are given.
    const RunResult run = runBatch({"-o", path("out"), "-s", "_g", path("src"), path("single.dib")});
    EXPECT_EQ(run.status, 0);
    // Under another suffix its name makes it a source, but a compact gray
    // bitmap is skipped whatever its name.
    EXPECT_EQ(summaryOf(run.out), summary(4, 1, 0));
    // The folders of src are mirrored below out; single.dib, named on its own, lands at the top,
    // its result named with ".bmp".
    EXPECT_EQ(filesBelow(path("out")),
              (std::vector<std::string>{"a/b/two_g.bmp", "a/one_g.bmp", "single_g.bmp", "top_g.bmp"}));
    EXPECT_EQ(readFile(path("out/a/b/two_g.bmp")), *tool(path("src/a/b/two.bmp"), false).bytes);
    // src still holds its five planted files.
    EXPECT_EQ(filesBelow(path("src")).size(), 5u);  // nothing written beside the sources

    // With depth 1 only the files directly in src are walked, so top.BMP alone is converted.
    const RunResult shallow = runBatch({"--max-depth", "1", "-o", path("depth"), path("src")});
    EXPECT_EQ(filesBelow(path("depth")), (std::vector<std::string>{"top-gray.bmp"}));
    EXPECT_EQ(shallow.status, 0);
    // A depth of 0 is a usage error, status 2.
    EXPECT_EQ(runBatch({"--max-depth=0", path("src")}).status, 2);

#ifdef TOVRIN_BATCH_TEST_POSIX
    // A linked folder is walked only with -L, and a link back up ends there.
    fs::create_directory_symlink(path("src/a"), path("src/linked"));
    // A link in src/a that points back at src itself.
    fs::create_directory_symlink(path("src"), path("src/a/loop"));
    // Unfollowed, linked is left out, and two-gray.bmp, an earlier result under the default
    // suffix, gives nothing, so three results come out.
    const RunResult unfollowed = runBatch({"-o", path("plain"), path("src")});
    EXPECT_EQ(filesBelow(path("plain")), (std::vector<std::string>{"a/b/two-gray.bmp", "a/one-gray.bmp", "top-gray.bmp"}));
    // Followed, linked is walked like a, while loop, reached through a and through linked, leads
    // back to src and adds nothing.
    const RunResult followed = runBatch({"-L", "-o", path("followed"), path("src")});
    EXPECT_EQ(followed.status, 0);
    EXPECT_EQ(filesBelow(path("followed")),
              (std::vector<std::string>{"a/b/two-gray.bmp", "a/one-gray.bmp", "linked/b/two-gray.bmp",
                                        "linked/one-gray.bmp", "top-gray.bmp"}));
#endif
}

#ifdef TOVRIN_BATCH_TEST_POSIX

// Starts the batch tool with its output in files, without waiting.
pid_t startBatch(const std::vector<std::string>& arguments, const std::string& outPath) {
    // The command, the program's path first, is built before the fork; argv points into its
    // strings, which live until the function returns.
    std::vector<std::string> command = programCommand(TOVRIN_BATCH_EXE, arguments);
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    // In the child both standard output and standard error go to the one file; _exit keeps the
    // child from running the parent's exit handlers, and 120 or 123 mark a failed redirection or
    // exec.
    if (child == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) _exit(120);
        execv(argv[0], argv.data());
        _exit(123);
    }
    return child;
}

struct SignalRow {
    int signal;
    // The exit status expected after the signal, 128 plus its number: 130 for SIGINT, 143 for
    // SIGTERM.
    int status;
};

TEST_F(Batch, AStoppedRunLeavesNoTemporaryFileAndTheNextOneCompletes) {
    // Enough files that the run is still going when the first result
    // appears; the run is then frozen, so the signal comes mid-tree however
    // busy the machine is.
    constexpr int files = 3000;
    std::vector<std::string> sources;
    for (int i = 0; i < files; ++i) {
        char name[64];
        // Twenty folders d00 to d19; zero padding makes name order follow i.
        std::snprintf(name, sizeof name, "tree/d%02d/f%04d.bmp", i % 20, i);
        sources.push_back(put(name, colour24(48, 40, 100 + i)));
    }
    // A result beside the sources, which no run here may write, since every run uses -o.
    const fs::path first = path("tree/d00/f0000-gray.bmp");
    for (const SignalRow row : {SignalRow{SIGINT, 130}, SignalRow{SIGTERM, 143}}) {
        SCOPED_TRACE(row.signal);
        // Each signal starts from an empty output folder.
        fs::remove_all(path("out"));
        const pid_t child = startBatch({"-j", "2", "-o", path("out"), path("tree")}, path("log"));
        const fs::path firstOut = path("out/d00/f0000-gray.bmp");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls every 200 microseconds, for at most a minute, until the first result appears.
        while (!fs::exists(firstOut) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // While the process is frozen the results are counted, and the signal stays pending until
        // SIGCONT lets the process handle it.
        kill(child, SIGSTOP);
        const std::size_t doneBefore = filesBelow(path("out")).size();
        kill(child, row.signal);
        kill(child, SIGCONT);
        int waitStatus = 0;
        ASSERT_EQ(waitpid(child, &waitStatus, 0), child);
        // The process must exit with a status of its own rather than be ended by the signal.
        ASSERT_TRUE(WIFEXITED(waitStatus));
        // Fewer results than sources before the signal shows it came mid-tree.
        ASSERT_LT(doneBefore, static_cast<std::size_t>(files)) << "the run ended before the signal";
        EXPECT_EQ(WEXITSTATUS(waitStatus), row.status);
        EXPECT_FALSE(holdsTemporaryFile(path("out")));
        const std::size_t done = filesBelow(path("out")).size();
        EXPECT_LT(done, static_cast<std::size_t>(files));
        // The summary says so, and counts every file left for the next run.
        std::ifstream log(path("log"));
        const std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        // For example 3000 sources and 41 results give ", interrupted: 2959 not reached".
        EXPECT_NE(said.find(", interrupted: " + std::to_string(files - done) + " not reached\n"), std::string::npos)
            << said;

        const RunResult resumed = runBatch({"-o", path("out"), path("tree")});
        EXPECT_EQ(resumed.status, 0);
        // The resumed run makes the missing results and skips each one the stopped run finished.
        EXPECT_EQ(summaryOf(resumed.out), summary(files - static_cast<int>(done), static_cast<int>(done), 0));
        EXPECT_FALSE(holdsTemporaryFile(path("out")));
    }
    // Every result whole and right, whichever run made it.
    for (int i = 0; i < files; i += 7) {
        const fs::path source = sources[i];
        const fs::path result = path("out") / source.parent_path().filename() / (source.stem().string() + "-gray.bmp");
        EXPECT_EQ(readFile(result), expectedFromColour(readFile(source))) << result;
    }
    EXPECT_FALSE(fs::exists(first));
}

#endif

// Attacks on a tree that others may write, and failures of the environment:
// each row plants its tree, runs tovrin-batch, and checks what the run said
// and what the tree holds afterwards. "@" in arguments and lines stands for
// the test's folder.
#ifdef TOVRIN_BATCH_TEST_POSIX

struct Tree {
    fs::path root;
    int heldLock = -1;  // a temporary file a "live run" holds

    // The path of `name` below the row's root, as a string.
    std::string at(const std::string& name) const { return (root / utf8(name)).string(); }
    std::string put(const std::string& name, const Bytes& bytes) const {
        const fs::path file = root / utf8(name);
        fs::create_directories(file.parent_path());
        writeFile(file, bytes);
        return file.string();
    }
    // A failed ASSERT here ends only this member, and the row goes on.
    void link(const std::string& target, const std::string& name) const {
        fs::create_directories(fs::path(at(name)).parent_path());
        ASSERT_EQ(symlink(target.c_str(), at(name).c_str()), 0) << name;
    }
    // lstat describes a link itself, not its target, so a link left in place shows as one.
    struct stat facts(const std::string& name) const {
        struct stat facts {};
        EXPECT_EQ(lstat(at(name).c_str(), &facts), 0) << name;
        return facts;
    }
    // Older than anything written after it: results made later are newer.
    void age(const std::string& name) const { fs::last_write_time(at(name), fs::last_write_time(at(name)) - std::chrono::hours(1)); }
};

struct Attack {
    const char* name;
    std::function<void(Tree&)> plant;
    std::vector<std::string> arguments;
    ProcessLimits limits;
    int status;
    std::vector<std::string> errLines;  // in order; "" for none
    std::string out;                    // the start of standard output
    std::function<void(Tree&)> check;
};

// Two sources of different sizes, 7 x 5 and 5 x 7, so a result made from the wrong one cannot
// match.
const Bytes colourSource = colour24(7, 5, 300);
const Bytes otherSource = colour24(5, 7, 301);

// Limits with one switch on.
ProcessLimits limitsWith(bool ProcessLimits::*flag) {
    ProcessLimits limits;
    limits.*flag = true;
    return limits;
}

ProcessLimits asNobody() { return limitsWith(&ProcessLimits::asNobody); }
ProcessLimits outputsClosed() { return limitsWith(&ProcessLimits::outputsClosed); }
ProcessLimits readerGone() { return limitsWith(&ProcessLimits::outputReaderGone); }
ProcessLimits errorReaderGone() { return limitsWith(&ProcessLimits::errorReaderGone); }

// Runs a table of planted trees, each checked against its own expected output and tree.
class BatchAttack : public Batch {
protected:
    // Each row gets a fresh folder row0, row1 and so on; it is planted, run with its arguments and
    // limits, and checked against the expected status, error lines, output start and tree.
    void run(const std::vector<Attack>& attacks) {
        int index = 0;
        for (const Attack& attack : attacks) {
            SCOPED_TRACE(attack.name);
            Tree tree{dir.path() / ("row" + std::to_string(index++))};
            fs::create_directories(tree.root);
            attack.plant(tree);
            const std::string at = tree.root.string();
            const auto expand = [&](std::string text) {
                // Here '@' stands for the row's own root, not the test folder.
                for (std::size_t found; (found = text.find('@')) != std::string::npos;) text.replace(found, 1, at);
                return text;
            };
            std::vector<std::string> arguments;
            for (const std::string& argument : attack.arguments) arguments.push_back(expand(argument));
            const RunResult result = runBatch(arguments, attack.limits);
            EXPECT_EQ(result.status, attack.status) << result.out << result.err;
            std::string lines;
            // Each expected line gets its "\n"; no lines means standard error must be empty.
            for (const std::string& line : attack.errLines) lines += expand(line) + "\n";
            EXPECT_EQ(result.err, lines);
            EXPECT_EQ(result.out.substr(0, attack.out.size()), attack.out) << result.out;
            attack.check(tree);
            // The lock is released only after the check, so the live temporary stayed locked for
            // the whole run.
            if (tree.heldLock >= 0) close(tree.heldLock);
            // Only "tree" is searched: a held temporary in another folder is meant to stay.
            EXPECT_FALSE(holdsTemporaryFile(tree.root / "tree")) << filesBelow(tree.root).size();
        }
    }
};

// The gray result tovrin writes for `source`.
Bytes grayOf(const Bytes& source) { return expectedFromColour(source); }

TEST_F(BatchAttack, AttacksOnTheTreeFailAndLeaveItWhole) {
    const std::vector<Attack> attacks = {
        {"in place, a link out of the tree is reported and left as it is",
         [](Tree& t) {
             t.put("outside/x.bmp", colourSource);
             // Relative to tree, the link reaches outside/x.bmp.
             t.link("../outside/x.bmp", "tree/l.bmp");
             t.put("tree/a.bmp", colourSource);
         },
         {"-i", "@/tree"}, {}, 1, {"@/tree/l.bmp: Error: Symbolic link left as it is"}, summary(1, 0, 1),
         [](Tree& t) {
             EXPECT_EQ(readFile(t.at("outside/x.bmp")), colourSource);
             // Still a link, not a file written over it.
             EXPECT_TRUE(S_ISLNK(t.facts("tree/l.bmp").st_mode));
             EXPECT_EQ(readFile(t.at("tree/a.bmp")), grayOf(colourSource));
         }},
        {"in place, a link named on the command line is left too",
         [](Tree& t) {
             t.put("outside/x.bmp", colourSource);
             t.link("../outside/x.bmp", "tree/l.bmp");
         },
         {"-i", "@/tree/l.bmp"}, {}, 1, {"@/tree/l.bmp: Error: Symbolic link left as it is"}, summary(0, 0, 1),
         [](Tree& t) { EXPECT_EQ(readFile(t.at("outside/x.bmp")), colourSource); }},
        {"without -L a link to a folder out of the tree is not entered",
         [](Tree& t) {
             t.put("outside/x.bmp", colourSource);
             t.link("../outside", "tree/away");
             t.put("tree/a.bmp", colourSource);
         },
         {"-i", "@/tree"}, {}, 0, {}, summary(1, 0, 0),
         [](Tree& t) { EXPECT_EQ(readFile(t.at("outside/x.bmp")), colourSource); }},
        {"a pipe named as a source fails at once",
         [](Tree& t) {
             fs::create_directories(t.root / "tree");
             // A FIFO with no writer, which a plain open for reading would wait on.
             ASSERT_EQ(mkfifo(t.at("tree/p.bmp").c_str(), 0600), 0);
         },
         {"@/tree/p.bmp"}, {}, 1, {"@/tree/p.bmp: " + text::cannotOpen}, summary(0, 0, 1), [](Tree&) {}},
        {"a pipe and a device found by the walk are failure lines, never a hang",
         [](Tree& t) {
             t.put("tree/a.bmp", colourSource);
             ASSERT_EQ(mkfifo(t.at("tree/p.bmp").c_str(), 0600), 0);
             // A link to /dev/zero, whose reads never end.
             t.link("/dev/zero", "tree/z.bmp");
         },
         {"@/tree"}, {}, 1, {"@/tree/p.bmp: " + text::cannotOpen, "@/tree/z.bmp: " + text::cannotOpen},
         summary(1, 0, 2), [](Tree& t) { EXPECT_EQ(readFile(t.at("tree/a-gray.bmp")), grayOf(colourSource)); }},
        {"a device behind a source's name fails",
         [](Tree& t) { t.link("/dev/zero", "tree/z.bmp"); },
         {"@/tree/z.bmp"}, {}, 1, {"@/tree/z.bmp: " + text::cannotOpen}, summary(0, 0, 1),
         [](Tree& t) { EXPECT_FALSE(fs::exists(t.at("tree/z-gray.bmp"))); }},
        {"a killed run's temporary file is removed, a live run's kept",
         [](Tree& t) {
             t.put("tree/a.bmp", colourSource);
             // An unlocked temporary of the tool's naming form, as a killed run leaves it.
             t.put("tree/.tovrin-AAAAAAAAAAAA.tmp", Bytes{1, 2, 3});
             t.put("live/.tovrin-BBBBBBBBBBBB.tmp", Bytes{4, 5, 6});
             t.put("live/b.bmp", colourSource);
             // O_CLOEXEC keeps the descriptor from passing into the batch process, so the lock
             // stays with this test alone.
             t.heldLock = open(t.at("live/.tovrin-BBBBBBBBBBBB.tmp").c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_EQ(flock(t.heldLock, LOCK_EX), 0);
         },
         {"@/tree", "@/live"}, {}, 0, {}, summary(2, 0, 0),
         [](Tree& t) {
             EXPECT_FALSE(fs::exists(t.at("tree/.tovrin-AAAAAAAAAAAA.tmp")));
             EXPECT_EQ(readFile(t.at("live/.tovrin-BBBBBBBBBBBB.tmp")), (Bytes{4, 5, 6}));
         }},
        {"links planted at temporary names are never written through",
         [](Tree& t) {
             t.put("tree/a.bmp", colourSource);
             const std::string secret = t.put("outside/secret", Bytes{7, 7, 7});
             // Mode 0600, checked again afterwards together with the contents.
             ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
             // The names an earlier version made, and names of the present form.
             for (const char* name : {".tovrin-batch.1.0.0.tmp", ".tovrin-batch.2.0.0.tmp", ".tovrin-AAAAAAAAAAAA.tmp",
                                      ".tovrin-zzzzzzzzzzzz.tmp"}) {
                 // Each link points at the secret file.
                 t.link(secret, std::string("tree/") + name);
             }
         },
         {"@/tree"}, {}, 0, {}, summary(1, 0, 0),
         [](Tree& t) {
             EXPECT_EQ(readFile(t.at("outside/secret")), (Bytes{7, 7, 7}));
             EXPECT_EQ(t.facts("outside/secret").st_mode & 0777, 0600u);
             EXPECT_EQ(readFile(t.at("tree/a-gray.bmp")), grayOf(colourSource));
         }},
        {"in place, a file is replaced once however many names reach it",
         [](Tree& t) {
             t.put("tree/a.bmp", colourSource);
             // b.bmp is a second name of a.bmp's file; the operands reach it five times, a and b
             // by each walk plus a.bmp once, so one conversion and four skips.
             ASSERT_EQ(link(t.at("tree/a.bmp").c_str(), t.at("tree/b.bmp").c_str()), 0);
         },
         {"-i", "@/tree", "@/tree/a.bmp", "@/tree"}, {}, 0, {}, summary(1, 4, 0),
         [](Tree& t) { EXPECT_EQ(readFile(t.at("tree/a.bmp")), grayOf(colourSource)); }},
        {"in place, a compact gray bitmap is never a source: a stopped run resumes safely",
         [](Tree& t) {
             // done.bmp is already the compact gray form; left.bmp is still a colour source.
             t.put("tree/done.bmp", grayOf(colourSource));
             t.put("tree/left.bmp", otherSource);
         },
         {"-i", "@/tree"}, {}, 0, {}, summary(1, 1, 0),
         [](Tree& t) {
             EXPECT_EQ(readFile(t.at("tree/done.bmp")), grayOf(colourSource));
             EXPECT_EQ(readFile(t.at("tree/left.bmp")), grayOf(otherSource));
         }},
        {"a compact gray bitmap named on the command line is skipped, even forced",
         [](Tree& t) { t.put("tree/gray.bmp", grayOf(colourSource)); },
         {"-f", "@/tree/gray.bmp"}, {}, 0, {}, summary(0, 1, 0),
         [](Tree& t) { EXPECT_FALSE(fs::exists(t.at("tree/gray-gray.bmp"))); }},
        {"two sources with one result: the later one fails",
         [](Tree& t) {
             // Both map to x-gray.bmp; "x.Bmp" sorts first, 'B' before 'b', so it is converted and
             // x.bmp fails.
             t.put("tree/x.Bmp", colourSource);
             t.put("tree/x.bmp", otherSource);
         },
         {"@/tree"}, {}, 1, {"@/tree/x.bmp: Error: Clash: @/tree/x-gray.bmp is the result of another source too"},
         summary(1, 0, 1), [](Tree& t) { EXPECT_EQ(readFile(t.at("tree/x-gray.bmp")), grayOf(colourSource)); }},
        {"two arguments with one result below -o",
         [](Tree& t) {
             // The same result name from two folders; d1/x.bmp, the first, is converted.
             t.put("d1/x.bmp", colourSource);
             t.put("d2/x.bmp", otherSource);
         },
         {"-o", "@/tree", "@/d1/x.bmp", "@/d2/x.bmp"}, {}, 1,
         {"@/d2/x.bmp: Error: Clash: @/tree/x-gray.bmp is the result of another source too"}, summary(1, 0, 1),
         [](Tree& t) { EXPECT_EQ(readFile(t.at("tree/x-gray.bmp")), grayOf(colourSource)); }},
        {"results that would land on the sources fail and leave them",
         [](Tree& t) {
             // With an empty suffix and the tree itself as output, each result name is its
             // source's own name.
             t.put("tree/a.bmp", colourSource);
             t.put("tree/sub/b.bmp", otherSource);
         },
         {"-s", "", "-o", "@/tree", "@/tree"}, {}, 1,
         {"@/tree/a.bmp: Error: Clash: the result would replace the source itself",
          "@/tree/sub/b.bmp: Error: Clash: the result would replace the source itself"},
         summary(0, 0, 2),
         [](Tree& t) {
             EXPECT_EQ(readFile(t.at("tree/a.bmp")), colourSource);
             EXPECT_EQ(readFile(t.at("tree/sub/b.bmp")), otherSource);
         }},
        {"empty, cut-short and mismatched results newer than their sources are made again",
         [](Tree& t) {
             // Each source is aged an hour, so every result written below is newer than it.
             for (const char* name : {"empty", "cut", "other", "whole"}) {
                 t.put(std::string("tree/") + name + ".bmp", colourSource);
                 t.age(std::string("tree/") + name + ".bmp");
             }
             t.put("tree/empty-gray.bmp", Bytes{});
             Bytes cut = grayOf(colourSource);
             // Three bytes short of the whole result.
             cut.resize(cut.size() - 3);
             t.put("tree/cut-gray.bmp", cut);
             t.put("tree/other-gray.bmp", grayOf(otherSource));
             // Only this result is whole and right, so it alone is skipped: 3, 1 and 0.
             t.put("tree/whole-gray.bmp", grayOf(colourSource));
         },
         {"@/tree"}, {}, 0, {}, summary(3, 1, 0),
         [](Tree& t) {
             for (const char* name : {"empty", "cut", "other", "whole"}) {
                 EXPECT_EQ(readFile(t.at(std::string("tree/") + name + "-gray.bmp")), grayOf(colourSource)) << name;
             }
         }},
        {"a line break in a name cannot forge a line",
         [](Tree& t) { t.put("tree/bad\nforged.bmp: fine.bmp", Bytes{'B', 'M'}); },
         {"@/tree"}, {}, 1, {"@/tree/bad\\x0aforged.bmp: fine.bmp: " + text::badFormat + " (cut short: 2 of 18 bytes)"},
         summary(0, 0, 1),
         [](Tree&) {}},
        {"with standard output and error closed, no line lands in a result",
         [](Tree& t) {
             // b.bmp still fails and sets status 1, while a.bmp's result holds the gray bytes
             // alone.
             t.put("tree/a.bmp", colourSource);
             t.put("tree/b.bmp", Bytes{'B', 'M'});
         },
         {"@/tree"}, outputsClosed(), 1, {}, "",
         [](Tree& t) { EXPECT_EQ(readFile(t.at("tree/a-gray.bmp")), grayOf(colourSource)); }},
        {"a reader of standard error that has gone costs only the failure lines",
         [](Tree& t) {
             // With standard error's reader gone the failure line is lost, but the summary and
             // status 1 remain.
             t.put("tree/a.bmp", colourSource);
             t.put("tree/b.bmp", Bytes{'B', 'M'});
             t.put("tree/c.bmp", otherSource);
         },
         {"@/tree"}, errorReaderGone(), 1, {}, summary(2, 0, 1),
         [](Tree& t) {
             EXPECT_EQ(readFile(t.at("tree/a-gray.bmp")), grayOf(colourSource));
             EXPECT_EQ(readFile(t.at("tree/c-gray.bmp")), grayOf(otherSource));
         }},
        {"a reader of the output that has gone costs only the summary",
         [](Tree& t) { t.put("tree/a.bmp", colourSource); },
         {"@/tree"}, readerGone(), 0, {}, "",
         [](Tree& t) { EXPECT_EQ(readFile(t.at("tree/a-gray.bmp")), grayOf(colourSource)); }},
    };
    run(attacks);
}

// Root runs on a tree the unprivileged user 65534 owns, and that user's own runs.
TEST_F(BatchAttack, AttacksOnARootRunFail) {
    if (!runningAsRoot()) {
        GTEST_SKIP() << "needs root, to plant files of two users";
    }
    // The row's tree folder is owned by user 65534.
    const auto nobodysTree = [](Tree& t) {
        fs::create_directories(t.root / "tree");
        ASSERT_EQ(chown(t.at("tree").c_str(), 65534, 65534), 0);
    };
    const std::vector<Attack> attacks = {
        {"a link to a root-only file: its result is root's alone",
         [&](Tree& t) {
             nobodysTree(t);
             const std::string secret = t.put("outside/secret.bmp", colourSource);
             ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
             // The link lives in that user's tree and points at a file only root may read.
             t.link("../outside/secret.bmp", "tree/s.bmp");
         },
         {"@/tree"}, {}, 0, {}, summary(1, 0, 0),
         [](Tree& t) {
             const struct stat result = t.facts("tree/s-gray.bmp");
             // The result is root's with mode 0600, so the tree's owner cannot read the secret's
             // gray form.
             EXPECT_EQ(result.st_uid, 0u);
             EXPECT_EQ(result.st_mode & 0777, 0600u);
             EXPECT_EQ(readFile(t.at("outside/secret.bmp")), colourSource);
         }},
        {"in place, the result keeps the owner, group and mode",
         [&](Tree& t) {
             nobodysTree(t);
             const std::string file = t.put("tree/a.bmp", colourSource);
             ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
             // Owner, group and mode 0640 must survive the replacement.
             ASSERT_EQ(chmod(file.c_str(), 0640), 0);
         },
         {"-i", "@/tree"}, {}, 0, {}, summary(1, 0, 0),
         [](Tree& t) {
             const struct stat result = t.facts("tree/a.bmp");
             EXPECT_EQ(result.st_uid, 65534u);
             EXPECT_EQ(result.st_gid, 65534u);
             EXPECT_EQ(result.st_mode & 07777, 0640u);
             EXPECT_EQ(readFile(t.at("tree/a.bmp")), grayOf(colourSource));
         }},
        {"in place, a file the user may not write is not replaced",
         [&](Tree& t) {
             nobodysTree(t);
             // put runs as root, so the file is root's in a folder the running user owns.
             t.put("tree/roots.bmp", colourSource);
         },
         {"-i", "@/tree"}, asNobody(), 1, {"@/tree/roots.bmp: " + text::cannotCreate}, summary(0, 0, 1),
         [](Tree& t) {
             EXPECT_EQ(readFile(t.at("tree/roots.bmp")), colourSource);
             EXPECT_EQ(t.facts("tree/roots.bmp").st_uid, 0u);
         }},
        {"folders that cannot be read or entered are failures",
         [&](Tree& t) {
             nobodysTree(t);
             t.put("tree/ok.bmp", colourSource);
             t.put("tree/listed/a.bmp", colourSource);
             t.put("tree/shut/a.bmp", colourSource);
             // 0744 lets others list the folder "listed" but not enter it; 0700 shuts them out of
             // "shut" entirely.
             ASSERT_EQ(chmod(t.at("tree/listed").c_str(), 0744), 0);  // read, not entered, by others
             ASSERT_EQ(chmod(t.at("tree/shut").c_str(), 0700), 0);
         },
         {"-o", "/tmp/tovrin-batch-unused-output", "@/tree"}, asNobody(), 1,
         {"@/tree/listed: Error: Cannot open folder", "@/tree/shut: Error: Cannot open folder"}, "",
         [](Tree&) { fs::remove_all("/tmp/tovrin-batch-unused-output"); }},
    };
    run(attacks);
}

#endif

}  // namespace
