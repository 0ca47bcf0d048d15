#pragma once

// The new file that replaces an existing one whole: created beside it under a
// short hidden name of its own (`.tovrin-` and 12 random characters, so any
// name up to the system's limit can be replaced), written, and renamed over it
// only once complete. Until then the original is untouched, and an unfinished
// replacement is removed, by the owner's destructor or, for a signal that ends
// the program, by removePendingReplacement().

#include "bitmap/byte_source.h"

#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/stat.h>
#else
#include <filesystem>
#endif

namespace tovrin {

class ReplacementFile {
public:
    // Plain strings on POSIX keep the path library out of a statically
    // linked tool; elsewhere paths keep the system's own wide names.
#if defined(__unix__) || defined(__APPLE__)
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
    // without a symbolic link in its last part), exclusively and readable by
    // its owner alone. False, with the system's reason in `error`, when no
    // file could be created there.
    bool create(const FileName& replaced, int& error);

    std::FILE* stream() const { return stream_.get(); }

    // Flushes the result to the disk, gives it the original's owner, group
    // and permission bits, and renames it over the original, provided the
    // name still leads to the file that was read. Throws Failure::cannotWrite.
    void commit();

private:
    Stream stream_;
#if defined(__unix__) || defined(__APPLE__)
    int folder_ = -1;            // the folder both names are in
    std::string leaf_;           // the original's name in it
    std::string name_;           // the replacement's name in it
    struct stat original_ {};
    bool registered_ = false;    // the name is the one removePendingReplacement() removes
#else
    FileName replaced_;
    FileName name_;
#endif
};

// Removes the replacement still being written, if any, so that a program
// ended by a signal leaves no hidden file. Async-signal-safe: for the
// program's own signal handlers (the library installs none). One replacement
// at a time is known here: the tool makes only one.
void removePendingReplacement() noexcept;

}  // namespace tovrin
