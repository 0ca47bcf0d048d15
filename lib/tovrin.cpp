// The C interface of include/tovrin/tovrin.h over the bitmap and gray layers.
// No exception crosses it: every thrown message text becomes its status.

#include "tovrin/tovrin.h"

#include "bitmap/bitmap_file.h"
#include "gray/gray_convert.h"
#include "gray/gray_kernels.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

namespace {

using namespace tovrin;

// Matches by pointer, not by text. Only the exact message:: constants map to their own statuses;
// every other thrown text, the bad-format one included, becomes TOVRIN_BAD_FORMAT.
tovrin_status statusOf(const char* text) {
    if (text == message::cannotOpenFile) return TOVRIN_CANNOT_OPEN;
    if (text == message::memoryAllocationFailed) return TOVRIN_NO_MEMORY;
    if (text == message::cannotCreateFile) return TOVRIN_CANNOT_CREATE;
    if (text == message::cannotWriteToFile) return TOVRIN_CANNOT_WRITE;
    return TOVRIN_BAD_FORMAT;
}

// The expansion flag is tested before the bit count, so it chooses the conversion even for a
// 24-bit source. Without the flag an 8-bit source is remapped, a 24-bit one is reduced, and any
// other bit count is refused. The header block is read once, before that choice.
void convertFile(const char* sourcePath, const char* destinationPath, unsigned flags) {
    Stream source = openForReading(sourcePath);
    if (!source) {
        throw message::cannotOpenFile;
    }
    const HeaderBlock header = readHeaderBlock(source.get());
    const Destination destination{destinationPath, sourcePath};
    if ((flags & TOVRIN_EXPAND_PALETTE) != 0) {
        expandGrayPalette(source, header, destination);
    } else if (header.biBitCount == 8) {
        remapPalette(source, header, destination);
    } else if (header.biBitCount == 24) {
        reduceDirectColour(source, header, destination);
    } else {
        throw message::badImageFormat;
    }
}

// Runs `work`, turning what it throws into a status.
template <typename Work>
tovrin_status guarded(Work&& work) noexcept {
    try {
        work();
    } catch (const char* text) {
        return statusOf(text);
    } catch (const std::bad_alloc&) {
        return TOVRIN_NO_MEMORY;
    } catch (...) {
        // Anything thrown that is neither a message text nor bad_alloc is reported as a write
        // failure.
        return TOVRIN_CANNOT_WRITE;
    }
    return TOVRIN_OK;
}

// Pixels go through the row kernel in rows short enough for its 32-bit
// counts; a later row's results land after an earlier row's, so converting
// in place stays a single forward pass.
constexpr std::size_t pixelsPerRow = std::size_t{1} << 24;

}  // namespace

extern "C" {

const char* tovrin_status_message(tovrin_status s) {
    switch (s) {
    case TOVRIN_OK: return "";
    case TOVRIN_CANNOT_OPEN: return message::cannotOpenFile;
    case TOVRIN_BAD_FORMAT: return message::badImageFormat;
    case TOVRIN_NO_MEMORY: return message::memoryAllocationFailed;
    case TOVRIN_CANNOT_CREATE: return message::cannotCreateFile;
    case TOVRIN_CANNOT_WRITE: return message::cannotWriteToFile;
    }
    return "Error: Unknown status";
}

const char* tovrin_version(void) { return TOVRIN_VERSION_STRING; }

tovrin_status tovrin_convert_file(const char* src_path, const char* dst_path, unsigned flags) {
    // Null paths are refused before anything is opened: a missing source as CANNOT_OPEN, a missing
    // destination as CANNOT_CREATE.
    if (src_path == nullptr) return TOVRIN_CANNOT_OPEN;
    if (dst_path == nullptr) return TOVRIN_CANNOT_CREATE;
    return guarded([&] { convertFile(src_path, dst_path, flags); });
}

// A first version through temporary files; it gives the file conversion's
// bytes and statuses exactly.
tovrin_status tovrin_convert_memory(const unsigned char* src, size_t size, unsigned flags, unsigned char** out,
                                    size_t* out_size) {
    // With nowhere to put the result, nothing is done. After this check the outputs are cleared
    // first, so every later failure leaves them null and zero.
    if (out == nullptr || out_size == nullptr) return TOVRIN_CANNOT_CREATE;
    *out = nullptr;
    *out_size = 0;
    // A null source with size 0 is empty input: it is written as an empty file and converted, and
    // the conversion's status decides the result.
    if (src == nullptr && size > 0) return TOVRIN_BAD_FORMAT;
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error);
    if (error) return TOVRIN_CANNOT_CREATE;
    static std::atomic<unsigned> counter{0};
    // Gives names such as tovrin-<address>-3.in and .out in the temporary folder. The address is
    // of a local, and the counter is shared by all calls and incremented atomically, so calls in
    // progress in one process get different counters.
    const std::string stem = (folder / ("tovrin-" + std::to_string(reinterpret_cast<std::uintptr_t>(&error)) +
                                        "-" + std::to_string(counter++)))
                                 .string();
    const std::string sourcePath = stem + ".in";
    const std::string resultPath = stem + ".out";
    tovrin_status status = guarded([&] {
        Stream source(std::fopen(sourcePath.c_str(), "wb"));
        // The source is closed here, through release(), so a failed close counts as a failure to
        // create it, just as a failed or short write does.
        if (!source || (size > 0 && std::fwrite(src, 1, size, source.get()) != size) ||
            std::fclose(source.release()) != 0) {
            throw message::cannotCreateFile;
        }
        convertFile(sourcePath.c_str(), resultPath.c_str(), flags);
        Stream result(std::fopen(resultPath.c_str(), "rb"));
        if (!result) throw message::cannotWriteToFile;
        // The length comes from seeking to the end. An empty result still gets a one-byte block,
        // so success returns a block to free.
        std::fseek(result.get(), 0, SEEK_END);
        const long length = std::ftell(result.get());
        std::fseek(result.get(), 0, SEEK_SET);
        auto* block = static_cast<unsigned char*>(std::malloc(length > 0 ? static_cast<std::size_t>(length) : 1));
        if (block == nullptr) throw message::memoryAllocationFailed;
        // The whole length is read as one item, so a short read counts as a failure; the block is
        // freed before the throw.
        if (length > 0 && std::fread(block, static_cast<std::size_t>(length), 1, result.get()) != 1) {
            std::free(block);
            throw message::cannotWriteToFile;
        }
        *out = block;
        *out_size = static_cast<std::size_t>(length);
    });
    // Both temporary files are removed whatever the status, including files that a failed step
    // never created.
    std::remove(sourcePath.c_str());
    std::remove(resultPath.c_str());
    return status;
}

void tovrin_free(void* block) { std::free(block); }

void tovrin_gray_from_bgr(const unsigned char* bgr, size_t count, unsigned char* gray) {
    // Splits the pixels into rows of at most 2^24 so each width fits the kernel's 32-bit counts.
    // For example, 16,777,221 pixels go as one row of 16,777,216 and one of 5. Each row's source
    // stride is three bytes a pixel and its destination stride is one.
    for (std::size_t done = 0; done < count; done += pixelsPerRow) {
        const auto width = static_cast<std::int32_t>(std::min(pixelsPerRow, count - done));
        reduceRows(bgr + 3 * done, gray + done, width, 1, 3 * width, width);
    }
}

void tovrin_gray_from_rgb(const unsigned char* rgb, size_t count, unsigned char* gray) {
    // The kernels read blue first: swap each block into order on the stack.
    constexpr std::size_t block = 4096;
    // Holds 4096 pixels of three bytes, 12,288 bytes, reused for each block; each block is reduced
    // as a row of its own.
    std::array<unsigned char, 3 * block> swapped;
    for (std::size_t done = 0; done < count; done += block) {
        const std::size_t n = std::min(block, count - done);
        const unsigned char* in = rgb + 3 * done;
        for (std::size_t i = 0; i < n; ++i) {
            swapped[3 * i] = in[3 * i + 2];
            swapped[3 * i + 1] = in[3 * i + 1];
            swapped[3 * i + 2] = in[3 * i];
        }
        const auto width = static_cast<std::int32_t>(n);
        reduceRows(swapped.data(), gray + done, width, 1, 3 * width, width);
    }
}

void tovrin_gray_table(const unsigned char* entries, size_t count, unsigned char* table) {
    // Entries lie four bytes apart: the first three bytes go to the palette rule and the fourth is
    // skipped. A count of zero writes nothing.
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* entry = entries + 4 * i;
        table[i] = grayFromPaletteEntry(entry[0], entry[1], entry[2]);
    }
}

}  // extern "C"
