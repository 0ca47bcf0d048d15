#include "lib/replacement_file.h"

#include "bitmap/failure.h"

#include <cerrno>

#ifdef TOVRIN_ATOMIC_POSIX
#include <fcntl.h>
#include <unistd.h>
#else
#include <system_error>
#endif

namespace tovrin {

#ifdef TOVRIN_ATOMIC_POSIX

namespace {

// A descriptor that only names the folder: enough to create, rename and
// remove in it, and it needs no right to list it.
int openFolder(const std::string& folder) {
#if defined(O_PATH)
    constexpr int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
    constexpr int flags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    return open(folder.c_str(), flags);
}

}  // namespace

bool ReplacementFile::create(const FileName& replaced, int& error) {
    const std::size_t slash = replaced.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : replaced.substr(0, slash);
    leaf_ = slash == std::string::npos ? replaced : replaced.substr(slash + 1);
    folder_ = openFolder(folder);
    folderOpen_ = folder_ >= 0;
    if (!folderOpen_ || fstatat(folder_, leaf_.c_str(), &original_, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return false;
    }
    file_.emplace();
    if (!file_->create(folder_, error)) {
        file_.reset();
        return false;
    }
    return true;
}

ReplacementFile::~ReplacementFile() {
    file_.reset();
    if (folderOpen_) {
        close(folder_);
    }
}

#else

bool ReplacementFile::create(const FileName& replaced, int& error) {
    folder_ = replaced.parent_path();
    leaf_ = replaced.filename();
    std::error_code ignored;
    original_.permissions = std::filesystem::status(replaced, ignored).permissions();
    file_.emplace();
    if (!file_->create(folder_, error)) {
        file_.reset();
        return false;
    }
    return true;
}

ReplacementFile::~ReplacementFile() { file_.reset(); }

#endif

// The result is on the disk before it takes the original's name, with the
// original's owner, group and permission bits.
void ReplacementFile::commit() {
    AtomicFile::Commit how;
    how.name = &leaf_;
    how.flush = true;
    how.ownerOf = &original_;
    how.replacing = &original_;
    if (file_->commit(how) != AtomicFile::Outcome::done) {
        throw Failure::cannotWrite;
    }
}

}  // namespace tovrin
