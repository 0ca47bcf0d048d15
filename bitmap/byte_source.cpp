#include "bitmap/byte_source.h"

#include "bitmap/failure.h"

#include <algorithm>
#include <climits>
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

std::size_t FileSource::readSome(void* into, std::size_t size) {
    const std::size_t got = size > 0 ? std::fread(into, 1, size, stream_.get()) : 0;
    if (got < size && std::ferror(stream_.get())) {
        throw Failure::cannotOpen;
    }
    return got;
}

void FileSource::seek(std::int32_t position) {
    if (position < 0 || std::fseek(stream_.get(), position, SEEK_SET) != 0) {
        throw Failure::badFormat;
    }
}

std::span<const std::uint8_t> FileSource::whole(WholeStorage& storage, const WholeProgress* progress) {
    if (!stream_ || std::fseek(stream_.get(), 0, SEEK_SET) != 0) {
        throw Failure::cannotOpen;
    }
    storage = {};
    // A bitmap's sizes are 32-bit: past 4 GiB no decoder has anything to read.
    constexpr std::size_t limit = std::size_t{0xFFFFFFFFu} < SIZE_MAX ? std::size_t{0xFFFFFFFFu} : SIZE_MAX;
    // The length is only a hint (the file may change): reading decides.
    long length = -1;
    if (std::fseek(stream_.get(), 0, SEEK_END) == 0) {
        length = std::ftell(stream_.get());
    }
    if (std::fseek(stream_.get(), 0, SEEK_SET) != 0) {
        throw Failure::cannotOpen;
    }
    std::size_t have = 0;
    if (length > 0 && length < INT32_MAX) {
        // One byte more: a file that has grown since fills it, and goes on below.
        const std::size_t room = static_cast<std::size_t>(length) + 1;
        storage.block = PixelBuffer::allocate(static_cast<std::int32_t>(room));
        // In pieces where someone follows: a small first one, so that the
        // headers are there at once, then larger ones.
        std::size_t piece = progress != nullptr ? std::size_t{64} << 10 : room;
        while (have < room) {
            const std::size_t want = std::min(piece, room - have);
            const std::size_t got = std::fread(storage.block.data() + have, 1, want, stream_.get());
            have += got;
            if (std::ferror(stream_.get())) {
                throw Failure::cannotOpen;
            }
            if (progress != nullptr && have < room) {
                progress->arrived({storage.block.data(), have});
            }
            if (got < want) {
                return {storage.block.data(), have};
            }
            piece = std::size_t{1} << 20;
        }
        if (progress != nullptr) {
            progress->moving();
        }
        storage.grown.assign(storage.block.data(), storage.block.data() + have);
        storage.block = {};
    }
    std::vector<std::uint8_t>& bytes = storage.grown;
    while (have < limit) {
        const std::size_t piece = std::min(std::size_t{1} << 20, limit - have);
        bytes.resize(have + piece);
        const std::size_t got = std::fread(bytes.data() + have, 1, piece, stream_.get());
        have += got;
        if (got < piece) {
            break;
        }
    }
    if (std::ferror(stream_.get())) {
        throw Failure::cannotOpen;
    }
    bytes.resize(have);
    return {bytes.data(), bytes.size()};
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

std::size_t MemorySource::readSome(void* into, std::size_t size) {
    const std::size_t got = at_ < size_ ? std::min(size, size_ - at_) : 0;
    if (got > 0) {
        std::memcpy(into, bytes_ + at_, got);
        at_ += got;
    }
    return got;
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
