#pragma once

// The gray picture of a source that only the any-BMP decoders read: the
// decoded rows turned to gray levels in their own buffer, and the header
// block of the compact result. The writers then put it out in either form.

#include "bitmap/any_bmp.h"

namespace tovrin {

struct GrayPicture {
    // biSize 40, the source's width and row count (its row order kept),
    // pixels per metre as the source has them; the writers set the rest.
    HeaderBlock header;
    RowBytes pixels;
    std::size_t size = 0;  // rowStride(biWidth, 8) * rows
};

// Takes the decoded rows over and turns them to gray in place: palette
// indices through the gray table of the source's entries, 24-bit pixels by
// the pixel rule, as the plain conversions do.
GrayPicture grayPictureOf(DecodedBitmap&& decoded);

}  // namespace tovrin
