#include "bitmap/output_file.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#define TOVRIN_POSIX_FILES 1
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tovrin {

namespace fs = std::filesystem;

namespace {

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
fs::path fileToReplace(const char* path) {
    std::error_code error;
    if (!fs::is_symlink(path, error)) {
        return error ? fs::path() : fs::path(path);
    }
    fs::path target = fs::canonical(path, error);
    return error ? fs::path() : target;
}

// Replacing a file the user may not write would get round its permissions;
// in place, such a file could not be created either. Opening it for update
// changes nothing.
bool mayWrite(const fs::path& file) {
    std::FILE* stream = std::fopen(file.string().c_str(), "r+b");
    if (stream == nullptr) {
        return false;
    }
    std::fclose(stream);
    return true;
}

// A folder the user may not add files to: the one reason to write in place
// after all. Any other failure to create the new file is a failure of the run.
bool deniedHere(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// A hidden name beside `replaced` that tells whose file it was.
std::string besideName(const fs::path& replaced, const std::string& tail) {
    std::string leaf(1, '.');
    leaf.append(replaced.filename().string()).append(".tovrin-").append(tail);
    return (replaced.parent_path() / leaf).string();
}

#ifdef TOVRIN_POSIX_FILES

// A new file in the folder of `replaced` that no one else can have opened,
// with its permission bits (and its owner and group, where the user may give
// them, so that converting another user's file leaves it theirs).
std::FILE* createBeside(const fs::path& replaced, fs::path& created, int& error) {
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
        std::remove(name.c_str());
        return nullptr;
    }
    created = name;
    return stream;
}

bool syncToDisk(std::FILE* stream) { return fsync(fileno(stream)) == 0; }

#else

// Without mkstemp: a name made unique by the clock, taken only while free.
std::FILE* createBeside(const fs::path& replaced, fs::path& created, int& error) {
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

#endif

}  // namespace

OutputFile::OutputFile(const Destination& destination) {
    if (isSourceWithOneName(destination) && createReplacement(destination)) {
        return;
    }
    stream_.reset(std::fopen(destination.path, "wb"));
    if (!stream_) {
        throw message::cannotCreateFile;
    }
}

bool OutputFile::createReplacement(const Destination& destination) {
    const fs::path replaced = fileToReplace(destination.path);
    if (replaced.empty() || !mayWrite(replaced)) {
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
    throw message::cannotCreateFile;
}

OutputFile::~OutputFile() {
    stream_.reset();
    if (!replacement_.empty()) {
        std::error_code ignored;
        fs::remove(replacement_, ignored);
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
        throw message::cannotWriteToFile;
    }
    if (!replacement_.empty()) {
        std::error_code error;
        fs::rename(replacement_, replaced_, error);
        if (error) {
            throw message::cannotWriteToFile;
        }
        replacement_.clear();
    }
}

}  // namespace tovrin
