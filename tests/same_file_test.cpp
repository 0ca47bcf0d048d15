// A run whose destination is its own source: the result replaces the source
// only once it is complete, so that a failed write cannot lose the image.
// Where the folder cannot take a new file, or the file has other names that
// must see the result, it is written in place as before. No other file is
// ever left behind.

#include "support/tool_test.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/stat.h>
#endif

namespace {

using namespace fixture;
namespace fs = std::filesystem;

class SameFile : public ToolTest {
protected:
    // The result of the same run with a destination of its own, to hold the
    // same-file result against.
    Bytes resultElsewhere(const Bytes& source, bool expand) const {
        TempDir elsewhere;
        const std::string in = elsewhere.file("in.bmp");
        const std::string out = elsewhere.file("out.bmp");
        writeFile(in, source);
        expectSuccess(runTool(expand ? std::vector<std::string>{in, out, "/r"} : std::vector<std::string>{in, out}));
        return readFile(out);
    }
};

struct Conversion {
    const char* name;
    Bytes source;
    bool expand;
};

std::vector<std::uint8_t> indices(std::size_t count) {
    std::vector<std::uint8_t> values;
    for (const Bgr& pixel : randomPixels(count, 41)) {
        values.push_back(pixel.red);
    }
    return values;
}

// One source per path, large enough for limits inside the header, the
// palette and the pixels.
const std::vector<Conversion>& conversions() {
    static const std::vector<Conversion> table = [] {
        std::vector<Quad> palette;
        for (const Bgr& colour : randomPixels(256, 42)) {
            palette.push_back({colour.blue, colour.green, colour.red});
        }
        return std::vector<Conversion>{
            {"24-bit", bitmap24(301, 200, randomPixels(301 * 200, 40)), false},
            {"8-bit", bitmap8(301, 200, palette, indices(301 * 200)), false},
            {"/r", bitmap8(301, 200, {{0, 0, 0}}, indices(301 * 200)), true},
        };
    }();
    return table;
}

std::vector<std::string> command(const Conversion& c, const std::string& source, const std::string& destination) {
    if (c.expand) {
        return {source, destination, "/r"};
    }
    return {source, destination};
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Which file a name leads to, where the system tells: a replaced file is a new one.
std::optional<std::uint64_t> fileNumber(const std::string& path) {
#if defined(__unix__) || defined(__APPLE__)
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        return static_cast<std::uint64_t>(info.st_ino);
    }
#else
    (void)path;
#endif
    return std::nullopt;
}

TEST_F(SameFile, TheResultReplacesTheSourceWithItsPermissionBits) {
    const auto perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    for (const Conversion& c : conversions()) {
        // Named as given, and spelt another way.
        for (const bool respelt : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (respelt ? ", spelt another way" : ""));
            const Bytes expected = resultElsewhere(c.source, c.expand);
            const std::string file = put("same.bmp", c.source);
            fs::permissions(file, perms);
            [[maybe_unused]] const std::optional<std::uint64_t> before = fileNumber(file);
            const std::string destination = respelt ? (dir.path() / "." / "same.bmp").string() : file;
            expectSuccess(runTool(command(c, file, destination)));
            EXPECT_EQ(readFile(file), expected);
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"same.bmp"});
#if defined(__unix__) || defined(__APPLE__)
            EXPECT_EQ(fs::status(file).permissions(), perms);
            EXPECT_NE(fileNumber(file), before);  // a new file took the name
#endif
            fs::remove(file);
        }
    }
}

TEST_F(SameFile, AFailedWriteLeavesTheSourceWholeAndNoOtherFile) {
    if (!canLimitFileSize()) {
        GTEST_SKIP() << "file-size limits are not available here";
    }
    // Standard output is a file too, so no limit is below the message line.
    const std::uint64_t limits[] = {30, 57, 700, 20000, 60000};
    for (const Conversion& c : conversions()) {
        for (const std::uint64_t limit : limits) {
            SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(limit));
            const std::string file = put("same.bmp", c.source);
            expectFailure(runTool(command(c, file, file), fileSizeLimit(limit)), text::cannotWrite);
            EXPECT_EQ(readFile(file), c.source);
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"same.bmp"});
        }
    }
}

// Restores a folder's permission bits when the test ends, however it ends,
// so that the temporary folder can be removed.
struct LockedFolder {
    explicit LockedFolder(fs::path folder) : path(std::move(folder)) {
        fs::create_directory(path);
    }
    void lock() const { fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec); }
    ~LockedFolder() {
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::path path;
};

TEST_F(SameFile, AFolderThatTakesNoNewFileIsWrittenInPlace) {
    if (!canMakePermissionBitsHold()) {
        GTEST_SKIP() << "permission bits cannot be made to hold here";
    }
    const LockedFolder folder(dir.path() / "locked");
    for (const Conversion& c : conversions()) {
        SCOPED_TRACE(c.name);
        const Bytes expected = resultElsewhere(c.source, c.expand);
        const std::string file = (folder.path / "same.bmp").string();
        fs::permissions(folder.path, fs::perms::owner_all);
        writeFile(file, c.source);
        folder.lock();
        const std::optional<std::uint64_t> before = fileNumber(file);

        expectSuccess(runTool(command(c, file, file), permissionBitsHold()));
        EXPECT_EQ(readFile(file), expected);
        EXPECT_EQ(fileNumber(file), before);  // the same file, rewritten
        EXPECT_EQ(namesIn(folder.path), std::vector<std::string>{"same.bmp"});

        // In place, a failed write leaves the start of the result, as for any destination.
        if (canLimitFileSize()) {
            fs::permissions(folder.path, fs::perms::owner_all);
            writeFile(file, c.source);
            folder.lock();
            ProcessLimits limits = permissionBitsHold();
            limits.fileSizeBytes = 20000;
            expectFailure(runTool(command(c, file, file), limits), text::cannotWrite);
            const Bytes partial = readFile(file);
            EXPECT_LE(partial.size(), 20000u);
            EXPECT_EQ(partial, Bytes(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(partial.size())));
            EXPECT_EQ(namesIn(folder.path), std::vector<std::string>{"same.bmp"});
        }
    }
}

TEST_F(SameFile, AFileTheUserMayNotWriteIsNeitherReplacedNorWritten) {
    if (!canMakePermissionBitsHold()) {
        GTEST_SKIP() << "permission bits cannot be made to hold here";
    }
    const Conversion& c = conversions().front();
    const std::string file = put("same.bmp", c.source);
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
    expectFailure(runTool(command(c, file, file), permissionBitsHold()), text::cannotCreate);
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(readFile(file), c.source);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"same.bmp"});
}

#if defined(__unix__) || defined(__APPLE__)

TEST_F(SameFile, AnotherHardLinkSeesTheResult) {
    for (const Conversion& c : conversions()) {
        SCOPED_TRACE(c.name);
        const Bytes expected = resultElsewhere(c.source, c.expand);
        const std::string file = put("a.bmp", c.source);
        const std::string other = path("b.bmp");
        fs::create_hard_link(file, other);
        const std::optional<std::uint64_t> before = fileNumber(file);
        expectSuccess(runTool(command(c, file, file)));
        EXPECT_EQ(readFile(file), expected);
        EXPECT_EQ(readFile(other), expected);
        EXPECT_EQ(fileNumber(file), before);
        EXPECT_EQ(fs::hard_link_count(file), 2u);
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.bmp", "b.bmp"}));
        fs::remove(file);
        fs::remove(other);
    }
}

TEST_F(SameFile, ASymbolicLinkStaysALinkAndTheFileItLeadsToIsReplaced) {
    // links/pic.bmp leads to ../images/real.bmp; the run names either.
    struct Names {
        const char* source;
        const char* destination;
    };
    const Names cases[] = {
        {"links/pic.bmp", "links/pic.bmp"},
        {"images/real.bmp", "links/pic.bmp"},
        {"links/pic.bmp", "images/real.bmp"},
    };
    for (const Conversion& c : conversions()) {
        const Bytes expected = resultElsewhere(c.source, c.expand);
        for (const Names& names : cases) {
            SCOPED_TRACE(std::string(c.name) + ": " + names.source + " to " + names.destination);
            fs::create_directories(path("images"));
            fs::create_directories(path("links"));
            writeFile(path("images/real.bmp"), c.source);
            fs::create_symlink("../images/real.bmp", path("links/pic.bmp"));

            expectSuccess(runTool(command(c, path(names.source), path(names.destination))));
            EXPECT_TRUE(fs::is_symlink(path("links/pic.bmp")));
            EXPECT_EQ(fs::read_symlink(path("links/pic.bmp")), fs::path("../images/real.bmp"));
            EXPECT_EQ(readFile(path("images/real.bmp")), expected);
            EXPECT_EQ(namesIn(path("images")), std::vector<std::string>{"real.bmp"});
            EXPECT_EQ(namesIn(path("links")), std::vector<std::string>{"pic.bmp"});

            // A failed write leaves the file the link leads to as it was.
            if (canLimitFileSize()) {
                writeFile(path("images/real.bmp"), c.source);
                expectFailure(runTool(command(c, path(names.source), path(names.destination)), fileSizeLimit(700)),
                              text::cannotWrite);
                EXPECT_EQ(readFile(path("images/real.bmp")), c.source);
                EXPECT_EQ(namesIn(path("images")), std::vector<std::string>{"real.bmp"});
                EXPECT_EQ(namesIn(path("links")), std::vector<std::string>{"pic.bmp"});
            }
            fs::remove_all(path("images"));
            fs::remove_all(path("links"));
        }
    }
}

#endif

}  // namespace
