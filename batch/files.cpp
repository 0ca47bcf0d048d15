/*
 * Provides the batch's file-system operations in two forms. With TOVRIN_ATOMIC_POSIX, a Folder
 * holds an open descriptor, and every name is looked up through openat or fstatat relative to it;
 * otherwise a Folder holds its path, and std::filesystem calls join names onto that path. A folder
 * becomes a FolderPtr only after it is checked to be a directory that can be entered (POSIX) or
 * listed (elsewhere). OpenFile opens a name inside such a folder, records its facts when it opens,
 * and reads at given offsets, so share() can give the conversion a stream from the start while
 * this one stays open.
 */
#include "files.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>

#ifdef TOVRIN_ATOMIC_POSIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <io.h>
#include <system_error>
#endif

namespace batch {

namespace fs = std::filesystem;

// path.string() can throw when the narrow encoding has no form for the name; the UTF-8 bytes are
// then copied as they are.
std::string printable(const fs::path& path) {
    try {
        return path.string();
    } catch (const std::exception&) {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    }
}

#ifdef TOVRIN_ATOMIC_POSIX

namespace {

// O_CLOEXEC keeps these descriptors out of any program the process starts.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Device and inode together identify a file, whatever name led to it.
FileId idOf(const struct stat& facts) {
    return {static_cast<std::uint64_t>(facts.st_dev), static_cast<std::uint64_t>(facts.st_ino)};
}

// "." is looked up inside the folder, which takes the right to enter it: a
// folder that can be listed but not entered is refused here as a whole, not
// met file by file.
FolderPtr adopt(int descriptor) {
    struct stat facts {};
    if (descriptor < 0) {
        return nullptr;
    }
    // Flag 0 follows links, but the descriptor is already open, so this checks only the folder it
    // names.
    if (fstatat(descriptor, ".", &facts, 0) != 0 || !S_ISDIR(facts.st_mode)) {
        close(descriptor);
        return nullptr;
    }
    // The Folder now owns the descriptor, and ~Folder closes it.
    return std::make_shared<const Folder>(descriptor, idOf(facts));
}

EntryKind kindOf(mode_t mode) {
    return S_ISDIR(mode) ? EntryKind::folder : S_ISREG(mode) ? EntryKind::file : S_ISLNK(mode) ? EntryKind::link
                                                                                                : EntryKind::other;
}

bool isDotName(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

struct timespec modified(const struct stat& facts) {
#if defined(__APPLE__)
    return facts.st_mtimespec;
#else
    return facts.st_mtim;
#endif
}

}  // namespace

Folder::~Folder() { close(handle_); }

FolderPtr openFolder(const fs::path& path) { return adopt(open(path.c_str(), folderFlags)); }

FolderPtr openChild(const Folder& parent, const LeafName& name, bool follow) {
    return adopt(openat(parent.handle(), name.c_str(), folderFlags | (follow ? 0 : O_NOFOLLOW)));
}

FolderPtr makeChild(const Folder& parent, const LeafName& name, bool& existed) {
    // existed is true only when mkdirat failed because the name was taken. Any other failure
    // leaves it false, and the open below then returns null.
    existed = mkdirat(parent.handle(), name.c_str(), 0777) != 0 && errno == EEXIST;
    // Reopened with O_NOFOLLOW, so a link put at the name, even after the mkdirat, is refused.
    return openChild(parent, name, false);
}

bool isFolder(const fs::path& path) {
    struct stat facts {};
    return stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

bool isLink(const fs::path& path) {
    struct stat facts {};
    return lstat(path.c_str(), &facts) == 0 && S_ISLNK(facts.st_mode);
}

bool listFolder(const Folder& folder, std::vector<Entry>& entries) {
    // A descriptor of its own for the reading; the names are still looked
    // up in the folder that was checked.
    const int descriptor = fcntl(folder.handle(), F_DUPFD_CLOEXEC, 0);
    // On success fdopendir owns the copy and closedir closes it; on failure the copy is closed
    // here.
    DIR* stream = descriptor < 0 ? nullptr : fdopendir(descriptor);
    if (stream == nullptr) {
        if (descriptor >= 0) {
            close(descriptor);
        }
        return false;
    }
    // The duplicate shares its offset with the folder's own descriptor, so an earlier listing
    // could have left it at the end. Rewinding starts every listing from the first entry.
    rewinddir(stream);
    // readdir returns null both at the end and on an error; only errno, cleared before each call,
    // tells the two apart.
    errno = 0;
    for (const dirent* entry; (entry = readdir(stream)) != nullptr; errno = 0) {
        if (isDotName(entry->d_name)) {
            continue;
        }
        EntryKind kind = EntryKind::other;
        switch (entry->d_type) {
        case DT_DIR: kind = EntryKind::folder; break;
        case DT_REG: kind = EntryKind::file; break;
        case DT_LNK: kind = EntryKind::link; break;
        case DT_UNKNOWN: {
            // Some file systems give no type with the name: one stat then.
            struct stat facts {};
            // AT_SYMLINK_NOFOLLOW reports a link as a link. If the stat fails, the entry stays
            // other.
            if (fstatat(folder.handle(), entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) == 0) {
                kind = kindOf(facts.st_mode);
            }
            break;
        }
        default: break;
        }
        // Entries are appended, so whatever the vector already held is kept.
        entries.push_back({entry->d_name, kind});
    }
    const bool complete = errno == 0;
    closedir(stream);
    return complete;
}

EntryKind linkTarget(const Folder& folder, const LeafName& name) {
    struct stat facts {};
    if (fstatat(folder.handle(), name.c_str(), &facts, 0) != 0) {
        // A link whose target does not exist counts as a file; any other failure counts as other.
        return errno == ENOENT ? EntryKind::file : EntryKind::other;
    }
    const EntryKind kind = kindOf(facts.st_mode);
    return kind == EntryKind::folder || kind == EntryKind::file ? kind : EntryKind::other;
}

bool identify(const Folder& folder, const LeafName& name, FileId& id) {
    struct stat facts {};
    // Links are followed, so two names leading to one file give the same id.
    if (fstatat(folder.handle(), name.c_str(), &facts, 0) != 0) {
        return false;
    }
    id = idOf(facts);
    return true;
}

OpenFile::~OpenFile() { release(); }

void OpenFile::release() {
    if (descriptor_ >= 0) {
        close(descriptor_);
        descriptor_ = -1;
    }
}

OpenFile::Opened OpenFile::open(const Folder& folder, const LeafName& name, bool noLink, bool forUpdate) {
    // Without blocking: a pipe put at the name would wait for a writer.
    const int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (noLink ? O_NOFOLLOW : 0);
    writable_ = forUpdate;
    descriptor_ = openat(folder.handle(), name.c_str(), flags | (forUpdate ? O_RDWR : O_RDONLY));
    // When writing is refused by permissions, a read-only file system or a busy executable, the
    // file is opened again for reading only, and writable_ records that it may not be replaced.
    if (descriptor_ < 0 && forUpdate && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
        writable_ = false;
        descriptor_ = openat(folder.handle(), name.c_str(), flags | O_RDONLY);
    }
    // errno still comes from the last openat here.
    if (descriptor_ < 0) {
        // A link refused by O_NOFOLLOW: ELOOP, or EMLINK on some BSDs.
        return errno == ENOENT ? Opened::missing
               : noLink && (errno == ELOOP || errno == EMLINK) ? Opened::link
                                                                : Opened::cannotOpen;
    }
    // The facts come from the descriptor, not the name, so they describe the file that was
    // actually opened.
    if (fstat(descriptor_, &facts_) != 0) {
        return Opened::cannotOpen;
    }
    // A file that is not regular keeps its descriptor open until release() or the destructor.
    return S_ISREG(facts_.st_mode) ? Opened::ok : Opened::notRegular;
}

FileId OpenFile::id() const { return idOf(facts_); }

std::uint64_t OpenFile::size() const { return static_cast<std::uint64_t>(facts_.st_size); }

// The 0777 mask drops the set-user, set-group and sticky bits: mode 04755 gives 0755.
unsigned OpenFile::permissionBits() const { return facts_.st_mode & 0777u; }

bool OpenFile::notOlderThan(const OpenFile& other) const {
    const struct timespec mine = modified(facts_);
    const struct timespec theirs = modified(other.facts_);
    // Seconds are compared first, then nanoseconds. For example, 10 s 500 ns against 10 s 500 ns
    // is true, while 10 s 400 ns against 10 s 500 ns is false.
    return mine.tv_sec != theirs.tv_sec ? mine.tv_sec > theirs.tv_sec : mine.tv_nsec >= theirs.tv_nsec;
}

std::size_t OpenFile::readAt(std::uint64_t offset, std::uint8_t* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const std::uint64_t at = offset + done;
        // An offset past the largest off_t would turn negative when cast; the read stops there
        // instead.
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            break;
        }
        const ssize_t got = pread(descriptor_, into + done, size - done, static_cast<off_t>(at));
        // 0 (end of file) or -1 (error) stops the loop, so a short count comes back. For a
        // 100-byte file, readAt(90, buf, 50) returns 10.
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::FILE* OpenFile::share() {
    // The copy shares the open file with descriptor_, so the caller's fclose closes only the copy.
    const int copy = fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return nullptr;
    }
    std::FILE* stream = fdopen(copy, "rb");
    if (stream == nullptr) {
        close(copy);
        return nullptr;
    }
    // At the start: the offset it shares was never moved (readAt uses pread).
    return stream;
}

unsigned creationMode() {
    // umask can be read only by setting it, so it is set to 0 and then restored. This changes it
    // for the whole process for a moment. With umask 022 the result is 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

#else

namespace {

// Without inodes to ask for: the file's full path stands for it.
FileId idOf(const fs::path& path) {
    std::error_code error;
    // On error, the path as given is hashed instead of the canonical one.
    const fs::path full = fs::weakly_canonical(path, error);
    return {0, static_cast<std::uint64_t>(fs::hash_value(error ? path : full))};
}

FolderPtr folderAt(const fs::path& path) {
    std::error_code error;
    if (!fs::is_directory(path, error)) {
        return nullptr;
    }
    // The iterator is built only to test that the folder can be listed.
    fs::directory_iterator check(path, error);
    return error ? nullptr : std::make_shared<const Folder>(path, idOf(path));
}

}  // namespace

Folder::~Folder() = default;

FolderPtr openFolder(const fs::path& path) { return folderAt(path); }

FolderPtr openChild(const Folder& parent, const LeafName& name, bool follow) {
    std::error_code error;
    if (!follow && fs::is_symlink(parent.handle() / name, error)) {
        return nullptr;
    }
    return folderAt(parent.handle() / name);
}

FolderPtr makeChild(const Folder& parent, const LeafName& name, bool& existed) {
    std::error_code error;
    // create_directory returns false with no error when the directory already exists.
    existed = !fs::create_directory(parent.handle() / name, error) && !error;
    return openChild(parent, name, false);
}

bool isFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool isLink(const fs::path& path) {
    std::error_code error;
    return fs::is_symlink(path, error);
}

bool listFolder(const Folder& folder, std::vector<Entry>& entries) {
    std::error_code error;
    fs::directory_iterator it(folder.handle(), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code typeError;
        // symlink_status reports a link as a link rather than as its target.
        const fs::file_type type = it->symlink_status(typeError).type();
        const EntryKind kind = type == fs::file_type::directory ? EntryKind::folder
                               : type == fs::file_type::regular ? EntryKind::file
                               : type == fs::file_type::symlink ? EntryKind::link
                                                                : EntryKind::other;
        entries.push_back({it->path().filename(), kind});
    }
    return !error;
}

EntryKind linkTarget(const Folder& folder, const LeafName& name) {
    std::error_code error;
    // status follows the link; a missing target counts as a file, as on POSIX.
    const fs::file_type type = fs::status(folder.handle() / name, error).type();
    return type == fs::file_type::directory                                      ? EntryKind::folder
           : type == fs::file_type::regular || type == fs::file_type::not_found ? EntryKind::file
                                                                                 : EntryKind::other;
}

bool identify(const Folder& folder, const LeafName& name, FileId& id) {
    std::error_code error;
    if (!fs::exists(folder.handle() / name, error)) {
        return false;
    }
    id = idOf(folder.handle() / name);
    return true;
}

OpenFile::~OpenFile() { release(); }

void OpenFile::release() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
}

OpenFile::Opened OpenFile::open(const Folder& folder, const LeafName& name, bool noLink, bool forUpdate) {
    path_ = folder.handle() / name;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path_, error);
    // symlink_status is used so the link itself, not its target, is judged here.
    if (status.type() == fs::file_type::not_found) {
        return Opened::missing;
    }
    if (noLink && status.type() == fs::file_type::symlink) {
        return Opened::link;
    }
    // is_regular_file follows links, so a link reaching this point must lead to a regular file.
    if (!fs::is_regular_file(path_, error)) {
        return Opened::notRegular;
    }
    stream_ = _wfopen(path_.c_str(), L"rb");
    if (stream_ == nullptr) {
        return Opened::cannotOpen;
    }
    if (forUpdate) {
        // The r+b stream only tests whether writing is allowed and is closed at once; the kept
        // stream reads only.
        std::FILE* update = _wfopen(path_.c_str(), L"r+b");
        writable_ = update != nullptr;
        if (update != nullptr) {
            std::fclose(update);
        }
    }
    // Only the permissions are filled in; they and the time are taken now, at opening.
    facts_.permissions = fs::status(path_, error).permissions();
    modified_ = fs::last_write_time(path_, error);
    return Opened::ok;
}

FileId OpenFile::id() const { return idOf(path_); }

std::uint64_t OpenFile::size() const {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path_, error);
    // An error reads as size 0.
    return error ? 0 : size;
}

bool OpenFile::notOlderThan(const OpenFile& other) const { return modified_ >= other.modified_; }

unsigned OpenFile::permissionBits() const { return 0666u; }

std::size_t OpenFile::readAt(std::uint64_t offset, std::uint8_t* into, std::size_t size) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()) ||
        _fseeki64(stream_, static_cast<long long>(offset), SEEK_SET) != 0) {
        return 0;
    }
    return std::fread(into, 1, size, stream_);
}

std::FILE* OpenFile::share() {
    // _dup shares the file position with stream_, so both streams are rewound below.
    const int copy = _dup(_fileno(stream_));
    if (copy < 0) {
        return nullptr;
    }
    std::FILE* stream = _fdopen(copy, "rb");
    if (stream == nullptr) {
        _close(copy);
        return nullptr;
    }
    // The copy shares the file position: both start from the beginning.
    std::rewind(stream_);
    std::rewind(stream);
    return stream;
}

// No umask is applied here.
unsigned creationMode() { return 0666u; }

#endif

}  // namespace batch
