// Whole-program tests of tovrin-batch on trees made in a temporary folder:
// every result byte for byte what tovrin writes for the same file, the
// failure lines and exit statuses, resumed and forced runs, in-place
// replacement under a failing write, a run stopped by a signal, and the
// output tree.

#include "support/tool_test.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#define TOVRIN_BATCH_TEST_POSIX 1
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifndef TOVRIN_BATCH_EXE
#error "TOVRIN_BATCH_EXE must name the batch tool under test"
#endif

namespace {

using namespace fixture;
namespace fs = std::filesystem;

// A run of the batch tool, its lines ending in "\n" whatever the console's line break.
RunResult runBatch(const std::vector<std::string>& arguments, const ProcessLimits& limits = {}) {
    RunResult run = runProgram(TOVRIN_BATCH_EXE, arguments, limits);
    for (std::string* text : {&run.out, &run.err}) {
        std::erase(*text, '\r');
    }
    return run;
}

std::string summary(int converted, int skipped, int failed) {
    return std::to_string(converted) + " converted, " + std::to_string(skipped) + " skipped, " +
           std::to_string(failed) + " failed in ";
}

// The summary line without its time, which varies.
std::string summaryOf(const std::string& out) {
    const std::size_t in = out.rfind(" in ");
    return in == std::string::npos ? out : out.substr(0, in + 4);
}

// Every file below `root`, as paths relative to it, in sorted order.
std::vector<std::string> filesBelow(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool holdsTemporaryFile(const fs::path& root) {
    for (const std::string& file : filesBelow(root)) {
        if (file.find(".tmp") != std::string::npos) return true;
    }
    return false;
}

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
    return expectedFromColour(colour24(width, height, seed));
}

struct Row {
    const char* name;  // file name in the tree (UTF-8)
    Bytes bytes;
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
        return fs::path(file).make_preferred().string();
    }

    // What tovrin makes of `source`: its message line (empty on success) and its result.
    struct ToolResult {
        std::string message;
        std::optional<Bytes> bytes;
    };
    ToolResult tool(const std::string& source, bool expand) {
        const std::string destination = path("reference.bmp");
        fs::remove(destination);
        std::vector<std::string> arguments{source, destination};
        if (expand) arguments.push_back("/r");
        const RunResult run = runTool(arguments);
        ToolResult result;
        if (run.status != 0) {
            result.message = run.out.substr(0, run.out.find_first_of("\r\n"));
        } else {
            result.bytes = readFile(destination);
        }
        return result;
    }

    // Every file of a table through tovrin and through one tovrin-batch run over
    // their folder: the same bytes where tovrin succeeds, and where it fails the
    // line "PATH: " + its message, in path order, and no result.
    void expectSameAsTool(const std::vector<Row>& rows, bool expand, const std::string& folder) {
        std::map<std::string, std::pair<std::string, ToolResult>> expected;  // by source path
        for (const Row& row : rows) {
            const std::string source = put(folder + "/" + row.name, row.bytes);
            expected.emplace(source, std::make_pair(row.name, ToolResult{}));
        }
        std::string failureLines;
        int converted = 0;
        int failed = 0;
        for (auto& [source, entry] : expected) {
            entry.second = tool(source, expand);
            if (entry.second.bytes) {
                ++converted;
            } else {
                ++failed;
                failureLines += source + ": " + entry.second.message + "\n";
            }
        }
        std::vector<std::string> arguments{"-j", "3", (dir.path() / folder).string()};
        if (expand) arguments.insert(arguments.begin(), "-e");
        const RunResult run = runBatch(arguments);
        EXPECT_EQ(run.status, failed > 0 ? 1 : 0);
        EXPECT_EQ(summaryOf(run.out), summary(converted, 0, failed));
        EXPECT_EQ(run.err, failureLines);
        for (const auto& [source, entry] : expected) {
            SCOPED_TRACE(entry.first);
            const fs::path result = fs::path(source).parent_path() / (fs::path(source).stem().string() + "-gray.bmp");
            if (entry.second.bytes) {
                ASSERT_TRUE(fs::exists(result));
                EXPECT_EQ(readFile(result), *entry.second.bytes);
            } else {
                EXPECT_FALSE(fs::exists(result));
            }
        }
        EXPECT_FALSE(holdsTemporaryFile(dir.path() / folder));
    }

};

TEST_F(Batch, EveryResultIsTheToolsOwn) {
    Bytes shortPalette = palette8(4, 4, 7);
    shortPalette.resize(1000);  // an 8-bit source needs 1078 bytes for its palette
    const std::vector<Row> rows = {
        {"colour 1x1.bmp", colour24(1, 1, 1)},
        {"colour odd 3x5.bmp", colour24(3, 5, 2)},
        {"colour 301x7.bmp", colour24(301, 7, 3)},
        {"Upper.BMP", colour24(6, 2, 4)},
        {"mixed.Bmp", palette8(5, 3, 5)},
        {"palette 257x9.bmp", palette8(257, 9, 6)},
        {"ünïcødé ça.bmp", colour24(7, 7, 8)},
        {"broken header.bmp", truncated(colour24(4, 4, 9), 30)},
        {"cut rows.bmp", truncated(colour24(40, 40, 10), 2000)},
        {"sixteen bits.bmp", withU16(colour24(4, 4, 11), at::biBitCount, 16)},
        {"short palette.bmp", shortPalette},
        {"not a bitmap.bmp", Bytes{'h', 'e', 'l', 'l', 'o'}},
    };
    expectSameAsTool(rows, false, "reduce");
}

TEST_F(Batch, EveryExpandedResultIsTheToolsOwn) {
    const std::vector<Row> rows = {
        {"gray 5x3.bmp", compactGray(5, 3, 20)},
        {"gray 301x4.bmp", compactGray(301, 4, 21)},
        {"palette.BMP", palette8(9, 9, 22)},
        {"colour.bmp", colour24(8, 8, 23)},  // /r takes 8-bit sources only
        {"empty.bmp", Bytes{}},
    };
    expectSameAsTool(rows, true, "expand");
}

TEST_F(Batch, UnreadableSourcesFailAsInTheTool) {
#ifndef TOVRIN_BATCH_TEST_POSIX
    GTEST_SKIP() << "needs symbolic links and permission bits";
#else
    // A link to nothing cannot be opened, even by root; a file without read
    // permission is the same for anyone else.
    put("ok.bmp", colour24(3, 3, 30));
    ASSERT_EQ(symlink("nowhere.bmp", path("dangling.bmp").c_str()), 0);
    const std::string locked = put("locked.bmp", colour24(3, 3, 31));
    fs::permissions(locked, fs::perms::none);
    const bool lockHolds = !std::ifstream(locked).is_open();  // root reads anything

    const Batch::ToolResult dangling = tool(path("dangling.bmp"), false);
    ASSERT_EQ(dangling.message, text::cannotOpen);
    const RunResult run = runBatch({dir.path().string()});
    std::string lines = path("dangling.bmp") + ": " + text::cannotOpen + "\n";
    if (lockHolds) lines += locked + ": " + text::cannotOpen + "\n";
    EXPECT_EQ(run.err, lines);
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
    const std::string bad = put("in/bad.bmp", Bytes{'B', 'M'});
    put("blocker", Bytes{'x'});
    const std::string underFile = path("blocker") + "/out";

    ASSERT_EQ(runTool({good, underFile + "/good-gray.bmp"}).out, line(text::cannotCreate));
    const RunResult intoFile = runBatch({"-o", underFile, path("in")});
    EXPECT_EQ(intoFile.err, bad + ": " + text::badFormat + "\n" + good + ": " + text::cannotCreate + "\n");
    EXPECT_EQ(summaryOf(intoFile.out), summary(0, 0, 2));
    EXPECT_EQ(intoFile.status, 1);

    fs::create_directories(path("in/good-gray.bmp"));
    ASSERT_EQ(runTool({good, path("in/good-gray.bmp")}).out, line(text::cannotCreate));
    const RunResult ontoFolder = runBatch({"-f", good});
    EXPECT_EQ(ontoFolder.err, good + ": " + text::cannotCreate + "\n");
    EXPECT_EQ(ontoFolder.status, 1);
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
    const std::string hint = "Usage: tovrin-batch [OPTION]... PATH...\nTry 'tovrin-batch --help' for more information.\n";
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
        {"help", {"--help", "--bogus"}, 0, "Usage: tovrin-batch [OPTION]... PATH...\n", ""},
        {"short help", {"-h", "--bogus"}, 0, "Usage: tovrin-batch [OPTION]... PATH...\n", ""},
        {"short help in a cluster", {"-qh", "-j0"}, 0, "Usage: tovrin-batch [OPTION]... PATH...\n", ""},
        {"version", {"--version"}, 0, "tovrin-batch (tovrin) " TOVRIN_EXPECTED_VERSION "\n", ""},
        {"abbreviated option", {"--forc", "--qui", "@/tree"}, 0, "", ""},
        {"options after the paths, clustered", {"@/tree", "-fqj2"}, 0, "", ""},
        {"an operand after --", {"-q", "--", "@/tree"}, 0, "", ""},
    };
    const std::string at = dir.path().string();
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
        EXPECT_EQ(run.out.substr(0, row.out.size()), row.out) << run.out;
        EXPECT_EQ(run.err.substr(0, expand(row.err).size()), expand(row.err)) << run.err;
        if (row.err.empty()) {
            EXPECT_EQ(run.err, "");
        }
        if (row.status == 2) {
            EXPECT_EQ(run.out, "");
        }
    }
}

TEST_F(Batch, ASecondRunSkipsAndForceRedoes) {
    std::map<std::string, Bytes> sources;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "tree/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bmp";
        sources[put(name, i % 2 ? colour24(9, 4, 60 + i) : palette8(9, 4, 60 + i))] = {};
    }
    const std::string tree = path("tree");
    const RunResult first = runBatch({tree});
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(summaryOf(first.out), summary(12, 0, 0));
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
    fs::last_write_time(changedResult, sourceTime - std::chrono::seconds(10));
    const RunResult third = runBatch({tree});
    EXPECT_EQ(summaryOf(third.out), summary(1, 11, 0));
    EXPECT_GE(fs::last_write_time(changedResult), sourceTime);

    const RunResult forced = runBatch({"--force", tree});
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(summaryOf(forced.out), summary(12, 0, 0));
    for (const auto& [source, unused] : sources) {
        const fs::path result = fs::path(source).replace_filename(fs::path(source).stem().string() + "-gray.bmp");
        EXPECT_EQ(readFile(result), tool(source, false).bytes.value_or(Bytes{})) << result;
    }
    EXPECT_FALSE(holdsTemporaryFile(tree));
}

TEST_F(Batch, InPlaceReplacesEachSourceAndKeepsItsMode) {
    const Bytes colour = colour24(33, 5, 70);
    const Bytes palette = palette8(6, 6, 71);
    const std::string a = put("tree/a.bmp", colour);
    const std::string b = put("tree/sub/b.bmp", palette);
    fs::permissions(a, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const Bytes expectedA = *tool(a, false).bytes;
    const Bytes expectedB = *tool(b, false).bytes;
    const RunResult run = runBatch({"--in-place", path("tree")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(summaryOf(run.out), summary(2, 0, 0));
    EXPECT_EQ(readFile(a), expectedA);
    EXPECT_EQ(readFile(b), expectedB);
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
    const ProcessLimits limit = fileSizeLimit(4000);

    const RunResult inPlace = runBatch({"-i", path("tree")}, limit);
    EXPECT_EQ(inPlace.status, 1);
    EXPECT_EQ(inPlace.err, source + ": " + text::cannotWrite + "\n");
    EXPECT_EQ(summaryOf(inPlace.out), summary(1, 0, 1));
    EXPECT_EQ(readFile(source), colour);
    EXPECT_EQ(filesBelow(path("tree")), (std::vector<std::string>{"big.bmp", "small.bmp"}));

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

    const RunResult run = runBatch({"-o", path("out"), "-s", "_g", path("src"), path("single.dib")});
    EXPECT_EQ(run.status, 0);
    // Under another suffix its name makes it a source, but a compact gray
    // bitmap is skipped whatever its name.
    EXPECT_EQ(summaryOf(run.out), summary(4, 1, 0));
    EXPECT_EQ(filesBelow(path("out")),
              (std::vector<std::string>{"a/b/two_g.bmp", "a/one_g.bmp", "single_g.bmp", "top_g.bmp"}));
    EXPECT_EQ(readFile(path("out/a/b/two_g.bmp")), *tool(path("src/a/b/two.bmp"), false).bytes);
    EXPECT_EQ(filesBelow(path("src")).size(), 5u);  // nothing written beside the sources

    const RunResult shallow = runBatch({"--max-depth", "1", "-o", path("depth"), path("src")});
    EXPECT_EQ(filesBelow(path("depth")), (std::vector<std::string>{"top-gray.bmp"}));
    EXPECT_EQ(shallow.status, 0);
    EXPECT_EQ(runBatch({"--max-depth=0", path("src")}).status, 2);

#ifdef TOVRIN_BATCH_TEST_POSIX
    // A linked folder is walked only with -L, and a link back up ends there.
    fs::create_directory_symlink(path("src/a"), path("src/linked"));
    fs::create_directory_symlink(path("src"), path("src/a/loop"));
    const RunResult unfollowed = runBatch({"-o", path("plain"), path("src")});
    EXPECT_EQ(filesBelow(path("plain")), (std::vector<std::string>{"a/b/two-gray.bmp", "a/one-gray.bmp", "top-gray.bmp"}));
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
    std::vector<std::string> command = programCommand(TOVRIN_BATCH_EXE, arguments);
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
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
        std::snprintf(name, sizeof name, "tree/d%02d/f%04d.bmp", i % 20, i);
        sources.push_back(put(name, colour24(48, 40, 100 + i)));
    }
    const fs::path first = path("tree/d00/f0000-gray.bmp");
    for (const SignalRow row : {SignalRow{SIGINT, 130}, SignalRow{SIGTERM, 143}}) {
        SCOPED_TRACE(row.signal);
        fs::remove_all(path("out"));
        const pid_t child = startBatch({"-j", "2", "-o", path("out"), path("tree")}, path("log"));
        const fs::path firstOut = path("out/d00/f0000-gray.bmp");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(firstOut) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(child, SIGSTOP);
        const std::size_t doneBefore = filesBelow(path("out")).size();
        kill(child, row.signal);
        kill(child, SIGCONT);
        int waitStatus = 0;
        ASSERT_EQ(waitpid(child, &waitStatus, 0), child);
        ASSERT_TRUE(WIFEXITED(waitStatus));
        ASSERT_LT(doneBefore, static_cast<std::size_t>(files)) << "the run ended before the signal";
        EXPECT_EQ(WEXITSTATUS(waitStatus), row.status);
        EXPECT_FALSE(holdsTemporaryFile(path("out")));
        const std::size_t done = filesBelow(path("out")).size();
        EXPECT_LT(done, static_cast<std::size_t>(files));

        const RunResult resumed = runBatch({"-o", path("out"), path("tree")});
        EXPECT_EQ(resumed.status, 0);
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

}  // namespace
