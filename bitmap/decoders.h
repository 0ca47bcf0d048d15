#pragma once

// The row decoders behind decodeAnyBmp, one file each. Each is given the
// source's kind and an output whose geometry, palette and rows (their bytes
// not yet set) are, fills every byte of the rows, padding with zeros, and
// returns an empty string, or the phrase that says why the source is
// malformed. Bounds are checked where a run, a delta or a row is read,
// before anything is written.

#include "bitmap/any_bmp.h"

#include <vector>

namespace tovrin {

// What each palette index is written as: the index itself, or its entry's gray level.
using IndexLevels = std::array<std::uint8_t, 256>;

// 1-, 2-, 4- and 8-bit uncompressed rows to one byte a pixel, levels[index];
// an index past the palette's entries is refused.
std::string decodePaletteRows(const BmpKind& kind, std::span<const std::uint8_t> file, DecodedBitmap& out,
                              const IndexLevels& levels);

// RLE8 and RLE4 to one byte a pixel, levels[index]; skipped pixels take
// index 0's. With `bands`, out.pixels holds `slots` bands of `rows` rows,
// used in turn, and each band goes to `full` once complete (the rows in file
// order; the last band may be shorter); when `full` returns, the next band's
// slot may be written. A band handed on stays written, so a caller that must
// not write a malformed picture's rows checks the stream with checkRleStream
// first.
struct RowBands {
    std::int32_t rows;
    std::int32_t slots;
    std::function<void(std::span<const std::uint8_t> rows)> full;
};
std::string decodeRleRows(const BmpKind& kind, std::span<const std::uint8_t> file, DecodedBitmap& out,
                          const IndexLevels& levels, const RowBands* bands = nullptr);

// For a check that follows a source as it is read: every byte read so far,
// once there are at least `need` of them or reading is over (then fewer), from
// the same first byte as the bytes the check was given.
using MoreBytes = std::function<std::span<const std::uint8_t>(std::size_t need)>;

// Where an RLE stream stands before one of its operations: the operation's
// offset in the file, and the row and pixel the stream is at.
struct RleMark {
    std::size_t offset;
    std::int64_t y;
    std::int64_t x;
};

// Goes through an RLE stream as decodeRleRows does, writing nothing (out's
// pixels are not needed): the same phrase, or an empty string. With `more`,
// `file` is the source's first bytes, and the check waits for the rest.
// With `bandStarts`, it also notes where each band of `bandRows` rows
// starts: the stream's start for the first, then the operation that moves
// the stream into the band's rows.
std::string checkRleStream(const BmpKind& kind, std::span<const std::uint8_t> file, const DecodedBitmap& out,
                           const MoreBytes* more = nullptr, std::int64_t bandRows = 0,
                           std::vector<RleMark>* bandStarts = nullptr);

// Decodes band `band` alone of a stream so checked, from its start, into its
// slot of out.pixels, laid out as `bands` says (bands.full is not called).
// Bands of one stream may so be decoded in any order, on several threads.
std::string decodeRleBand(const BmpKind& kind, std::span<const std::uint8_t> file, DecodedBitmap& out,
                          const IndexLevels& levels, const RowBands& bands, std::int64_t band, const RleMark& start);

// 16-, 24- and 32-bit pixels, default layouts or bit fields, to BGR bytes,
// or with `gray` to gray levels.
std::string decodeBitFieldRows(const BmpKind& kind, std::span<const std::uint8_t> file, DecodedBitmap& out,
                               const GrayRule* gray);

// Checks the masks of a 16- or 32-bit kind: each colour's nonzero and
// contiguous, none overlapping another (alpha's included) nor wider than the pixel.
std::string checkBitFields(const BmpKind& kind);

// The phrase for an index past a palette of `entries` entries.
std::string indexPastPalette(unsigned index, std::uint32_t entries);

}  // namespace tovrin
