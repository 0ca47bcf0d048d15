#pragma once

// The new file that replaces an existing one whole, for a run whose
// destination is its source: written through the one atomic writer
// (lib/atomic_file.h) beside the original, and renamed over it only once
// complete, flushed, and given the original's owner, group and mode. Until
// then the original is untouched, and an unfinished replacement is removed,
// by the owner's destructor or, for a signal that ends the program, by
// removeUnfinishedFiles().

#include "lib/atomic_file.h"

#include <optional>
#include <string>

#if !defined(TOVRIN_ATOMIC_POSIX)
#include <filesystem>
#endif

namespace tovrin {

class ReplacementFile {
public:
    // Plain strings on POSIX keep the path library out of a statically
    // linked tool; elsewhere paths keep the system's own wide names.
#ifdef TOVRIN_ATOMIC_POSIX
    using FileName = std::string;
#else
    using FileName = std::filesystem::path;
#endif

    ReplacementFile() = default;
    // An unfinished replacement is removed; the original stays as it was.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the hidden file beside `replaced` (a regular file, named
    // without a symbolic link in its last part). False, with the system's
    // reason in `error`, when no file could be created there.
    bool create(const FileName& replaced, int& error);

    std::FILE* stream() const { return file_ ? file_->stream() : nullptr; }

    // Renames the result over the original, provided the name still leads
    // to the file that was read. Throws Failure::cannotWrite.
    void commit();

private:
    FolderHandle folder_{};  // the folder both names are in
#ifdef TOVRIN_ATOMIC_POSIX
    bool folderOpen_ = false;
#endif
    LeafName leaf_;          // the original's name in it
    FileFacts original_{};
    // Gone before the folder's descriptor is closed.
    std::optional<AtomicFile> file_;
};

}  // namespace tovrin
