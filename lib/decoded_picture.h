#pragma once

// What the conversions add to the any-BMP decoders: the gray rules they
// decode with, and the header block of the compact result for the rows they
// give. The writers then put it out in either form.

#include "bitmap/any_bmp.h"

namespace tovrin {

// The rules the plain conversions use, for the decoders: palette entries by
// the palette rule, 24-bit pixels by the pixel rule.
const GrayRule& conversionGrayRule();

// The compact result's header block for rows of `decoded`'s geometry: biSize
// 40, the source's width and row count (its row order kept), pixels per
// metre as the source has them; the writers set the rest.
HeaderBlock grayHeaderOf(const DecodedBitmap& decoded);

}  // namespace tovrin
