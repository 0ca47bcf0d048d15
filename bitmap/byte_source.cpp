#include "bitmap/byte_source.h"

#include "bitmap/failure.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tovrin {

FileSource::FileSource(const char* path) : FileSource(Stream(std::fopen(path, "rb"))) {}

FileSource::FileSource(Stream stream) : stream_(std::move(stream)) {
    if (!stream_) {
        throw Failure::cannotOpen;
    }
    // Some systems open a folder for reading and fail only at the first read;
    // a source that cannot be read at all is no file to convert. Running out
    // of bytes is not such a failure: an empty file is a bad image.
    const int first = std::fgetc(stream_.get());
    if (first == EOF) {
        if (std::ferror(stream_.get())) {
            throw Failure::cannotOpen;
        }
        return;
    }
    std::ungetc(first, stream_.get());
}

void FileSource::read(void* into, std::size_t size) {
    if (size > 0 && std::fread(into, size, 1, stream_.get()) != 1) {
        throw Failure::badFormat;
    }
}

void FileSource::seek(std::int32_t position) {
    if (position < 0 || std::fseek(stream_.get(), position, SEEK_SET) != 0) {
        throw Failure::badFormat;
    }
}

std::span<const std::uint8_t> FileSource::whole(std::vector<std::uint8_t>& storage) {
    if (!stream_ || std::fseek(stream_.get(), 0, SEEK_SET) != 0) {
        throw Failure::cannotOpen;
    }
    storage.clear();
    // A bitmap's sizes are 32-bit: past 4 GiB no decoder has anything to read.
    constexpr std::size_t limit = std::size_t{0xFFFFFFFFu} < SIZE_MAX ? std::size_t{0xFFFFFFFFu} : SIZE_MAX;
    // Room for the whole file at once, so that growing never copies what was
    // read; its length is only a hint (the file may change), reading decides.
    if (std::fseek(stream_.get(), 0, SEEK_END) == 0) {
        const long length = std::ftell(stream_.get());
        if (length > 0) {
            // One byte more: the read that finds the end needs a place too.
            storage.reserve(std::min<std::size_t>(static_cast<std::size_t>(length), limit - 1) + 1);
        }
    }
    if (std::fseek(stream_.get(), 0, SEEK_SET) != 0) {
        throw Failure::cannotOpen;
    }
    std::size_t have = 0;
    while (have < limit) {
        // Within the room reserved while there is some, so that it is never outgrown.
        const std::size_t room = storage.capacity() > have ? storage.capacity() - have : std::size_t{1} << 20;
        const std::size_t piece = std::min({std::size_t{1} << 20, room, limit - have});
        storage.resize(have + piece);
        const std::size_t got = std::fread(storage.data() + have, 1, piece, stream_.get());
        have += got;
        if (got < piece) {
            break;
        }
    }
    if (std::ferror(stream_.get())) {
        throw Failure::cannotOpen;
    }
    storage.resize(have);
    return {storage.data(), storage.size()};
}

// As from a file: nothing to read is no failure, wherever the position is.
void MemorySource::read(void* into, std::size_t size) {
    if (size == 0) {
        return;
    }
    if (at_ > size_ || size > size_ - at_) {
        throw Failure::badFormat;
    }
    std::memcpy(into, bytes_ + at_, size);
    at_ += size;
}

void MemorySource::seek(std::int32_t position) {
    if (position < 0) {
        throw Failure::badFormat;
    }
    at_ = static_cast<std::size_t>(position);
}

bool MemorySource::mayHold(std::int64_t position, std::int64_t size) const {
    // Both are at most 2^31 - 1 where they come from, so the sum cannot wrap.
    return size == 0 || (position >= 0 && size > 0 && static_cast<std::uint64_t>(position + size) <= size_);
}

}  // namespace tovrin
