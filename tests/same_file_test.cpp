// A run whose destination is its own source: the result replaces the source
// only once it is complete, so that a failed write cannot lose the image.
// Where the folder cannot take a new file, or the file has other names that
// must see the result, it is written in place as before, once the disk and
// the file-size limit are sure to hold it. No other file is ever left
// behind, not even by a signal that ends the run.

#include "support/tool_test.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/stat.h>
#endif
#if defined(__linux__)
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace fixture;
namespace fs = std::filesystem;

class SameFile : public ToolTest {
protected:
    // The result of the same run with a destination of its own, to hold the
    // same-file result against.
    Bytes resultElsewhere(const Bytes& source, bool expand) const {
        return convertedByTool(source, expand ? std::vector<std::string>{"/r"} : std::vector<std::string>{});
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

        // In place, a result the file-size limit cannot hold fails before
        // the first byte of the source is lost.
        if (canLimitFileSize()) {
            fs::permissions(folder.path, fs::perms::owner_all);
            writeFile(file, c.source);
            folder.lock();
            ProcessLimits limits = permissionBitsHold();
            limits.fileSizeBytes = 20000;
            expectFailure(runTool(command(c, file, file), limits), text::cannotWrite);
            EXPECT_EQ(readFile(file), c.source);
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

#if defined(__unix__) || defined(__APPLE__)

// Names up to the system's limit of 255 bytes: the hidden file beside one
// has a short name of its own, not one built from it. (Windows limits the
// whole path to 260 characters.)
TEST_F(SameFile, NamesUpToTheLongestAreReplaced) {
    for (const Conversion& c : conversions()) {
        const Bytes expected = resultElsewhere(c.source, c.expand);
        for (const std::size_t length : {std::size_t{240}, std::size_t{241}, std::size_t{255}}) {
            SCOPED_TRACE(std::string(c.name) + ", a name of " + std::to_string(length) + " bytes");
            const std::string name = std::string(length - 4, 'n') + ".bmp";
            const std::string file = put(name, c.source);
            expectSuccess(runTool(command(c, file, file)));
            EXPECT_EQ(readFile(file), expected);
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{name});
            fs::remove(file);
        }
    }
}

#endif

TEST_F(SameFile, AHardLinkedFileTheLimitCannotHoldIsKept) {
    if (!canLimitFileSize()) {
        GTEST_SKIP() << "file-size limits are not available here";
    }
    // Written in place, the result must fit before the original's first byte goes.
    for (const Conversion& c : conversions()) {
        SCOPED_TRACE(c.name);
        const std::string file = put("a.bmp", c.source);
        fs::create_hard_link(file, path("b.bmp"));
        expectFailure(runTool(command(c, file, file), fileSizeLimit(20000)), text::cannotWrite);
        EXPECT_EQ(readFile(file), c.source);
        EXPECT_EQ(readFile(path("b.bmp")), c.source);
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.bmp", "b.bmp"}));
        fs::remove(file);
        fs::remove(path("b.bmp"));
    }
}

#if defined(__linux__)

// Starts tovrin on `arguments` in the background, stops it the moment a new
// file appears in `folder`, and, if that file is still there, sends `signal`
// and lets it go on. The wait status, or nothing when the run was past the
// new file by then.
std::optional<int> signalMidReplacement(const std::vector<std::string>& arguments, const fs::path& folder,
                                        int signal) {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0) {
        ADD_FAILURE() << "no inotify here";
        return std::nullopt;
    }
    std::vector<std::string> words = toolCommand(arguments);
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // As a user's shell starts it, whatever the test's own dispositions.
        for (const int each : {SIGINT, SIGTERM, SIGHUP}) {
            std::signal(each, SIG_DFL);
        }
        execv(argv[0], argv.data());
        _exit(123);
    }
    std::optional<int> outcome;
    pollfd ready{watch, POLLIN, 0};
    alignas(inotify_event) char events[4096];
    std::string created;
    while (created.empty() && poll(&ready, 1, 20000) == 1) {
        const ssize_t size = read(watch, events, sizeof events);
        if (size > 0) {
            created = reinterpret_cast<const inotify_event*>(events)->name;
        }
    }
    kill(child, SIGSTOP);
    int status = 0;
    waitpid(child, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        const bool inTime = !created.empty() && fs::exists(folder / created);
        if (inTime) {
            kill(child, signal);
        }
        kill(child, SIGCONT);
        waitpid(child, &status, 0);
        if (inTime) {
            outcome = status;
        }
    }
    close(watch);
    return outcome;
}

TEST_F(SameFile, ASignalDuringTheRunLeavesTheSourceAndNoOtherFile) {
    // Large enough that writing the result and flushing it to the disk takes
    // a while; a run that still outpaces the test is tried again.
    const int width = 4001;
    const int height = 3000;
    std::vector<Quad> palette;
    for (const Bgr& colour : randomPixels(256, 43)) {
        palette.push_back({colour.blue, colour.green, colour.red});
    }
    const Bytes source = bitmap8(width, height, palette, indices(std::size_t{width} * height));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        std::optional<int> status;
        for (int attempt = 0; attempt < 10 && !status; ++attempt) {
            const std::string file = put("same.bmp", source);
            status = signalMidReplacement({file, file}, dir.path(), signal);
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"same.bmp"});
        }
        ASSERT_TRUE(status) << "every run finished before the signal";
        // Ended by the signal itself, as the parent must see it.
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << "wait status " << *status;
        EXPECT_EQ(readFile(path("same.bmp")), source);
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"same.bmp"});
    }
}

// A hard-linked file converted onto itself is written in place. On a full
// disk, a result longer than the original must fail before the original is
// touched. A small file system of its own, mounted in a private mount
// namespace, makes the disk full: root only.
TEST_F(SameFile, AHardLinkedFileOnAFullDiskIsKept) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    // /r adds 1020 bytes of palette: 58 + 100 * 75 bytes grow from 2 pages to 3.
    const Bytes source = bitmap8(100, 75, {{0, 0, 0}}, indices(100 * 75));
    const Conversion c{"/r", source, true};
    const Bytes expected = resultElsewhere(source, true);
    ASSERT_GT((expected.size() + 4095) / 4096, (source.size() + 4095) / 4096);
    const fs::path small = dir.path() / "small";
    fs::create_directory(small);
    const std::string file = (small / "a.bmp").string();

    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
            _exit(77);
        }
        try {
            writeFile(file, source);
            fs::create_hard_link(file, small / "b.bmp");
            const int fill = open((small / "fill").c_str(), O_WRONLY | O_CREAT, 0600);
            const std::vector<char> page(4096);
            while (write(fill, page.data(), page.size()) > 0) {
            }
            close(fill);
            const RunResult result = runTool(command(c, file, file));
            // The mount ends with this process: what the test checks is copied beside it.
            writeFile(path("out"), Bytes(result.out.begin(), result.out.end()));
            writeFile(path("status"), Bytes{static_cast<std::uint8_t>(result.status)});
            writeFile(path("a.bmp"), readFile(file));
            writeFile(path("b.bmp"), readFile((small / "b.bmp").string()));
            const std::vector<std::string> names = namesIn(small);
            std::string listed;
            for (const std::string& name : names) {
                listed += name + "\n";
            }
            writeFile(path("names"), Bytes(listed.begin(), listed.end()));
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no private mount namespace here";
    }
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const Bytes out = readFile(path("out"));
    EXPECT_EQ(std::string(out.begin(), out.end()), line(text::cannotWrite));
    EXPECT_EQ(readFile(path("status")), Bytes{255});
    EXPECT_EQ(readFile(path("a.bmp")), source);
    EXPECT_EQ(readFile(path("b.bmp")), source);
    const Bytes names = readFile(path("names"));
    EXPECT_EQ(std::string(names.begin(), names.end()), "a.bmp\nb.bmp\nfill\n");
}

#endif

}  // namespace
