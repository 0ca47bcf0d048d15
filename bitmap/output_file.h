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
#include "bitmap/messages.h"

#include <filesystem>

namespace tovrin {

// Where a run writes its result, and the source it read: a destination that
// is the source itself is replaced only once the whole result is written.
struct Destination {
    const char* path = nullptr;
    const char* sourcePath = nullptr;
};

class OutputFile {
public:
    // Throws message::cannotCreateFile.
    explicit OutputFile(const Destination& destination);
    // An unfinished replacement is removed; the source stays as it was.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() const { return stream_.get(); }

    // Flushes and closes the file, then puts a replacement in place.
    // Throws message::cannotWriteToFile.
    void finish();

private:
    bool createReplacement(const Destination& destination);

    Stream stream_;
    std::filesystem::path replacement_;  // empty when writing where the destination is
    std::filesystem::path replaced_;
};

}  // namespace tovrin
