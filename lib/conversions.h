#pragma once

// tovrin's three conversions, the one place that joins the file format
// (bitmap/) and the luminance kernels (gray/). Each loads the source's rows
// through the bitmap layer, works in place in that one buffer, and writes the
// destination; a source and a destination are files or memory alike. Failures
// are thrown as a Failure (bitmap/failure.h).
//
// The two reductions end in writeGrayRows, which takes gray rows from
// wherever they came (a decoder of another bitmap kind as well) and writes
// them in the form asked for.

#include "bitmap/bitmap_file.h"
#include "gray/gray_rule.h"

#include <cstdint>
#include <span>

namespace tovrin {

// What a conversion writes.
enum class GrayForm : std::uint8_t {
    // The default run: gray levels behind one black palette entry.
    compact,
    // The /r expansion: an 8-bit source's pixel bytes, whatever they are,
    // behind the gray ramp.
    expanded,
    // The gray levels behind the gray ramp, so that any viewer shows them:
    // byte for byte the expansion of the default run's result, made in one
    // pass; for a compact gray source, its expansion.
    viewable,
};

// A compact gray bitmap (8 bits, one palette entry): its pixel bytes are gray
// levels already, and the default run would take them for a palette.
bool isCompactGray(const HeaderBlock& header);

// Writes the gray rows of a reduction of the source `header` describes (its
// rows of 8-bit levels, padding included) in `form`, compact or viewable.
// The viewable header is the compact one as the expansion would read it
// back: 8 bits, entry 0 black.
void writeGrayRows(ByteSink& destination, const HeaderBlock& header, std::span<const std::uint8_t> rows,
                   GrayForm form);

// writeGrayRows' first part, for rows that come in pieces: begins the
// destination and writes all that goes before `size` bytes of rows. The
// caller writes them, then finishes the destination.
void beginGrayRows(ByteSink& destination, const HeaderBlock& header, std::size_t size, GrayForm form);

// 24-bit source to gray bitmap (compact or viewable).
void reduceDirectColour(ByteSource& source, const HeaderBlock& header, ByteSink& destination, GrayForm form);

// 8-bit palette source to gray bitmap (compact or viewable). Always reads
// 256 palette entries from just after the information header (byte 54
// behind a 40-byte one), whatever the source's own palette size.
void remapPalette(ByteSource& source, const HeaderBlock& header, ByteSink& destination, GrayForm form);

// 8-bit source to full-palette gray bitmap, pixel bytes unchanged.
void expandGrayPalette(ByteSource& source, const HeaderBlock& header, ByteSink& destination);

// The whole conversion: reads and checks the header, then the expansion
// (GrayForm::expanded, the tool's /r) or the reduction its bit count calls
// for; a viewable compact gray source is expanded.
void convertBitmap(ByteSource& source, ByteSink& destination, GrayForm form);

// convertBitmap with the decoders of every bitmap kind: a source it reads
// gives its result byte for byte; one it refuses as malformed is read whole
// and decoded (RLE, 1- to 32-bit, bit fields, OS/2 headers), then written in
// `form`. The expansion reads only what convertBitmap reads.
void convertAnyBitmap(ByteSource& source, ByteSink& destination, GrayForm form);

// The form the public flags ask for: TOVRIN_VIEWABLE decides over
// TOVRIN_EXPAND_PALETTE; other bits are ignored.
GrayForm formOf(unsigned flags);

// The conversion the public flags ask for, for every entry point alike:
// the form, and with TOVRIN_ANY_BMP the decoders of every kind.
void convertWithFlags(ByteSource& source, ByteSink& destination, unsigned flags);

}  // namespace tovrin
