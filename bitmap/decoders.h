#pragma once

// The row decoders behind decodeAnyBmp, one file each. Each is given the
// source's kind and an output whose geometry, palette and zeroed rows are
// set, fills the rows, and returns an empty string, or the phrase that says
// why the source is malformed. Bounds are checked where a run, a delta or a
// row is read, before anything is written.

#include "bitmap/any_bmp.h"

namespace tovrin {

// 1-, 2-, 4- and 8-bit uncompressed rows to 8-bit indices.
std::string decodePaletteRows(const BmpKind& kind, std::span<const std::uint8_t> file, DecodedBitmap& out);

// RLE8 and RLE4 to 8-bit indices; skipped pixels keep index 0.
std::string decodeRleRows(const BmpKind& kind, std::span<const std::uint8_t> file, DecodedBitmap& out);

// 16- and 32-bit pixels, default layouts or bit fields, to BGR bytes.
std::string decodeBitFieldRows(const BmpKind& kind, std::span<const std::uint8_t> file, DecodedBitmap& out);

// Checks the masks of a 16- or 32-bit kind: each colour's nonzero and
// contiguous, none overlapping another (alpha's included) nor wider than the pixel.
std::string checkBitFields(const BmpKind& kind);

// Checks that no index in `out`'s rows reaches past its palette entries.
std::string checkIndices(const DecodedBitmap& out);

// The phrase for an index past a palette of `entries` entries.
std::string indexPastPalette(unsigned index, std::uint32_t entries);

}  // namespace tovrin
