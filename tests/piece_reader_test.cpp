// The piece reader on its own: rows read in pieces, converted as they arrive
// and, when the results are smaller, read in just past them. Whatever the
// shape, the buffer must end as a plain forward pass in file order leaves it.

#include "bitmap/byte_source.h"
#include "bitmap/failure.h"
#include "bitmap/piece_reader.h"
#include "bitmap/pixel_buffer.h"
#include "support/bitmap_fixture.h"
#include "support/tool_runner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using fixture::Bytes;

struct Shape {
    const char* name;
    std::int32_t width;         // result bytes a row
    std::int32_t rows;
    int step;                   // source bytes per result byte: 3 packs, 1 converts in place
    std::int32_t offset;        // where the rows start in the source
};

// Stand-in for a kernel: result byte x of a row comes from source byte step * x.
std::uint8_t convertByte(std::uint8_t b) { return static_cast<std::uint8_t>(b * 7 + 1); }

std::int32_t strideOf(std::int32_t bytes) { return (bytes + 3) / 4 * 4; }

// The rows behind `offset` bytes of something else, each byte telling its place.
Bytes sourceOf(const Shape& s) {
    const std::size_t size = static_cast<std::size_t>(strideOf(s.width * s.step)) * s.rows;
    Bytes bytes(static_cast<std::size_t>(s.offset) + size);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
    }
    return bytes;
}

// A forward pass in file order over the rows, in place.
Bytes expectedOf(const Shape& s, const Bytes& source) {
    const std::int32_t rowStride = strideOf(s.width * s.step);
    const std::int32_t resultStride = strideOf(s.width);
    Bytes rows(source.begin() + s.offset, source.end());
    for (std::int32_t r = 0; r < s.rows; ++r) {
        for (std::int32_t x = 0; x < s.width; ++x) {
            rows[static_cast<std::size_t>(r * resultStride + x)] =
                convertByte(source[static_cast<std::size_t>(s.offset + r * rowStride + s.step * x)]);
        }
    }
    rows.resize(static_cast<std::size_t>(resultStride) * s.rows);
    return rows;
}

Bytes readInPieces(const Shape& s, tovrin::ByteSource& source, std::int32_t& converted) {
    const std::int32_t rowStride = strideOf(s.width * s.step);
    const std::int32_t resultStride = strideOf(s.width);
    tovrin::PixelBuffer pixels = tovrin::PixelBuffer::allocate(rowStride * s.rows, static_cast<std::uint32_t>(s.offset));
    const tovrin::RowConversion conversion{
        rowStride, resultStride, s.width, [&](const std::uint8_t* rows, std::uint8_t* results, std::int32_t count) {
            converted += count;
            for (std::int32_t r = 0; r < count; ++r) {
                for (std::int32_t x = 0; x < s.width; ++x) {
                    results[r * resultStride + x] = convertByte(rows[r * rowStride + s.step * x]);
                }
            }
        }};
    source.seek(s.offset);
    tovrin::readRowsInPieces(source, s.offset, pixels, conversion);
    return Bytes(pixels.data(), pixels.data() + static_cast<std::size_t>(resultStride) * s.rows);
}

const Shape shapes[] = {
    {"a few small rows, no room to slide", 5, 7, 3, 54},
    {"packed rows over many pieces, sliding", 1001, 1000, 3, 54},
    {"rows starting on a file block", 1000, 900, 3, 4096},
    {"rows starting just before a file block", 999, 900, 3, 4095},
    {"a row longer than a piece", 300001, 5, 3, 54},
    {"rows without padding", 1024, 700, 3, 1078},
    {"in place, as the palette remap", 1001, 2000, 1, 1078},
    {"one row", 7, 1, 3, 58},
};

TEST(PieceReader, LeavesWhatAForwardPassInFileOrderLeavesFromMemoryAndFile) {
    fixture::TempDir dir;
    for (const Shape& s : shapes) {
        const Bytes source = sourceOf(s);
        const Bytes expected = expectedOf(s, source);
        std::int32_t converted = 0;
        tovrin::MemorySource memory(source.data(), source.size());
        EXPECT_EQ(readInPieces(s, memory, converted), expected) << s.name << " (memory)";
        EXPECT_EQ(converted, s.rows) << s.name;

        const std::string path = dir.file("rows.bin");
        fixture::writeFile(path, source);
        tovrin::FileSource file(path.c_str());
        converted = 0;
        EXPECT_EQ(readInPieces(s, file, converted), expected) << s.name << " (file)";
        EXPECT_EQ(converted, s.rows) << s.name;
    }
}

TEST(PieceReader, ASourceEndingEarlyIsABadImageAfterTheRowsItHad) {
    for (const Shape& s : {shapes[0], shapes[1], shapes[4]}) {
        Bytes source = sourceOf(s);
        source.pop_back();
        tovrin::MemorySource memory(source.data(), source.size());
        std::int32_t converted = 0;
        try {
            readInPieces(s, memory, converted);
            ADD_FAILURE() << s.name << ": a short source was read whole";
        } catch (tovrin::Failure failure) {
            EXPECT_EQ(failure, tovrin::Failure::badFormat) << s.name;
        }
        EXPECT_LT(converted, s.rows) << s.name;
    }
}

}  // namespace
