#pragma once

// The library's conversion in memory, for the tests that hold it against the
// tool's: its status and the bytes it handed back, the block freed.

#include "support/bitmap_fixture.h"

#include <tovrin/tovrin.h>

namespace fixture {

struct InMemory {
    tovrin_status status;
    Bytes bytes;  // empty where the library refused
};

inline InMemory convertedInMemory(const Bytes& source, unsigned flags) {
    unsigned char* block = nullptr;
    std::size_t size = 0;
    const tovrin_status status = tovrin_convert_memory(source.data(), source.size(), flags, &block, &size);
    Bytes bytes(block, block + size);
    tovrin_free(block);
    return {status, std::move(bytes)};
}

}  // namespace fixture
