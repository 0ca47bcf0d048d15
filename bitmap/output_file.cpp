#include "bitmap/output_file.h"

#include "bitmap/failure.h"

#include <cerrno>
#include <cstdio>
#include <string>

#ifdef TOVRIN_POSIX_FILES
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <chrono>
#include <cstdint>
#include <system_error>
#endif

namespace tovrin {

namespace {

// Replacing a file the user may not write would get round its permissions;
// in place, such a file could not be created either. Opening it for update
// changes nothing.
bool mayWrite(const char* file) {
    std::FILE* stream = std::fopen(file, "r+b");
    if (stream == nullptr) {
        return false;
    }
    std::fclose(stream);
    return true;
}

// A folder the user may not add files to: the one reason to write in place
// after all. Any other failure to create the new file is a failure of the run.
bool deniedHere(int error) { return error == EACCES || error == EPERM || error == EROFS; }

#ifdef TOVRIN_POSIX_FILES

// System calls only: the path library would pull most of the C++ runtime
// into a statically linked tool.
using FileName = std::string;

const std::string& narrowName(const FileName& name) { return name; }

// The destination is the source itself and has no other name, which a
// replacement would leave behind with the old contents.
bool isSourceWithOneName(const Destination& destination) {
    if (destination.sourcePath == nullptr) {
        return false;
    }
    // Both names are followed through symbolic links; a missing one is not the same file.
    struct stat source {};
    struct stat written {};
    if (stat(destination.sourcePath, &source) != 0 || stat(destination.path, &written) != 0) {
        return false;
    }
    return source.st_dev == written.st_dev && source.st_ino == written.st_ino &&
           written.st_nlink == 1;
}

// A symbolic link stays a link: what is replaced is the file it leads to.
// Empty when that cannot be found.
FileName fileToReplace(const char* path) {
    struct stat link {};
    if (lstat(path, &link) != 0) {
        return {};
    }
    if (!S_ISLNK(link.st_mode)) {
        return path;
    }
    char* target = realpath(path, nullptr);
    if (target == nullptr) {
        return {};
    }
    FileName resolved(target);
    std::free(target);
    return resolved;
}

// A hidden name beside `replaced` that tells whose file it was.
std::string besideName(const FileName& replaced, const std::string& tail) {
    const std::size_t slash = replaced.rfind('/');
    const std::size_t leaf = slash == std::string::npos ? 0 : slash + 1;
    std::string name = replaced.substr(0, leaf);
    name.append(1, '.').append(replaced, leaf).append(".tovrin-").append(tail);
    return name;
}

// A new file in the folder of `replaced` that no one else can have opened,
// with its permission bits (and its owner and group, where the user may give
// them, so that converting another user's file leaves it theirs).
std::FILE* createBeside(const FileName& replaced, FileName& created, int& error) {
    std::string name = besideName(replaced, "XXXXXX");
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0) {
        error = errno;
        return nullptr;
    }
    struct stat original {};
    std::FILE* stream = nullptr;
    if (stat(replaced.c_str(), &original) == 0) {
        [[maybe_unused]] const int owned = fchown(descriptor, original.st_uid, original.st_gid);
        if (fchmod(descriptor, original.st_mode & 07777) == 0) {
            stream = fdopen(descriptor, "wb");
        }
    }
    if (stream == nullptr) {
        error = errno;
        close(descriptor);
        unlink(name.c_str());
        return nullptr;
    }
    created = name;
    return stream;
}

bool syncToDisk(std::FILE* stream) { return fsync(fileno(stream)) == 0; }

void removeFile(const FileName& file) { unlink(file.c_str()); }

bool renameOver(const FileName& from, const FileName& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

#else

namespace fs = std::filesystem;

using FileName = fs::path;

std::string narrowName(const FileName& name) { return name.string(); }

// The destination is the source itself and has no other name, which a
// replacement would leave behind with the old contents.
bool isSourceWithOneName(const Destination& destination) {
    if (destination.sourcePath == nullptr) {
        return false;
    }
    std::error_code error;
    // Both names are followed through symbolic links; a missing one is not equivalent.
    if (!fs::equivalent(destination.sourcePath, destination.path, error) || error) {
        return false;
    }
    const std::uintmax_t links = fs::hard_link_count(destination.path, error);
    return !error && links == 1;
}

// A symbolic link stays a link: what is replaced is the file it leads to.
// Empty when that cannot be found.
FileName fileToReplace(const char* path) {
    std::error_code error;
    if (!fs::is_symlink(path, error)) {
        return error ? fs::path() : fs::path(path);
    }
    fs::path target = fs::canonical(path, error);
    return error ? fs::path() : target;
}

// A hidden name beside `replaced` that tells whose file it was.
std::string besideName(const FileName& replaced, const std::string& tail) {
    std::string leaf(1, '.');
    leaf.append(replaced.filename().string()).append(".tovrin-").append(tail);
    return (replaced.parent_path() / leaf).string();
}

// Without mkstemp: a name made unique by the clock, taken only while free.
std::FILE* createBeside(const FileName& replaced, FileName& created, int& error) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::error_code ignored;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = besideName(replaced, std::to_string(stamp + attempt));
        if (fs::exists(name, ignored)) {
            continue;
        }
        std::FILE* stream = std::fopen(name.c_str(), "wb");
        if (stream == nullptr) {
            error = errno;
            return nullptr;
        }
        fs::permissions(name, fs::status(replaced, ignored).permissions(), ignored);
        created = name;
        return stream;
    }
    error = EEXIST;
    return nullptr;
}

bool syncToDisk(std::FILE*) { return true; }

void removeFile(const FileName& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

// Unlike std::rename here, this replaces a file that already has the name.
bool renameOver(const FileName& from, const FileName& to) {
    std::error_code error;
    fs::rename(from, to, error);
    return !error;
}

#endif

}  // namespace

OutputFile::OutputFile(const Destination& destination) {
    if (isSourceWithOneName(destination) && createReplacement(destination)) {
        return;
    }
    stream_.reset(std::fopen(destination.path, "wb"));
    if (!stream_) {
        throw Failure::cannotCreate;
    }
}

bool OutputFile::createReplacement(const Destination& destination) {
    const FileName replaced = fileToReplace(destination.path);
    if (replaced.empty() || !mayWrite(narrowName(replaced).c_str())) {
        return false;
    }
    int error = 0;
    stream_.reset(createBeside(replaced, replacement_, error));
    if (stream_) {
        replaced_ = replaced;
        return true;
    }
    if (deniedHere(error)) {
        return false;
    }
    throw Failure::cannotCreate;
}

OutputFile::~OutputFile() {
    stream_.reset();
    if (!replacement_.empty()) {
        removeFile(replacement_);
    }
}

// A result that still sits in the stream's buffer is not written yet: a full
// disk shows only when it is flushed, so flushing and closing are checked
// too. A replacement is also on the disk before it takes the source's name.
void OutputFile::finish() {
    std::FILE* stream = stream_.release();
    const bool flushed = std::fflush(stream) == 0;
    const bool synced = replacement_.empty() || syncToDisk(stream);
    const bool closed = std::fclose(stream) == 0;
    if (!flushed || !synced || !closed) {
        throw Failure::cannotWrite;
    }
    if (!replacement_.empty()) {
        if (!renameOver(replacement_, replaced_)) {
            throw Failure::cannotWrite;
        }
        replacement_.clear();
    }
}

}  // namespace tovrin
