#pragma once

// tovrin's three conversions, the one place that joins the file format
// (bitmap/) and the luminance kernels (gray/). Each loads the source's rows
// through the bitmap layer, works in place in that one buffer, and writes the
// destination; a source and a destination are files or memory alike. Failures
// are thrown as a Failure (bitmap/failure.h).

#include "bitmap/bitmap_file.h"
#include "gray/gray_rule.h"

#include <cstdint>

namespace tovrin {

// 24-bit source to compact gray bitmap.
void reduceDirectColour(ByteSource& source, const HeaderBlock& header, ByteSink& destination);

// 8-bit palette source to compact gray bitmap. Always reads 256 palette
// entries from just after the information header (byte 54 behind a 40-byte
// one), whatever the source's own palette size.
void remapPalette(ByteSource& source, const HeaderBlock& header, ByteSink& destination);

// 8-bit source to full-palette gray bitmap, pixel bytes unchanged.
void expandGrayPalette(ByteSource& source, const HeaderBlock& header, ByteSink& destination);

// The whole conversion: reads and checks the header, then the expansion
// (`expand`, the tool's /r) or the reduction its bit count calls for.
void convertBitmap(ByteSource& source, ByteSink& destination, bool expand);

}  // namespace tovrin
