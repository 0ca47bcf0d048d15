#pragma once

// The one way a result takes its name, for the tool's same-file runs and for
// every result of tovrin-batch: written whole into a temporary file of its own
// beside the name (`.tovrin-`, 12 random characters, `.tmp`: short enough
// beside any name, and no other user can guess it), then renamed over the
// name in one step. The temporary file is created exclusively, never through
// a link, readable by its owner alone, and locked while it is written, so a
// later run may remove what a killed run left without touching a live one's.
//
// It lives in lib/ because both of its users sit above the bitmap layer: the
// same-file path (lib/replacement_file.h) and tovrin-batch, which links it
// from the static library beside the public interface.

#include "bitmap/byte_source.h"

#include <cstdio>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#define TOVRIN_ATOMIC_POSIX 1
#include <sys/stat.h>
#else
#include <filesystem>
#endif

namespace tovrin {

#ifdef TOVRIN_ATOMIC_POSIX
// A folder is an open descriptor, so that every name is looked up in the
// folder that was checked, whatever links are put on the way later.
using FolderHandle = int;
using LeafName = std::string;
using FileFacts = struct stat;
#else
// Without descriptors for folders: their paths.
using FolderHandle = std::filesystem::path;
using LeafName = std::filesystem::path;
struct FileFacts {
    std::filesystem::perms permissions = std::filesystem::perms::unknown;
};
#endif

class AtomicFile {
public:
    AtomicFile() = default;
    // An unfinished file is removed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file in `folder`, which must stay open until the
    // file is committed or gone. False, with the system's reason in `error`,
    // when no file could be created there.
    bool create(const FolderHandle& folder, int& error);

    std::FILE* stream() const { return stream_.get(); }

    struct Commit {
        const LeafName* name = nullptr;        // the result's name in the folder
        bool flush = false;                    // on the disk before it takes the name
        const FileFacts* ownerOf = nullptr;    // owner, group and permission bits from this file
        unsigned mode = 0644;                  // otherwise these permission bits
        const FileFacts* replacing = nullptr;  // the name must still lead to this file
    };
    enum class Outcome { done, cannotWrite, nameChanged, cannotRename };

    // Flushes and closes the file, gives it its owner and mode, and renames
    // it over the name. Anything but done leaves the name as it was.
    Outcome commit(const Commit& how);

private:
    Stream stream_;
    FolderHandle folder_{};
    LeafName name_;  // the temporary file's, while it exists
    int slot_ = -1;  // its place in the list a signal handler removes
};

// Removes every temporary file still being written, so that a program ended
// by a signal leaves none. Async-signal-safe: for the programs' own handlers
// (the library installs none).
void removeUnfinishedFiles() noexcept;

// Whether `name` is one of the temporary files' names.
bool isTemporaryName(const LeafName& name);

// Removes the temporary file `name` in `folder` that a run killed before it
// could remove it; one that a live run is still writing stays.
void removeLeftover(const FolderHandle& folder, const LeafName& name);

}  // namespace tovrin
