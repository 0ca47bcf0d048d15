#include "lib/output_file.h"

#include "bitmap/failure.h"

#include <cerrno>
#include <cstdio>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#define TOVRIN_POSIX_FILES 1
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <cstdint>
#include <filesystem>
#include <system_error>
#endif

namespace tovrin {

namespace {

using FileName = ReplacementFile::FileName;

// Replacing a file the user may not write would get round its permissions;
// in place, such a file could not be written either. Opening it for update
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

enum class Sameness { otherFile, sourceWithOneName, sourceWithMoreNames };

#ifdef TOVRIN_POSIX_FILES

// System calls only: the path library would pull most of the C++ runtime
// into a statically linked tool.
const std::string& narrowName(const FileName& name) { return name; }

// Whether the destination is the source itself, and whether it has other
// names, which a replacement would leave behind with the old contents.
Sameness sameness(const Destination& destination) {
    if (destination.sourcePath == nullptr) {
        return Sameness::otherFile;
    }
    // Both names are followed through symbolic links; a missing one is not the same file.
    struct stat source {};
    struct stat written {};
    if (stat(destination.sourcePath, &source) != 0 || stat(destination.path, &written) != 0 ||
        source.st_dev != written.st_dev || source.st_ino != written.st_ino) {
        return Sameness::otherFile;
    }
    return written.st_nlink == 1 ? Sameness::sourceWithOneName : Sameness::sourceWithMoreNames;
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

// Blocks for the first `size` bytes of the file: 0, or the system's reason.
int reserveSpace(int descriptor, std::uint64_t size) {
#if defined(__APPLE__)
    (void)descriptor;
    (void)size;
    return EOPNOTSUPP;  // no posix_fallocate there
#else
    return posix_fallocate(descriptor, 0, static_cast<off_t>(size));
#endif
}

#else

namespace fs = std::filesystem;

std::string narrowName(const FileName& name) { return name.string(); }

Sameness sameness(const Destination& destination) {
    if (destination.sourcePath == nullptr) {
        return Sameness::otherFile;
    }
    std::error_code error;
    // Both names are followed through symbolic links; a missing one is not equivalent.
    if (!fs::equivalent(destination.sourcePath, destination.path, error) || error) {
        return Sameness::otherFile;
    }
    const std::uintmax_t links = fs::hard_link_count(destination.path, error);
    return !error && links == 1 ? Sameness::sourceWithOneName : Sameness::sourceWithMoreNames;
}

FileName fileToReplace(const char* path) {
    std::error_code error;
    if (!fs::is_symlink(path, error)) {
        return error ? fs::path() : fs::path(path);
    }
    fs::path target = fs::canonical(path, error);
    return error ? fs::path() : target;
}

#endif

}  // namespace

OutputFile::OutputFile(const Destination& destination, std::uint64_t size) {
    const Sameness same = sameness(destination);
    if (same == Sameness::sourceWithOneName && createReplacement(destination)) {
        return;
    }
    if (same != Sameness::otherFile) {
        openInPlace(destination.path, size);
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
    replacement_.emplace();
    if (replacement_->create(replaced, error)) {
        return true;
    }
    replacement_.reset();
    if (deniedHere(error)) {
        return false;
    }
    throw Failure::cannotCreate;
}

#ifdef TOVRIN_POSIX_FILES

// The source itself is rewritten from its first byte, so the disk must hold
// the whole result before the first byte of the original is lost: its length
// is reserved first, and the original cut to the result's length only once
// that is written. A reservation that fails leaves the original as it was.
void OutputFile::openInPlace(const char* path, std::uint64_t size) {
    const int descriptor = open(path, O_WRONLY | O_CLOEXEC);
    struct stat before {};
    if (descriptor < 0 || fstat(descriptor, &before) != 0) {
        if (descriptor >= 0) {
            close(descriptor);
        }
        throw Failure::cannotCreate;
    }
    // A file-size limit below the result would stop the write half way, past
    // the original's first bytes.
    rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) {
        close(descriptor);
        throw Failure::cannotWrite;
    }
    const int reserved = size > 0 ? reserveSpace(descriptor, size) : 0;
    // File systems without reservations (EOPNOTSUPP, or EINVAL on some) are
    // written unreserved: there a full disk can still stop the write half
    // way and leave the start of the result over the original.
    if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL) {
        // Some systems extend the file before they give up; its length is put back.
        [[maybe_unused]] const int restored = ftruncate(descriptor, before.st_size);
        close(descriptor);
        throw Failure::cannotWrite;
    }
    stream_.reset(fdopen(descriptor, "wb"));
    if (!stream_) {
        close(descriptor);
        throw Failure::cannotCreate;
    }
    cutAt_ = size;
}

#else

// Without reservations: written in place from the start, as any destination.
void OutputFile::openInPlace(const char* path, std::uint64_t) {
    stream_.reset(std::fopen(path, "wb"));
    if (!stream_) {
        throw Failure::cannotCreate;
    }
}

#endif

OutputFile::~OutputFile() {
#ifdef TOVRIN_POSIX_FILES
    // A write in place that failed after all (a failing disk) leaves what it
    // wrote, as for any destination, not that followed by the original's rest.
    if (stream_ && cutAt_) {
        std::fflush(stream_.get());
        const int descriptor = fileno(stream_.get());
        const off_t written = lseek(descriptor, 0, SEEK_CUR);
        if (written >= 0) {
            [[maybe_unused]] const int cut = ftruncate(descriptor, written);
        }
    }
#endif
}

// A result that still sits in the stream's buffer is not written yet: a full
// disk shows only when it is flushed, so flushing and closing are checked too.
void OutputFile::finish() {
    if (replacement_) {
        replacement_->commit();
        return;
    }
    std::FILE* stream = stream_.release();
    const bool flushed = std::fflush(stream) == 0;
    bool cut = true;
#ifdef TOVRIN_POSIX_FILES
    if (cutAt_) {
        cut = ftruncate(fileno(stream), static_cast<off_t>(*cutAt_)) == 0;
    }
#endif
    const bool closed = std::fclose(stream) == 0;
    if (!flushed || !cut || !closed) {
        throw Failure::cannotWrite;
    }
}

void FileSink::begin(std::size_t size) { output_.emplace(destination_, size); }

void FileSink::write(const void* bytes, std::size_t size) {
    if (size > 0 && std::fwrite(bytes, 1, size, output_->stream()) != size) {
        throw Failure::cannotWrite;
    }
}

void FileSink::finish() { output_->finish(); }

}  // namespace tovrin
