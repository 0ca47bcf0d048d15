#include "bitmap/byte_sink.h"

#include "bitmap/failure.h"

#include <cstring>

namespace tovrin {

void MemorySink::begin(std::size_t size) {
    block_.reset(static_cast<std::uint8_t*>(std::malloc(size > 0 ? size : 1)));
    if (!block_) {
        throw Failure::noMemory;
    }
    size_ = size;
    used_ = 0;
}

void MemorySink::write(const void* bytes, std::size_t size) {
    // The writers announce exactly what they write; more would be a fault here.
    if (size > size_ - used_) {
        throw Failure::cannotWrite;
    }
    if (size > 0) {
        std::memcpy(block_.get() + used_, bytes, size);
        used_ += size;
    }
}

}  // namespace tovrin
