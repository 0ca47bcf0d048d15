#pragma once

// The bitmap layer's chief header: everything tovrin knows of the Windows
// bitmap format, in one include for the conversions above it. It declares
// loading the pixel rows into one buffer and the two gray output forms, and
// brings in the rest of the format: the header block (header_block.h), the
// byte sources and sinks, files or memory alike, the piece reader and the
// pixel buffer. Failures are thrown as a Failure (bitmap/failure.h).

#include "bitmap/byte_sink.h"
#include "bitmap/byte_source.h"
#include "bitmap/failure.h"
#include "bitmap/header_block.h"
#include "bitmap/piece_reader.h"
#include "bitmap/pixel_buffer.h"

#include <cstdint>
#include <span>

namespace tovrin {

// Allocates `size` bytes, reads them from bfOffBits, then closes the source.
// Throws Failure::noMemory or Failure::badFormat; a source
// that knows it is too short is refused before anything is allocated.
// With a `conversion` (`size` is then a whole number of its rows), the rows
// are read in pieces of about a cache's size and converted as they come, so
// that they are worked on while still in cache; a short source still fails
// before the function returns.
PixelBuffer loadPixelRows(ByteSource& source, const HeaderBlock& header, std::int32_t size,
                          const RowConversion* conversion = nullptr);

// Writes the 58-byte header block (a 40-byte information header) with a
// single black palette entry, then `pixels`, to `sink`. Throws what the sink
// throws: Failure::cannotCreate, noMemory, cannotWrite.
void writeCompactGrayBitmap(ByteSink& sink, const HeaderBlock& header,
                            std::span<const std::uint8_t> pixels);

// Writes the header (a 40-byte information header), header.bmiColors[0] as
// palette entry 0, the gray ramp (i, i, i, 0) for entries 1 to 255, then
// `pixels`. Throws as writeCompactGrayBitmap.
void writeFullPaletteGrayBitmap(ByteSink& sink, const HeaderBlock& header,
                                std::span<const std::uint8_t> pixels);

// The two writers' first part, for pixels that come in pieces: begins `sink`
// and writes all that goes before `size` bytes of pixels. The caller writes
// them, then finishes the sink.
void beginCompactGrayBitmap(ByteSink& sink, const HeaderBlock& header, std::size_t size);
void beginFullPaletteGrayBitmap(ByteSink& sink, const HeaderBlock& header, std::size_t size);

}  // namespace tovrin
