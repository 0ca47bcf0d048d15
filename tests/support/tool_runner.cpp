/*
 * Runs the tool, or any program, as a child process and collects its exit status and everything it
 * wrote to standard output and standard error; on POSIX it also records peak resident size. The
 * command is the words of TOVRIN_TOOL_LAUNCHER, if any, followed by the executable and its
 * arguments. Both outputs go to files in a fresh TempDir, which runProgram reads back after the
 * child ends and which is removed when it goes out of scope. On POSIX the child applies the
 * ProcessLimits between fork and exec; the Windows path builds a quoted command line and ignores
 * the limits. The can* queries let tests skip checks that this platform or launcher cannot
 * enforce.
 */
#include "support/tool_runner.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

#if defined(__unix__) || defined(__APPLE__)
#define TOVRIN_TEST_POSIX 1
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/capability.h>
#include <sys/prctl.h>
#endif
#elif defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#ifndef TOVRIN_EXE
#error "TOVRIN_EXE must name the tool under test"
#endif
#ifndef TOVRIN_TOOL_LAUNCHER
#define TOVRIN_TOOL_LAUNCHER ""
#endif

namespace fixture {

namespace {

// Splits on ';' and drops empty words, so "a;;b;" gives {"a", "b"} and an empty macro gives no
// launcher.
std::vector<std::string> launcher() {
    std::vector<std::string> words;
    std::stringstream list(TOVRIN_TOOL_LAUNCHER);
    for (std::string word; std::getline(list, word, ';');) {
        if (!word.empty()) {
            words.push_back(word);
        }
    }
    return words;
}

}  // namespace

// A program built for the machine running the build can run directly only when the tool needs no
// launcher in front of it.
bool canRunBuildMachinePrograms() {
#if defined(_WIN32)
    return false;
#else
    return launcher().empty();
#endif
}

namespace {

// Decided at compile time: GCC defines __SANITIZE_ADDRESS__, and compilers with __has_feature
// report address or memory sanitizers.
bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
    return true;
#endif
#endif
    return false;
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The process id separates parallel test processes. The clock count and the atomic counter
// separate calls within one process, even two in the same clock tick.
std::filesystem::path uniqueTempPath(const char* stem) {
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
#ifdef TOVRIN_TEST_POSIX
    const long pid = static_cast<long>(getpid());
#else
    const long pid = static_cast<long>(GetCurrentProcessId());
#endif
    return std::filesystem::temp_directory_path() /
           (std::string(stem) + "-" + std::to_string(pid) + "-" + std::to_string(now) + "-" +
            std::to_string(counter++));
}

}  // namespace

// Launcher words come first, so the executable and its arguments become arguments of the launcher.
std::vector<std::string> programCommand(const std::string& executable, const std::vector<std::string>& arguments) {
    std::vector<std::string> command = launcher();
    command.push_back(executable);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::vector<std::string> toolCommand(const std::vector<std::string>& arguments) {
    return programCommand(TOVRIN_EXE, arguments);
}

RunResult runTool(const std::vector<std::string>& arguments, const ProcessLimits& limits) {
    return runProgram(TOVRIN_EXE, arguments, limits);
}

TempDir::TempDir() : path_(uniqueTempPath("tovrin-test")) { std::filesystem::create_directories(path_); }

// Adds owner permissions to the directory itself before removal, so a test that made it unreadable
// or unwritable does not leave it behind. Errors are ignored, so the destructor never throws.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

bool canLimitFileSize() {
#ifdef TOVRIN_TEST_POSIX
    // An emulator inherits the limit and meets it on the tool's behalf.
    return true;
#else
    return false;
#endif
}

// Limits on process resources would also bind a sanitizer's runtime or a launcher, so these checks
// run only on POSIX with neither present.
bool canLimitProcesses() { return canLimitFileSize() && !underSanitizer() && launcher().empty(); }

bool canLimitAddressSpace() { return canLimitProcesses(); }

// On Linux the child can drop root's override capabilities. On other POSIX systems the bits hold
// only for a non-root user, because root there makes the child exit with 124.
bool canMakePermissionBitsHold() {
#if defined(__linux__)
    return true;
#elif defined(TOVRIN_TEST_POSIX)
    return geteuid() != 0;
#else
    return false;
#endif
}

bool runningAsRoot() {
#ifdef TOVRIN_TEST_POSIX
    return geteuid() == 0;
#else
    return false;
#endif
}

std::optional<std::string> fullDevice() {
#ifdef TOVRIN_TEST_POSIX
    if (std::filesystem::exists("/dev/full")) {
        return "/dev/full";
    }
#endif
    // Under wine "/dev/full" reaches the host's device, which is not Windows.
    return std::nullopt;
}

#ifdef TOVRIN_TEST_POSIX

// Each setup step in the child that fails exits with its own status from 120 to 126, so a test can
// tell a failed limit from a failure of the tool.
RunResult runProgram(const std::string& executable, const std::vector<std::string>& arguments,
                     const ProcessLimits& limits) {
    TempDir capture;
    const std::string outPath = capture.file("stdout");
    const std::string errPath = capture.file("stderr");

    // The char pointers point into `command`, which lives until execv, so argv stays valid in the
    // child.
    std::vector<std::string> command = programCommand(executable, arguments);
    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        // Only async-signal-safe calls from here to exec.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Each file is moved onto descriptor 1 or 2 before its original descriptor is closed.
        if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
            _exit(120);
        }
        // The tool starts with the three standard descriptors and no other.
        if (out > STDERR_FILENO) {
            close(out);
        }
        if (err > STDERR_FILENO) {
            close(err);
        }
        if (limits.outputsClosed) {
            close(STDOUT_FILENO);
            close(STDERR_FILENO);
        }
        int ends[2];
        // Each pipe's write end replaces the stream and both ends are then closed. The tool's
        // writes to that stream then go to a pipe with no reader.
        if (limits.outputReaderGone && (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0 || close(ends[0]) != 0 ||
                                        close(ends[1]) != 0)) {
            _exit(125);
        }
        if (limits.errorReaderGone && (pipe(ends) != 0 || dup2(ends[1], STDERR_FILENO) < 0 || close(ends[0]) != 0 ||
                                       close(ends[1]) != 0)) {
            _exit(125);
        }
        if (limits.fileSizeBytes) {
            // Past the limit a write then fails with EFBIG instead of killing the process.
            signal(SIGXFSZ, limits.fileSizeSignalIgnored ? SIG_IGN : SIG_DFL);
            // Soft and hard limits are equal, so the tool cannot raise its own limit.
            const rlimit limit{*limits.fileSizeBytes, *limits.fileSizeBytes};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(121);
            }
        }
        if (limits.addressSpaceBytes) {
            const rlimit limit{*limits.addressSpaceBytes, *limits.addressSpaceBytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(122);
            }
        }
        // Without root the permission bits already hold, so nothing needs to be dropped.
        if (limits.permissionBitsHold && geteuid() == 0) {
#if defined(__linux__)
            // Root passes permission bits by these capabilities. Dropped from
            // the bounding set, exec cannot give them back, and the bits then
            // hold for root as for any owner.
            const int overrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
            for (const int capability : overrides) {
                if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
                    _exit(124);
                }
            }
#else
            _exit(124);
#endif
        }
        // Supplementary groups and the group id are changed before the user id, because once the
        // user is no longer root those calls would fail.
        if (limits.asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                                setuid(65534) != 0)) {
            _exit(126);
        }
        // execv does no PATH search, so the first command word must be a usable path. Reaching the
        // next line means exec failed.
        execv(argv[0], argv.data());
        _exit(123);
    }

    int waitStatus = 0;
    rusage usage{};
    // wait4 also returns the child's resource usage, the source of the peak size below.
    if (wait4(child, &waitStatus, 0, &usage) != child) {
        throw std::runtime_error("wait4 failed");
    }
    RunResult result;
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    // ru_maxrss is the peak resident size for the child as the kernel reports it.
    result.peakResidentKiB = usage.ru_maxrss;
    if (WIFEXITED(waitStatus)) {
        result.status = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        // A child killed by signal 9 reports 1009.
        result.status = 1000 + WTERMSIG(waitStatus);  // never a valid exit status
    }
    return result;
}

#elif defined(_WIN32)

namespace {

// Quotes one argument so that the C runtime's parser gives it back unchanged:
// backslashes are literal unless they precede a double quote, where each one
// must be doubled, and the quote itself escaped.
std::string quotedArgument(const std::string& word) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes are doubled because the closing quote follows them: `C:\dir\` becomes
    // `"C:\dir\\"`, and `a\"b` becomes `"a\\\"b"`.
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// A file handle the child inherits as one of its standard streams.
Handle inheritableFile(const std::string& path, DWORD access, DWORD disposition) {
    // Marked inheritable so that CreateProcessA, called with inheritance on, passes the handle to
    // the child. A failed open throws instead of returning an invalid handle.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE file = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot open " + path);
    }
    return Handle(file);
}

}  // namespace

// The limits are ignored here. The can* queries report false on Windows, so tests skip the cases
// that need them.
RunResult runProgram(const std::string& executable, const std::vector<std::string>& arguments,
                     const ProcessLimits&) {
    TempDir capture;
    const std::string outPath = capture.file("stdout");
    const std::string errPath = capture.file("stderr");

    std::vector<std::string> command = programCommand(executable, arguments);
    // Every word is quoted, including the program name.
    std::string commandLine = quotedArgument(command.front());
    for (std::size_t i = 1; i < command.size(); ++i) {
        commandLine += ' ';
        commandLine += quotedArgument(command[i]);
    }

    DWORD exitCode = 0;
    {
        // Standard input reads from NUL. The three handles close when this block ends, before the
        // output files are read back.
        const Handle in = inheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);
        const Handle out = inheritableFile(outPath, GENERIC_WRITE, CREATE_ALWAYS);
        const Handle err = inheritableFile(errPath, GENERIC_WRITE, CREATE_ALWAYS);
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in.get();
        startup.hStdOutput = out.get();
        startup.hStdError = err.get();
        PROCESS_INFORMATION process{};
        // wine on a loaded machine now and then fails a start that works a
        // moment later: a few tries, so that a test fails only for its program.
        bool started = false;
        for (int attempt = 0; attempt < 3 && !started; ++attempt) {
            if (attempt > 0) Sleep(200);
            started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                     &startup, &process) != 0;
        }
        if (!started) {
            throw std::runtime_error("cannot start " + commandLine + " (error " + std::to_string(GetLastError()) + ")");
        }
        // Only the process handle is kept for the wait; the thread handle is closed at once.
        const Handle child(process.hProcess);
        CloseHandle(process.hThread);
        if (WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(child.get(), &exitCode)) {
            throw std::runtime_error("lost track of " + commandLine);
        }
    }
    RunResult result;
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    // Windows keeps all 32 bits: the tool's -1 is every bit set, shown here as a
    // POSIX shell would show it. Codes past 255 (a crash is 0xC0000005) stay
    // apart from every valid status.
    if (exitCode == 0xFFFFFFFF) {
        result.status = 255;
    } else if (exitCode <= 255) {
        result.status = static_cast<int>(exitCode);
    } else {
        // Worked case: the crash code 0xC0000005 keeps its low 16 bits, 5, and becomes 1005.
        result.status = 1000 + static_cast<int>(exitCode & 0xFFFF);
    }
    return result;
}

#else
#error "runTool needs POSIX or Windows processes"
#endif

}  // namespace fixture
