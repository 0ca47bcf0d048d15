#pragma once

// Where a conversion reads its source from: a file or a block of memory. Both
// answer alike, so the header checks and the row reader exist only once.

#include "bitmap/pixel_buffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace tovrin {

// Closes a stream without examining the result; used when a run is abandoned.
struct StreamCloser {
    void operator()(std::FILE* stream) const noexcept { std::fclose(stream); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// Where a file's whole bytes are kept while the decoders read them: one block
// on large pages when its length is known (no page-by-page faults and clearing
// of a growing vector), a vector for what comes past that length.
struct WholeStorage {
    PixelBuffer block;
    std::vector<std::uint8_t> grown;
};

// Told how a whole read goes, for a decoder that starts on the first bytes:
// `arrived` is given every byte read so far, more each time, in a block that
// stays where it is; `moving` is called before they go elsewhere.
struct WholeProgress {
    std::function<void(std::span<const std::uint8_t> sofar)> arrived;
    std::function<void()> moving;
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads exactly `size` bytes from the current position on.
    // Throws Failure::badFormat when fewer are left.
    virtual void read(void* into, std::size_t size) = 0;
    // Reads up to `size` bytes from the current position on, fewer only
    // where the source ends; returns how many. Throws Failure::cannotOpen
    // when a file cannot be read.
    virtual std::size_t readSome(void* into, std::size_t size) = 0;
    // Goes to byte `position`. Past the end is no error; reading there is.
    // Throws Failure::badFormat for a negative position.
    virtual void seek(std::int32_t position) = 0;
    // False when the source surely ends before `size` bytes from `position`
    // on, so that no room need be made for them; a file learns its length
    // only by reading, and says true.
    virtual bool mayHold(std::int64_t position, std::int64_t size) const = 0;
    // Reading is over: a file is closed, so that the result may replace it.
    virtual void close() = 0;
    // Every byte of the source, from its first on, for the decoders that
    // need the whole file at once: a block of memory as it is, a file read
    // into `storage`, told to `progress` (when given) piece by piece. Throws
    // Failure::cannotOpen when a file cannot be read.
    virtual std::span<const std::uint8_t> whole(WholeStorage& storage, const WholeProgress* progress = nullptr) = 0;
};

class FileSource final : public ByteSource {
public:
    // Throws Failure::cannotOpen when `path` cannot be opened or read.
    explicit FileSource(const char* path);
    // The same for a stream opened by the caller, at its start.
    explicit FileSource(Stream stream);
    void read(void* into, std::size_t size) override;
    std::size_t readSome(void* into, std::size_t size) override;
    void seek(std::int32_t position) override;
    bool mayHold(std::int64_t, std::int64_t) const override { return true; }
    void close() override { stream_.reset(); }
    std::span<const std::uint8_t> whole(WholeStorage& storage, const WholeProgress* progress = nullptr) override;

private:
    Stream stream_;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    void read(void* into, std::size_t size) override;
    std::size_t readSome(void* into, std::size_t size) override;
    void seek(std::int32_t position) override;
    bool mayHold(std::int64_t position, std::int64_t size) const override;
    void close() override {}
    std::span<const std::uint8_t> whole(WholeStorage&, const WholeProgress* = nullptr) override { return {bytes_, size_}; }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace tovrin
