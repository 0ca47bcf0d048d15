#pragma once

// The file a writer puts its result in. A destination other than the source
// is created (or truncated) and written where it is. A destination that is
// the source itself, under any name or through any symbolic link, is
// replaced whole instead: the result goes to a new file in the same folder,
// renamed over it only once complete, so a failed write leaves the source as
// it was. Where that cannot work (a folder the user may not write to, a file
// with another hard link, whose other names must see the result) it is
// written where it is after all.

#include "bitmap/byte_source.h"

#if defined(__unix__) || defined(__APPLE__)
#define TOVRIN_POSIX_FILES 1
#include <string>
#else
#include <filesystem>
#endif

namespace tovrin {

// Where a run writes its result, and the source it read: a destination that
// is the source itself is replaced only once the whole result is written.
struct Destination {
    const char* path = nullptr;
    const char* sourcePath = nullptr;
};

class OutputFile {
public:
    // Throws Failure::cannotCreate.
    explicit OutputFile(const Destination& destination);
    // An unfinished replacement is removed; the source stays as it was.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() const { return stream_.get(); }

    // Flushes and closes the file, then puts a replacement in place.
    // Throws Failure::cannotWrite.
    void finish();

private:
    bool createReplacement(const Destination& destination);

    // Plain strings on POSIX keep the path library out of a statically
    // linked tool; elsewhere paths keep the system's own wide names.
#ifdef TOVRIN_POSIX_FILES
    using FileName = std::string;
#else
    using FileName = std::filesystem::path;
#endif

    Stream stream_;
    FileName replacement_;  // empty when writing where the destination is
    FileName replaced_;
};

}  // namespace tovrin
