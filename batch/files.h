#pragma once

// The batch's view of the file system. Folders are held open, so that every
// name is looked up in the folder the walk checked and never through a link
// put on the way later: a descriptor on POSIX systems, the path elsewhere.
// Files are opened without blocking and checked after opening, so a pipe or
// a device swapped in for a source is refused, never waited on.

#include "lib/atomic_file.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace batch {

using tovrin::LeafName;

// Which file a name led to.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

class Folder {
public:
    Folder(tovrin::FolderHandle handle, FileId id) : handle_(std::move(handle)), id_(id) {}
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const tovrin::FolderHandle& handle() const { return handle_; }
    FileId id() const { return id_; }

private:
    tovrin::FolderHandle handle_;
    FileId id_;
};
// Shared by the jobs of its files, and closed with the last of them.
using FolderPtr = std::shared_ptr<const Folder>;

// A folder named on the command line, links followed. Null when it cannot be
// opened and entered.
FolderPtr openFolder(const std::filesystem::path& path);
// A folder met while walking: through a link only with `follow`.
FolderPtr openChild(const Folder& parent, const LeafName& name, bool follow);
// The folder `name` in `parent`, made if missing, never through a link;
// `existed` says whether it was there before.
FolderPtr makeChild(const Folder& parent, const LeafName& name, bool& existed);
// Whether `path` is a folder, links followed, even one that cannot be opened.
bool isFolder(const std::filesystem::path& path);
// Whether `path` itself is a symbolic link.
bool isLink(const std::filesystem::path& path);

enum class EntryKind { file, folder, link, other };
struct Entry {
    LeafName name;
    EntryKind kind;
};
// Every entry of `folder`; false when the folder could not be read to its end.
bool listFolder(const Folder& folder, std::vector<Entry>& entries);
// What the link `name` in `folder` leads to: a folder, a file (a regular one,
// or nothing), or something else.
EntryKind linkTarget(const Folder& folder, const LeafName& name);
// The file `name` in `folder` leads to, links followed; false when none.
bool identify(const Folder& folder, const LeafName& name, FileId& id);

class OpenFile {
public:
    enum class Opened { ok, missing, link, notRegular, cannotOpen };

    OpenFile() = default;
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // Opens `name` in `folder` for reading. With `noLink`, a symbolic link
    // there is refused; with `forUpdate`, writable() tells whether the user
    // may also write the file, as tovrin asks before it replaces one.
    Opened open(const Folder& folder, const LeafName& name, bool noLink, bool forUpdate);

    bool writable() const { return writable_; }
    const tovrin::FileFacts& facts() const { return facts_; }
    FileId id() const;
    std::uint64_t size() const;
    // Read, write and search bits (0666 where the system has none to give).
    unsigned permissionBits() const;
    // Whether the file was last changed no earlier than `other`.
    bool notOlderThan(const OpenFile& other) const;
    // Up to `size` bytes from `offset` on; how many were read.
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t size);
    std::size_t readStart(std::uint8_t* into, std::size_t size) { return readAt(0, into, size); }
    // A second stream on the same open file, at its start, for the conversion
    // to read and close; the file stays open here for a second look at a
    // refused source. Null when no stream can be made.
    std::FILE* share();
    // Closes the file, whose facts stay known: Windows replaces no name
    // whose file is still open.
    void release();

private:
#ifdef TOVRIN_ATOMIC_POSIX
    int descriptor_ = -1;
#else
    std::FILE* stream_ = nullptr;
    std::filesystem::path path_;
    std::filesystem::file_time_type modified_{};
#endif
    tovrin::FileFacts facts_{};
    bool writable_ = false;
};

// The path as the system names it, or in UTF-8 where the Windows code page
// has no name for it.
std::string printable(const std::filesystem::path& path);

// The permission bits a new file gets here (0666 less the umask); read once,
// before any thread starts.
unsigned creationMode();

}  // namespace batch
