#pragma once

// The file a writer puts its result in. A destination other than the source
// is created (or truncated) and written where it is. A destination that is
// the source itself, under any name or through any symbolic link, is
// replaced whole instead (lib/replacement_file.h), so a failed write
// leaves the source as it was. Where that cannot work (a folder the user may
// not write to, a file with another hard link, whose other names must see the
// result) it is written where it is after all, but only once the disk has
// room for the whole result.

#include "bitmap/byte_sink.h"
#include "lib/replacement_file.h"

#include <cstdint>
#include <optional>

namespace tovrin {

// Where a run writes its result, and the source it read: a destination that
// is the source itself is replaced only once the whole result is written.
struct Destination {
    const char* path = nullptr;
    const char* sourcePath = nullptr;
};

class OutputFile {
public:
    // `size` is the whole result's length. Throws Failure::cannotCreate, or
    // Failure::cannotWrite when the source itself, written in place, cannot
    // be given that length.
    OutputFile(const Destination& destination, std::uint64_t size);
    // A source written in place that failed half way holds the start of the result.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() const { return replacement_ ? replacement_->stream() : stream_.get(); }

    // Flushes and closes the file, then puts a replacement in place.
    // Throws Failure::cannotWrite.
    void finish();

private:
    bool createReplacement(const Destination& destination);
    void openInPlace(const char* path, std::uint64_t size);

    Stream stream_;
    std::optional<ReplacementFile> replacement_;
    std::optional<std::uint64_t> cutAt_;  // the length an in-place source is cut to once written
};

// A conversion's result written to a file.
class FileSink final : public ByteSink {
public:
    explicit FileSink(const Destination& destination) : destination_(destination) {}
    void begin(std::size_t size) override;
    void write(const void* bytes, std::size_t size) override;
    void finish() override;

private:
    Destination destination_;
    std::optional<OutputFile> output_;
};

}  // namespace tovrin
