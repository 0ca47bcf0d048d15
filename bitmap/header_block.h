#pragma once

// The header block: the 14-byte file header, the information header and the
// first palette entry, decoded from and encoded to little-endian bytes; its
// checks; and the sizes the format derives from it. Failures are thrown as a
// Failure (bitmap/failure.h).

#include "bitmap/byte_source.h"
#include "bitmap/failure.h"

#include <array>
#include <cstdint>
#include <span>

namespace tovrin {

inline constexpr int fileHeaderSize = 14;       // BITMAPFILEHEADER
inline constexpr int infoHeaderSize = 40;       // BITMAPINFOHEADER, the smallest header read
inline constexpr int bitmapInfoSize = 44;       // BITMAPINFOHEADER and bmiColors[0]
inline constexpr int headerBlockSize = 58;      // where a compact gray bitmap's pixels start
inline constexpr int fullPaletteEntries = 256;
inline constexpr int fullPaletteOffset = 1078;  // 14 + 40 + 256 * 4

struct RgbQuad {
    std::uint8_t rgbBlue = 0;
    std::uint8_t rgbGreen = 0;
    std::uint8_t rgbRed = 0;
    std::uint8_t rgbReserved = 0;
};

// The first 58 bytes of a source, decoded field by field (little-endian on
// disk, whatever the host). Fields the writers do not set are written back
// exactly as read.
struct HeaderBlock {
    // BITMAPFILEHEADER, bytes 0 to 13
    std::uint16_t bfType = 0;
    std::uint32_t bfSize = 0;
    std::uint16_t bfReserved1 = 0;
    std::uint16_t bfReserved2 = 0;
    std::uint32_t bfOffBits = 0;
    // BITMAPINFOHEADER, bytes 14 to 53
    std::uint32_t biSize = 0;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biPlanes = 0;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
    // bytes 54 to 57: the first palette entry behind a 40-byte information
    // header; readPalette finds it behind a larger one
    std::array<RgbQuad, 1> bmiColors{};
};

// Reads and checks the 14- and 44-byte records from the start of `source`.
// Besides the signature and the plane count it refuses what the conversions
// cannot read right: an information header under 40 bytes, any compression,
// a negative width. Throws Failure::badFormat.
HeaderBlock readHeaderBlock(ByteSource& source);

// Reads entries.size() palette entries from where the palette starts, just
// after the information header (byte 14 + biSize). Throws
// Failure::badFormat when the source ends before the last of them.
void readPalette(ByteSource& source, const HeaderBlock& header, std::span<RgbQuad> entries);

// The 58-byte header block of `header`, as it is written.
using HeaderBytes = std::array<std::uint8_t, headerBlockSize>;
HeaderBytes encodeHeaderBlock(const HeaderBlock& header);

// How many rows the file holds: biHeight, or its magnitude for a top-down
// bitmap (negative biHeight), whose rows are converted in file order all the
// same. Throws Failure::badFormat for -2^31, which has no magnitude.
std::int32_t rowCount(const HeaderBlock& header);

// Bytes in one stored row: width * bitsPerPixel bits rounded up to whole
// 32-bit words, rounding toward plus infinity for negative widths too.
// Throws Failure::badFormat when the result, or width * bitsPerPixel + 31
// on the way to it, does not fit the signed 32-bit range the format uses.
std::int32_t rowStride(std::int32_t width, int bitsPerPixel);

// rowStride(biWidth, bitsPerPixel) * rowCount(header), range-checked the
// same way. Negative results (negative widths) are passed on: allocation
// refuses them.
std::int32_t pixelDataSize(const HeaderBlock& header, int bitsPerPixel);

}  // namespace tovrin
