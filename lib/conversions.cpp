#include "lib/conversions.h"

#include "gray/gray_kernels.h"
#include "lib/decoded_picture.h"

#include <tovrin/tovrin.h>

#include <array>
#include <vector>

namespace tovrin {

namespace {

// Rows exist only for a positive width and row count; then the strides are
// positive and the rows fill the buffer exactly, and they can be converted
// piece by piece as they arrive, top-down rows like bottom-up ones.
bool hasRows(const HeaderBlock& header) { return header.biWidth > 0 && rowCount(header) > 0; }

}  // namespace

bool isCompactGray(const HeaderBlock& header) { return header.biBitCount == 8 && header.biClrUsed == 1; }

void beginGrayRows(ByteSink& destination, const HeaderBlock& header, std::size_t size, GrayForm form) {
    if (form != GrayForm::viewable) {
        beginCompactGrayBitmap(destination, header, size);
        return;
    }
    // The fields the compact writer sets and the expansion keeps; the rest
    // both take from the source alike.
    HeaderBlock gray = header;
    gray.biBitCount = 8;
    gray.bmiColors[0] = RgbQuad{};
    beginFullPaletteGrayBitmap(destination, gray, size);
}

void writeGrayRows(ByteSink& destination, const HeaderBlock& header, std::span<const std::uint8_t> rows,
                   GrayForm form) {
    beginGrayRows(destination, header, rows.size(), form);
    destination.write(rows.data(), rows.size());
    destination.finish();
}

void reduceDirectColour(ByteSource& source, const HeaderBlock& header, ByteSink& destination, GrayForm form) {
    const std::int32_t size24 = pixelDataSize(header, 24);
    const std::int32_t stride24 = rowStride(header.biWidth, 24);
    const std::int32_t stride8 = rowStride(header.biWidth, 8);
    const RowConversion packRows{stride24, stride8, header.biWidth,
                                 [&](const std::uint8_t* rows, std::uint8_t* results, std::int32_t count) {
                                     reduceRows(rows, results, header.biWidth, count, stride24, stride8);
                                 }};
    PixelBuffer pixels = loadPixelRows(source, header, size24, hasRows(header) ? &packRows : nullptr);
    // The 8-bit rows are never longer than the 24-bit ones and never of the
    // opposite sign, so this size fits the buffer and is not negative.
    const std::int32_t size8 = pixelDataSize(header, 8);
    writeGrayRows(destination, header, {pixels.data(), static_cast<std::size_t>(size8)}, form);
}

void remapPalette(ByteSource& source, const HeaderBlock& header, ByteSink& destination, GrayForm form) {
    // The palette is always taken to hold 256 entries, whatever the header
    // says of its size; they start right after the information header.
    std::array<RgbQuad, 256> palette;
    readPalette(source, header, palette);
    GrayTable table;
    for (std::size_t index = 0; index < table.size(); ++index) {
        const RgbQuad& entry = palette[index];
        table[index] = grayFromPaletteEntry(entry.rgbBlue, entry.rgbGreen, entry.rgbRed);
    }
    const std::int32_t size = pixelDataSize(header, 8);
    const std::int32_t stride = rowStride(header.biWidth, 8);
    const RowConversion remapInPlace{stride, stride, header.biWidth,
                                     [&](const std::uint8_t*, std::uint8_t* results, std::int32_t count) {
                                         remapRows(results, header.biWidth, count, stride, table);
                                     }};
    PixelBuffer pixels = loadPixelRows(source, header, size, hasRows(header) ? &remapInPlace : nullptr);
    writeGrayRows(destination, header, {pixels.data(), pixels.size()}, form);
}

void expandGrayPalette(ByteSource& source, const HeaderBlock& header, ByteSink& destination) {
    if (header.biBitCount != 8) {
        throw Failure::badFormat;
    }
    // Entry 0 is kept as the source has it, behind a header of any size.
    HeaderBlock expanded = header;
    readPalette(source, header, expanded.bmiColors);
    const std::int32_t size = pixelDataSize(header, 8);
    PixelBuffer pixels = loadPixelRows(source, header, size);
    writeFullPaletteGrayBitmap(destination, expanded, {pixels.data(), pixels.size()});
}

void convertBitmap(ByteSource& source, ByteSink& destination, GrayForm form) {
    const HeaderBlock header = readHeaderBlock(source);
    if (form == GrayForm::expanded || (form == GrayForm::viewable && isCompactGray(header))) {
        expandGrayPalette(source, header, destination);
    } else if (header.biBitCount == 8) {
        remapPalette(source, header, destination, form);
    } else if (header.biBitCount == 24) {
        reduceDirectColour(source, header, destination, form);
    } else {
        throw Failure::badFormat;
    }
}

namespace {

// A 16- or 32-bit source is decoded as its rows are read, a few at a time
// into one reused block, so that it is never held whole; false for other
// sources, which the decoders read whole. Its headers and masks lie in its
// first bytes, unless a header claims more than these: such a one is read whole.
bool convertAsRowsArrive(ByteSource& source, ByteSink& destination, GrayForm form) {
    std::array<std::uint8_t, 256> head;
    source.seek(0);
    const std::size_t got = source.readSome(head.data(), head.size());
    const BmpKind kind = readBmpKind({head.data(), got});
    DecodedBitmap decoded;
    if (!readsAsRowsArrive(kind, decoded) || kind.bfOffBits > INT32_MAX) {
        return false;
    }
    // A source cut short fails the read of its missing rows, as its whole
    // bytes fail the decoders' checks; one known to be gets no room made for them.
    const auto offset = static_cast<std::int32_t>(kind.bfOffBits);
    if (!source.mayHold(offset, static_cast<std::int64_t>(sourceRowStride(kind)) * decoded.rows)) {
        throw Failure::badFormat;
    }
    decoded.pixels = PixelBuffer::allocate(static_cast<std::int32_t>(decoded.size));
    source.seek(offset);
    std::vector<std::uint8_t> piece;
    decodeDirectGrayRows(kind, decoded, conversionGrayRule(), [&](std::int32_t count) {
        piece.resize(static_cast<std::size_t>(count) * sourceRowStride(kind));
        source.read(piece.data(), piece.size());
        return piece.data();
    });
    source.close();
    writeGrayRows(destination, grayHeaderOf(decoded), {decoded.pixels.data(), decoded.size}, form);
    return true;
}

}  // namespace

void convertAnyBitmap(ByteSource& source, ByteSink& destination, GrayForm form) {
    try {
        convertBitmap(source, destination, form);
        return;
    } catch (Failure failure) {
        // Every check on the source comes before the destination is begun,
        // so a refused source has left nothing to undo.
        if (failure != Failure::badFormat || form == GrayForm::expanded) {
            throw;
        }
    }
    if (convertAsRowsArrive(source, destination, form)) {
        return;
    }
    // The rows go out as they are decoded, behind a header begun only once
    // the source is known to be sound. A large RLE stream is checked as it
    // is read.
    const GrayBands bands{
        [&](const DecodedBitmap& geometry) { beginGrayRows(destination, grayHeaderOf(geometry), geometry.size, form); },
        [&](std::span<const std::uint8_t> rows) { destination.write(rows.data(), rows.size()); }};
    // The storage outlives the reader, whose check may still be reading it.
    WholeStorage storage;
    GrayBandsReader reader(conversionGrayRule(), bands);
    const WholeProgress progress{[&](std::span<const std::uint8_t> sofar) { reader.arrived(sofar); },
                                 [&] { reader.moving(); }};
    const std::span<const std::uint8_t> file = source.whole(storage, &progress);
    source.close();
    const DecodeResult decoded = reader.finish(file);
    if (decoded.failure == DecodeFailure::noMemory) {
        throw Failure::noMemory;
    }
    if (decoded.failure != DecodeFailure::none) {
        throw Failure::badFormat;
    }
    destination.finish();
}

GrayForm formOf(unsigned flags) {
    if ((flags & TOVRIN_VIEWABLE) != 0) return GrayForm::viewable;
    if ((flags & TOVRIN_EXPAND_PALETTE) != 0) return GrayForm::expanded;
    return GrayForm::compact;
}

void convertWithFlags(ByteSource& source, ByteSink& destination, unsigned flags) {
    if ((flags & TOVRIN_ANY_BMP) != 0) {
        convertAnyBitmap(source, destination, formOf(flags));
    } else {
        convertBitmap(source, destination, formOf(flags));
    }
}

}  // namespace tovrin
