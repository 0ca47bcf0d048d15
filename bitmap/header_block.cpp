// The header block: its fields decoded from and encoded to little-endian
// bytes, its checks, and the sizes the format derives from it.

#include "bitmap/header_block.h"

#include "bitmap/little_endian.h"

#include <algorithm>
#include <climits>

namespace tovrin {

namespace {

using FileHeaderBytes = std::array<std::uint8_t, fileHeaderSize>;
using BitmapInfoBytes = std::array<std::uint8_t, bitmapInfoSize>;

void writeU16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void writeU32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void writeI32(std::uint8_t* at, std::int32_t value) { writeU32(at, static_cast<std::uint32_t>(value)); }

RgbQuad decodeRgbQuad(const std::uint8_t* at) { return {at[0], at[1], at[2], at[3]}; }

void encodeRgbQuad(std::uint8_t* at, const RgbQuad& entry) {
    at[0] = entry.rgbBlue;
    at[1] = entry.rgbGreen;
    at[2] = entry.rgbRed;
    at[3] = entry.rgbReserved;
}

void decodeFileHeader(const FileHeaderBytes& bytes, HeaderBlock& header) {
    header.bfType = le::u16(&bytes[0]);
    header.bfSize = le::u32(&bytes[2]);
    header.bfReserved1 = le::u16(&bytes[6]);
    header.bfReserved2 = le::u16(&bytes[8]);
    header.bfOffBits = le::u32(&bytes[10]);
}

// Offsets below are relative to byte 14 of the file.
void decodeBitmapInfo(const BitmapInfoBytes& bytes, HeaderBlock& header) {
    header.biSize = le::u32(&bytes[0]);
    header.biWidth = le::i32(&bytes[4]);
    header.biHeight = le::i32(&bytes[8]);
    header.biPlanes = le::u16(&bytes[12]);
    header.biBitCount = le::u16(&bytes[14]);
    header.biCompression = le::u32(&bytes[16]);
    header.biSizeImage = le::u32(&bytes[20]);
    header.biXPelsPerMeter = le::i32(&bytes[24]);
    header.biYPelsPerMeter = le::i32(&bytes[28]);
    header.biClrUsed = le::u32(&bytes[32]);
    header.biClrImportant = le::u32(&bytes[36]);
    header.bmiColors[0] = decodeRgbQuad(&bytes[40]);
}

FileHeaderBytes encodeFileHeader(const HeaderBlock& header) {
    FileHeaderBytes bytes{};
    writeU16(&bytes[0], header.bfType);
    writeU32(&bytes[2], header.bfSize);
    writeU16(&bytes[6], header.bfReserved1);
    writeU16(&bytes[8], header.bfReserved2);
    writeU32(&bytes[10], header.bfOffBits);
    return bytes;
}

BitmapInfoBytes encodeBitmapInfo(const HeaderBlock& header) {
    BitmapInfoBytes bytes{};
    writeU32(&bytes[0], header.biSize);
    writeI32(&bytes[4], header.biWidth);
    writeI32(&bytes[8], header.biHeight);
    writeU16(&bytes[12], header.biPlanes);
    writeU16(&bytes[14], header.biBitCount);
    writeU32(&bytes[16], header.biCompression);
    writeU32(&bytes[20], header.biSizeImage);
    writeI32(&bytes[24], header.biXPelsPerMeter);
    writeI32(&bytes[28], header.biYPelsPerMeter);
    writeU32(&bytes[32], header.biClrUsed);
    writeU32(&bytes[36], header.biClrImportant);
    encodeRgbQuad(&bytes[40], header.bmiColors[0]);
    return bytes;
}

// What the conversions cannot read right is refused before anything is
// allocated or created: a header under 40 bytes (OS/2's 12-byte one has
// 16-bit sizes where biWidth and biHeight would be), compressed or bit-field
// rows, which would be taken for plain ones, and rows running right to left.
void checkReadable(const HeaderBlock& header) {
    if (header.biSize < infoHeaderSize || header.biCompression != 0 || header.biWidth < 0) {
        throw Failure::badFormat;
    }
}

}  // namespace

HeaderBlock readHeaderBlock(ByteSource& source) {
    HeaderBlock header;
    FileHeaderBytes fileHeader;
    source.read(fileHeader.data(), fileHeader.size());
    decodeFileHeader(fileHeader, header);
    if (header.bfType != 0x4D42) {  // "BM"
        throw Failure::badFormat;
    }
    BitmapInfoBytes bitmapInfo;
    source.read(bitmapInfo.data(), bitmapInfo.size());
    decodeBitmapInfo(bitmapInfo, header);
    if (header.biPlanes != 1) {
        throw Failure::badFormat;
    }
    checkReadable(header);
    return header;
}

void readPalette(ByteSource& source, const HeaderBlock& header, std::span<RgbQuad> entries) {
    // Positions are signed 32-bit like bfOffBits; in 64 bits a huge biSize
    // cannot wrap, and a palette beyond that range is one the source lacks.
    const std::int64_t offset = std::int64_t{fileHeaderSize} + header.biSize;
    if (offset > INT32_MAX) {
        throw Failure::badFormat;
    }
    source.seek(static_cast<std::int32_t>(offset));
    std::array<std::uint8_t, 4 * fullPaletteEntries> bytes;
    const std::size_t size = 4 * std::min(entries.size(), std::size_t{fullPaletteEntries});
    source.read(bytes.data(), size);
    for (std::size_t i = 0; i < size / 4; ++i) {
        entries[i] = decodeRgbQuad(&bytes[4 * i]);
    }
}

std::int32_t rowCount(const HeaderBlock& header) {
    if (header.biHeight == INT32_MIN) {
        throw Failure::badFormat;
    }
    return header.biHeight < 0 ? -header.biHeight : header.biHeight;
}

std::int32_t rowStride(std::int32_t width, int bitsPerPixel) {
    // In 64 bits neither step can wrap; the format's own arithmetic is signed
    // 32-bit, so a width whose bit count leaves that range is refused.
    const std::int64_t bits = std::int64_t{width} * bitsPerPixel + 31;
    if (bits < INT32_MIN || bits > INT32_MAX) {
        throw Failure::badFormat;
    }
    // Arithmetic shift then clearing the low two bits rounds up to whole
    // 4-byte words, toward plus infinity also for negative widths.
    return static_cast<std::int32_t>((bits >> 3) & ~std::int64_t{3});
}

std::int32_t pixelDataSize(const HeaderBlock& header, int bitsPerPixel) {
    const std::int64_t size = std::int64_t{rowStride(header.biWidth, bitsPerPixel)} * rowCount(header);
    if (size < INT32_MIN || size > INT32_MAX) {
        throw Failure::badFormat;
    }
    return static_cast<std::int32_t>(size);
}

HeaderBytes encodeHeaderBlock(const HeaderBlock& header) {
    HeaderBytes bytes{};
    const FileHeaderBytes fileHeader = encodeFileHeader(header);
    const BitmapInfoBytes bitmapInfo = encodeBitmapInfo(header);
    std::copy(fileHeader.begin(), fileHeader.end(), bytes.begin());
    std::copy(bitmapInfo.begin(), bitmapInfo.end(), bytes.begin() + fileHeaderSize);
    return bytes;
}

}  // namespace tovrin
