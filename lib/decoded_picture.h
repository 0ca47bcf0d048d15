#pragma once

// The gray picture of a source that only the any-BMP decoders read: its rows
// decoded straight to gray levels, and the header block of the compact
// result. The writers then put it out in either form.

#include "bitmap/any_bmp.h"

namespace tovrin {

struct GrayPicture {
    // biSize 40, the source's width and row count (its row order kept),
    // pixels per metre as the source has them; the writers set the rest.
    HeaderBlock header;
    PixelBuffer pixels;
    std::size_t size = 0;  // rowStride(biWidth, 8) * rows
};

// The rules the plain conversions use, for the decoders: palette entries by
// the palette rule, 24-bit pixels by the pixel rule.
const GrayRule& conversionGrayRule();

// Takes over rows decoded with conversionGrayRule() (`grayLevels` set).
GrayPicture grayPictureOf(DecodedBitmap&& decoded);

// The compact result's header block for rows of `decoded`'s geometry.
HeaderBlock grayHeaderOf(const DecodedBitmap& decoded);

}  // namespace tovrin
