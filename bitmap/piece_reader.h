#pragma once

// Reading pixel rows in pieces of about a cache's size and converting each
// piece's whole rows as soon as they have arrived, while still in cache.

#include "bitmap/byte_source.h"
#include "bitmap/pixel_buffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tovrin {

// Rows arrive in pieces small enough to stay in a core's own cache until they
// have been converted.
inline constexpr std::size_t arrivalPiece = std::size_t{512} << 10;

// How rows are worked on as soon as they have been read. Source rows are
// `rowStride` bytes apart; `convert` turns `count` of them, starting at
// `rows`, into result rows `resultStride` bytes apart from `results`, storing
// the first `resultBytes` of each. Result row r lies r * resultStride bytes
// from the start of the buffer, never past where source row r lay in file
// order, and never longer than a source row (both strides positive); its
// bytes past `resultBytes` end up as they lay there in file order.
struct RowConversion {
    std::int32_t rowStride;
    std::int32_t resultStride;
    std::int32_t resultBytes;
    std::function<void(const std::uint8_t* rows, std::uint8_t* results, std::int32_t count)> convert;
};

// Fills `pixels` (a whole number of rows) from `source`, which stands at
// byte `offset`, and converts every row. When the results are smaller than
// the rows, each piece is read in just past the results so far rather than
// at its own place in file order, so that only about as much of the buffer
// is touched as the results need. Pieces end on file blocks of
// fileBlockSize, the size the buffer's placement in its page is matched to.
// Throws what source.read throws.
void readRowsInPieces(ByteSource& source, std::int32_t offset, PixelBuffer& pixels, const RowConversion& conversion);

}  // namespace tovrin
