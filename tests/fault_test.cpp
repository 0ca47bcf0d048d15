// Faults outside the source: a source that cannot be opened, a full device, a
// file-size limit, a heap that refuses, a destination that cannot be created,
// and the source written over by its own result. Each row names its path (the
// 24-bit or 8-bit default run, or /r) and whether the destination is the
// source. Each run must end with the right line and status -1, and leave on
// disk exactly what the README promises.

#include "support/tool_test.h"

#include <filesystem>
#include <optional>

#if defined(__unix__) || defined(__APPLE__)
#include <cstdlib>
#endif

namespace {

using namespace fixture;
namespace fs = std::filesystem;

class Fault : public ToolTest {};

enum class Path { colour, palette, expand };

const char* nameOf(Path path) {
    return path == Path::colour ? "24-bit" : path == Path::palette ? "8-bit" : "/r";
}

std::vector<std::uint8_t> indices(std::size_t count) {
    std::vector<std::uint8_t> values;
    for (const Bgr& pixel : randomPixels(count, 31)) {
        values.push_back(pixel.green);
    }
    return values;
}

// A well-formed source for `path` (a compact gray bitmap for /r).
Bytes sourceFor(Path path, int width, int height) {
    const auto count = static_cast<std::size_t>(width) * height;
    if (path == Path::colour) {
        return bitmap24(width, height, randomPixels(count, 30));
    }
    if (path == Path::palette) {
        std::vector<Quad> palette;
        for (const Bgr& colour : randomPixels(256, 32)) {
            palette.push_back({colour.blue, colour.green, colour.red});
        }
        return bitmap8(width, height, palette, indices(count));
    }
    return bitmap8(width, height, {{0, 0, 0}}, indices(count));
}

std::vector<std::string> commandFor(Path path, const std::string& source, const std::string& destination) {
    if (path == Path::expand) {
        return {source, destination, "/r"};
    }
    return {source, destination};
}

TEST_F(Fault, AMissingSourceLeavesTheDestinationAlone) {
    const std::string destination = put("out.bmp", Bytes{1, 2, 3});
    expectFailure(runTool({path("missing.bmp"), destination}), text::cannotOpen);
    EXPECT_EQ(readFile(destination), (Bytes{1, 2, 3}));
}

TEST_F(Fault, AFullDeviceIsAFailedWriteForSmallAndLargeResults) {
    const std::optional<std::string> full = fullDevice();
    if (!full) {
        GTEST_SKIP() << "no full device here";
    }
    // Small results fail only when flushed.
    const std::pair<int, int> sizes[] = {{3, 2}, {1500, 1000}};
    for (const Path path : {Path::colour, Path::palette, Path::expand}) {
        for (const auto& [width, height] : sizes) {
            SCOPED_TRACE(std::string(nameOf(path)) + " " + std::to_string(width) + " x " + std::to_string(height));
            const Bytes bytes = sourceFor(path, width, height);
            const std::string source = put("in.bmp", bytes);
            expectFailure(runTool(commandFor(path, source, *full)), text::cannotWrite);
            EXPECT_EQ(readFile(source), bytes);
        }
    }
}

struct LimitRow {
    const char* name;
    Path path;
    std::uint64_t limit;  // RLIMIT_FSIZE in bytes
    bool inPlace;         // the source is also the destination
};

TEST_F(Fault, AFileSizeLimitLeavesAPrefixOfTheResult) {
    if (!canLimitFileSize()) {
        GTEST_SKIP() << "resource limits are not available here";
    }
    // Standard output is a file here too, so no limit is below the 28 bytes
    // of the message line.
    const LimitRow rows[] = {
        {"in the information header", Path::colour, 30, false},
        {"at the first pixel", Path::colour, 58, false},
        {"in the pixels", Path::colour, 20000, false},
        {"in the information header", Path::palette, 30, false},
        {"one byte short of the header", Path::palette, 57, false},
        {"in the pixels", Path::palette, 20000, false},
        {"in the information header, /r", Path::expand, 40, false},
        {"in palette entry 0, /r", Path::expand, 56, false},
        {"in the palette, /r", Path::expand, 700, false},
        {"at the first pixel, /r", Path::expand, 1078, false},
        {"in the pixels, /r", Path::expand, 30000, false},
        {"in place, in the header", Path::colour, 30, true},
        {"in place, in the pixels", Path::colour, 20000, true},
        {"in place, in the palette, /r", Path::expand, 500, true},
        {"in place, in the pixels", Path::palette, 50000, true},
    };
    for (const LimitRow& row : rows) {
        SCOPED_TRACE(std::string(row.name) + ", " + nameOf(row.path));
        const Bytes bytes = sourceFor(row.path, 301, 200);
        const std::string source = put("in.bmp", bytes);
        const std::string whole = path("whole.bmp");
        expectSuccess(runTool(commandFor(row.path, source, whole)));
        const Bytes result = readFile(whole);
        ASSERT_GT(result.size(), row.limit);

        const std::string destination = row.inPlace ? source : path("out.bmp");
        expectFailure(runTool(commandFor(row.path, source, destination), fileSizeLimit(row.limit)),
                      text::cannotWrite);
        if (row.inPlace) {
            // The result went to a new file, removed on the failure: the source is whole.
            EXPECT_EQ(readFile(source), bytes);
            for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
                const std::string name = entry.path().filename().string();
                EXPECT_TRUE(name == "in.bmp" || name == "whole.bmp" || name == "out.bmp") << name << " was left";
            }
            continue;
        }
        // What is left is the start of the result.
        const Bytes partial = readFile(destination);
#ifdef __linux__
        EXPECT_EQ(partial.size(), row.limit);  // Linux writes up to the limit before refusing
#else
        EXPECT_LE(partial.size(), row.limit);
#endif
        EXPECT_EQ(partial, Bytes(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(partial.size())));
        EXPECT_EQ(readFile(source), bytes);
    }
}

TEST_F(Fault, AHeapThatRefusesIsAnAllocationFailureOnEveryPath) {
    if (!canLimitAddressSpace()) {
        GTEST_SKIP() << "address-space limits are not available here";
    }
    // 20000 x 20000 pixels claim 400 MB at 8 bits and 1.2 GB at 24; the limit
    // leaves room for the program alone.
    struct Case {
        Path path;
        bool inPlace;
    };
    for (const Case c : {Case{Path::colour, false}, Case{Path::palette, false}, Case{Path::expand, false},
                         Case{Path::colour, true}}) {
        SCOPED_TRACE(std::string(nameOf(c.path)) + (c.inPlace ? ", in place" : ""));
        Bytes bytes = headerOnly(20000, 20000, c.path == Path::colour ? 24 : 8, 1078);
        bytes.resize(1078, 0x5A);  // the 8-bit default run reads 256 palette entries first
        const std::string source = put("in.bmp", bytes);
        const std::string destination = c.inPlace ? source : path("out.bmp");
        expectFailure(runTool(commandFor(c.path, source, destination), addressSpaceLimit(256u << 20)),
                      text::noMemory);
        EXPECT_EQ(readFile(source), bytes);
        if (!c.inPlace) {
            EXPECT_FALSE(fs::exists(destination));
        }
    }
}

TEST_F(Fault, ALyingHeaderCostsNoMemoryBeforeItsReadFails) {
    if (!canLimitProcesses()) {
        GTEST_SKIP() << "process memory is not reported here";
    }
    // 26000 x 27000 pixels claim about 2 GB, behind a 58-byte file.
    const std::string source = put("in.bmp", headerOnly(26000, 27000, 24));
    const RunResult result = runTool({source, path("out.bmp")});
    expectFailure(result, text::badFormat);
    EXPECT_LT(result.peakResidentKiB, 32 * 1024);
}

TEST_F(Fault, ADestinationThatCannotBeCreatedOnEveryPath) {
    fs::create_directory(path("folder"));
    for (const Path path : {Path::colour, Path::palette, Path::expand}) {
        const Bytes bytes = sourceFor(path, 3, 2);
        const std::string source = put("in.bmp", bytes);
        for (const std::string& destination : {this->path("no-such-folder/out.bmp"), this->path("folder")}) {
            SCOPED_TRACE(std::string(nameOf(path)) + " to " + destination);
            expectFailure(runTool(commandFor(path, source, destination)), text::cannotCreate);
            EXPECT_EQ(readFile(source), bytes);
        }
    }
    EXPECT_FALSE(fs::exists(path("no-such-folder")));
    EXPECT_TRUE(fs::is_empty(path("folder")));
}

TEST_F(Fault, ARefusedSourceThatIsAlsoTheDestinationIsLeftAsItWas) {
    Bytes cutRows = sourceFor(Path::colour, 5, 3);
    cutRows.pop_back();
    Bytes rightToLeft = sourceFor(Path::expand, 5, 3);
    putU32(rightToLeft, at::biWidth, static_cast<std::uint32_t>(-5));
    Bytes shortPalette = sourceFor(Path::palette, 5, 3);
    shortPalette.resize(1000);
    struct Case {
        Path path;
        Bytes bytes;
        std::string message;
    };
    const Case cases[] = {
        {Path::colour, cutRows, text::badFormat},
        {Path::palette, shortPalette, text::badFormat},
        {Path::expand, rightToLeft, text::badFormat},
        {Path::expand, sourceFor(Path::colour, 5, 3), text::badFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(nameOf(c.path));
        const std::string file = put("same.bmp", c.bytes);
        expectFailure(runTool(commandFor(c.path, file, file)), c.message);
        EXPECT_EQ(readFile(file), c.bytes);
    }
}

#if defined(__unix__) || defined(__APPLE__)

// Sets TOVRIN_KERNEL for the runs started while it lives.
class KernelSetting {
public:
    explicit KernelSetting(const char* value) {
        if (const char* before = std::getenv(name)) {
            before_ = before;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~KernelSetting() {
        if (before_) {
            setenv(name, before_->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    KernelSetting(const KernelSetting&) = delete;
    KernelSetting& operator=(const KernelSetting&) = delete;

private:
    static constexpr const char* name = "TOVRIN_KERNEL";
    std::optional<std::string> before_;
};

// Started with standard output and standard error closed, the tool must not
// let a file take their descriptors: the note on a TOVRIN_KERNEL it cannot
// follow, or the message line, would be written into the result.
TEST_F(Fault, ClosedStandardOutputsNeverReachTheResult) {
    struct Row {
        const char* name;
        Path path;
        bool sameFile;
        const char* kernel;                  // TOVRIN_KERNEL, or unset
        std::optional<std::uint64_t> limit;  // a file-size limit that fails the write
    };
    const Row rows[] = {
        {"unknown kernel", Path::colour, false, "no-such-kernel", std::nullopt},
        {"unknown kernel", Path::palette, false, "no-such-kernel", std::nullopt},
        {"unknown kernel, same file", Path::colour, true, "no-such-kernel", std::nullopt},
        {"unknown kernel, same file", Path::palette, true, "no-such-kernel", std::nullopt},
        {"plain", Path::expand, false, nullptr, std::nullopt},
        {"failed write", Path::palette, false, nullptr, 20000},
        {"failed write, unknown kernel", Path::colour, false, "no-such-kernel", 10000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(nameOf(row.path)) + ", " + row.name);
        const Bytes bytes = sourceFor(row.path, 301, 200);
        const std::string source = put("in.bmp", bytes);
        expectSuccess(runTool(commandFor(row.path, source, path("whole.bmp"))));
        const Bytes whole = readFile(path("whole.bmp"));

        const KernelSetting kernel(row.kernel);
        const std::string destination = row.sameFile ? source : path("out.bmp");
        ProcessLimits limits;
        limits.outputsClosed = true;
        limits.fileSizeBytes = row.limit;
        const RunResult result = runTool(commandFor(row.path, source, destination), limits);
        const Bytes written = readFile(destination);
        if (row.limit) {
            EXPECT_EQ(result.status, 255);
            ASSERT_LE(written.size(), *row.limit);
            EXPECT_EQ(written, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(written.size())));
        } else {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(written, whole);
        }
        fs::remove(destination);
    }
}

// A reader of standard output that has gone costs the message line only:
// the status stays the tool's own, not a death by SIGPIPE.
TEST_F(Fault, AReaderThatHasGoneCostsOnlyTheMessage) {
    const Bytes bytes = sourceFor(Path::palette, 5, 3);
    const std::string source = put("in.bmp", bytes);
    ProcessLimits limits;
    limits.outputReaderGone = true;
    EXPECT_EQ(runTool({"one argument"}, limits).status, 255);
    EXPECT_EQ(runTool({source, path("folder/out.bmp")}, limits).status, 255);
    EXPECT_EQ(runTool({source, path("out.bmp")}, limits).status, 0);
    EXPECT_EQ(readFile(path("out.bmp")), expectedFromPalette(bytes));
}

#endif

}  // namespace
