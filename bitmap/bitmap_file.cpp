// Loading a source's pixel rows, and the two gray output forms.

#include "bitmap/bitmap_file.h"

#include <array>

namespace tovrin {

namespace {

// Results always carry a 40-byte information header: whatever a larger
// source header held past it is not written, so it must not be announced.
void writeHeaderBlock(ByteSink& sink, const HeaderBlock& header) {
    HeaderBlock written = header;
    written.biSize = infoHeaderSize;
    const HeaderBytes bytes = encodeHeaderBlock(written);
    sink.write(bytes.data(), bytes.size());
}

}  // namespace

PixelBuffer loadPixelRows(ByteSource& source, const HeaderBlock& header, std::int32_t size,
                          const RowConversion* conversion) {
    // bfOffBits is taken as a signed 32-bit offset: 2^31 and above are negative.
    const auto offset = static_cast<std::int32_t>(header.bfOffBits);
    // A source known to be too short gets no room made for rows it lacks.
    if (size >= 0 && !source.mayHold(offset, size)) {
        throw Failure::badFormat;
    }
    PixelBuffer pixels = PixelBuffer::allocate(size, header.bfOffBits);
    source.seek(offset);
    if (conversion != nullptr) {
        readRowsInPieces(source, offset, pixels, *conversion);
    } else {
        source.read(pixels.data(), pixels.size());
    }
    source.close();
    return pixels;
}

void beginCompactGrayBitmap(ByteSink& sink, const HeaderBlock& header, std::size_t pixelBytes) {
    HeaderBlock compact = header;
    const auto size = static_cast<std::uint32_t>(pixelBytes);
    compact.bfOffBits = headerBlockSize;
    compact.bfSize = size + headerBlockSize;
    compact.biBitCount = 8;
    compact.biSizeImage = size;
    compact.biClrUsed = 1;
    compact.bmiColors[0] = RgbQuad{};
    sink.begin(headerBlockSize + pixelBytes);
    writeHeaderBlock(sink, compact);
}

void beginFullPaletteGrayBitmap(ByteSink& sink, const HeaderBlock& header, std::size_t pixelBytes) {
    HeaderBlock full = header;
    const auto size = static_cast<std::uint32_t>(pixelBytes);
    full.bfOffBits = fullPaletteOffset;
    full.bfSize = size + fullPaletteOffset;
    full.biSizeImage = size;
    full.biClrUsed = fullPaletteEntries;
    sink.begin(fullPaletteOffset + pixelBytes);
    writeHeaderBlock(sink, full);
    // Entry 0 went out with the header, as read; the rest is the gray ramp.
    std::array<std::uint8_t, 4 * (fullPaletteEntries - 1)> ramp{};
    for (int level = 1; level < fullPaletteEntries; ++level) {
        const auto gray = static_cast<std::uint8_t>(level);
        std::uint8_t* entry = &ramp[4 * static_cast<std::size_t>(level - 1)];
        entry[0] = entry[1] = entry[2] = gray;
    }
    sink.write(ramp.data(), ramp.size());
}

void writeCompactGrayBitmap(ByteSink& sink, const HeaderBlock& header, std::span<const std::uint8_t> pixels) {
    beginCompactGrayBitmap(sink, header, pixels.size());
    sink.write(pixels.data(), pixels.size());
    sink.finish();
}

void writeFullPaletteGrayBitmap(ByteSink& sink, const HeaderBlock& header, std::span<const std::uint8_t> pixels) {
    beginFullPaletteGrayBitmap(sink, header, pixels.size());
    sink.write(pixels.data(), pixels.size());
    sink.finish();
}

}  // namespace tovrin
