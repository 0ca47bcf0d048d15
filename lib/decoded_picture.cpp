#include "lib/decoded_picture.h"

#include "gray/gray_kernels.h"

#include <algorithm>

namespace tovrin {

GrayPicture grayPictureOf(DecodedBitmap&& decoded) {
    GrayPicture picture;
    HeaderBlock& header = picture.header;
    header.bfType = 0x4D42;  // "BM"
    header.biSize = infoHeaderSize;
    header.biWidth = decoded.biWidth;
    header.biHeight = decoded.topDown ? -decoded.rows : decoded.rows;
    header.biPlanes = 1;
    header.biBitCount = 8;
    header.biXPelsPerMeter = decoded.biXPelsPerMeter;
    header.biYPelsPerMeter = decoded.biYPelsPerMeter;

    // The decoder checked that every row size fits the signed 32-bit range.
    const std::int32_t stride8 = rowStride(decoded.biWidth, 8);
    if (decoded.bitsPerPixel == 8) {
        GrayTable table{};
        for (std::uint32_t index = 0; index < decoded.paletteEntries; ++index) {
            const RgbQuad& entry = decoded.palette[index];
            table[index] = grayFromPaletteEntry(entry.rgbBlue, entry.rgbGreen, entry.rgbRed);
        }
        remapRows(decoded.pixels.get(), decoded.biWidth, decoded.rows, stride8, table);
    } else {
        // Gray rows are never longer than colour ones: packed forward in the
        // same buffer, no pixel is overwritten before it is read. Their
        // padding must be zero, as the writers' is, and the colour bytes
        // left there are not.
        reduceRows(decoded.pixels.get(), decoded.pixels.get(), decoded.biWidth, decoded.rows, decoded.stride,
                   stride8);
        if (stride8 > decoded.biWidth) {
            for (std::int32_t row = 0; row < decoded.rows; ++row) {
                std::uint8_t* padding = decoded.pixels.get() + std::size_t(row) * std::size_t(stride8) +
                                        std::size_t(decoded.biWidth);
                std::fill(padding, padding + (stride8 - decoded.biWidth), std::uint8_t{0});
            }
        }
    }
    picture.size = static_cast<std::size_t>(stride8) * static_cast<std::size_t>(decoded.rows);
    picture.pixels = std::move(decoded.pixels);
    return picture;
}

}  // namespace tovrin
