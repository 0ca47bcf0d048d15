/*
 * Gives the any-BMP decoders the same palette and pixel gray rules as the plain conversions, and
 * builds the 8-bit header for the rows they decode.
 */
#include "lib/decoded_picture.h"

#include "gray/gray_kernels.h"

namespace tovrin {

const GrayRule& conversionGrayRule() {
    // A function-local static is built once, on the first call, and every caller shares it by
    // reference.
    static const GrayRule rule{
        [](const RgbQuad& entry) { return grayFromPaletteEntry(entry.rgbBlue, entry.rgbGreen, entry.rgbRed); },
        reduceRows,
    };
    return rule;
}

HeaderBlock grayHeaderOf(const DecodedBitmap& decoded) {
    HeaderBlock header;
    header.bfType = 0x4D42;  // "BM"
    header.biSize = infoHeaderSize;
    header.biWidth = decoded.biWidth;
    // A negative height marks top-down rows in a BMP, so the decoded rows keep their order.
    header.biHeight = decoded.topDown ? -decoded.rows : decoded.rows;
    header.biPlanes = 1;
    header.biBitCount = 8;
    header.biXPelsPerMeter = decoded.biXPelsPerMeter;
    header.biYPelsPerMeter = decoded.biYPelsPerMeter;
    return header;
}

}  // namespace tovrin
