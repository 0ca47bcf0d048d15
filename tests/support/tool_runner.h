#pragma once

// Runs the built tovrin executable as a separate process and reports what a
// user would see: standard output, standard error and the exit status.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fixture {

struct ProcessLimits {
    std::optional<std::uint64_t> fileSizeBytes;     // RLIMIT_FSIZE
    std::optional<std::uint64_t> addressSpaceBytes;  // RLIMIT_AS
    bool permissionBitsHold = false;                 // even for root: see canMakePermissionBitsHold
    // Whether the program is started with SIGXFSZ ignored under a file-size
    // limit. Off by default: tovrin and tovrin-batch must ignore it themselves.
    bool fileSizeSignalIgnored = false;
    // The program starts with standard output and standard error closed.
    bool outputsClosed = false;
    // Standard output is a pipe whose reader has gone.
    bool outputReaderGone = false;
    // Standard error is a pipe whose reader has gone.
    bool errorReaderGone = false;
    // Started as the unprivileged user and group 65534, without other
    // groups; only a root test process can (see runningAsRoot).
    bool asNobody = false;
};

inline ProcessLimits permissionBitsHold() {
    ProcessLimits limits;
    limits.permissionBitsHold = true;
    return limits;
}

inline ProcessLimits fileSizeLimit(std::uint64_t bytes) {
    ProcessLimits limits;
    limits.fileSizeBytes = bytes;
    return limits;
}

inline ProcessLimits addressSpaceLimit(std::uint64_t bytes) {
    ProcessLimits limits;
    limits.addressSpaceBytes = bytes;
    return limits;
}

struct RunResult {
    std::string out;
    std::string err;
    int status = -1000;             // exit status as the shell sees it (0..255)
    long peakResidentKiB = -1;      // where the platform reports it, else -1
};

RunResult runTool(const std::vector<std::string>& arguments, const ProcessLimits& limits = {});
// The same for another program of the project, started through the same launcher.
RunResult runProgram(const std::string& executable, const std::vector<std::string>& arguments,
                     const ProcessLimits& limits = {});
// The words that start tovrin with `arguments`, for a test that starts it itself.
std::vector<std::string> toolCommand(const std::vector<std::string>& arguments);
// The words that start `executable` with `arguments`: the launcher, if any, first.
std::vector<std::string> programCommand(const std::string& executable, const std::vector<std::string>& arguments);

// Whether a test can start the build machine's own programs (ImageMagick, say)
// beside the project's: not on Windows, nor through an emulator.
bool canRunBuildMachinePrograms();

// Whether runTool can apply a file-size limit here: POSIX only, emulators and
// sanitizers included, since the tool meets the limit the same way under both.
bool canLimitFileSize();
// Whether it can also limit address space and report memory: not under a
// sanitizer or an emulator, whose own memory would be counted.
bool canLimitProcesses();
bool canLimitAddressSpace();
// Whether runTool can make the tool meet a file's or folder's permission bits
// as their owner does: always for a user other than root, and for root on
// Linux, where it starts the tool without the capabilities that override them.
bool canMakePermissionBitsHold();

// Whether the tests run as root, who can start programs as another user.
bool runningAsRoot();

// A device on which every write fails as on a full disk, where the system has one.
std::optional<std::string> fullDevice();

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace fixture
