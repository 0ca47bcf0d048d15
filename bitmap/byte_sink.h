#pragma once

// Where a conversion writes its result: a block of memory for the caller, or
// a file (lib/output_file.h, above this floor, since files are replaced
// through the library's one atomic writer). The writers tell the total size
// first.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tovrin {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Starts a result of `size` bytes in all. Throws Failure::cannotCreate
    // (a file) or Failure::noMemory (a block).
    virtual void begin(std::size_t size) = 0;
    // Throws Failure::cannotWrite.
    virtual void write(const void* bytes, std::size_t size) = 0;
    // The whole result is written. Throws Failure::cannotWrite.
    virtual void finish() = 0;
};

class MemorySink final : public ByteSink {
public:
    void begin(std::size_t size) override;
    void write(const void* bytes, std::size_t size) override;
    void finish() override {}
    // Hands the finished block, from std::malloc, to the caller.
    std::uint8_t* release() { return block_.release(); }
    std::size_t size() const { return used_; }

private:
    struct Free {
        void operator()(std::uint8_t* block) const noexcept { std::free(block); }
    };
    std::unique_ptr<std::uint8_t, Free> block_;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
};

}  // namespace tovrin
