// RLE8 and RLE4 streams, bottom-up as the format has them, to 8-bit indices.
// The rows start as zeros, so pixels a delta, an end of line or the end of the
// bitmap skips keep palette entry 0. Each run's room is checked against the
// row before it is written, each read against the file's end before it is made.
//
// A row's room is its stored length, padding included: ImageMagick and
// GraphicsMagick encode the padding pixels too. Those are dropped; a run
// beyond the stored row is refused.

#include "bitmap/decoders.h"

#include <algorithm>
#include <cstring>

namespace tovrin {

std::string decodeRleRows(const BmpKind& kind, std::span<const std::uint8_t> file, DecodedBitmap& out) {
    const bool four = kind.compression == Compression::rle4;
    const std::uint8_t* at = file.data() + kind.bfOffBits;
    const std::uint8_t* const end = file.data() + file.size();
    // In 64 bits a position plus a run of at most 255 cannot wrap.
    const std::int64_t width = out.biWidth;
    const std::int64_t rows = out.rows;
    const std::int64_t bits = four ? 4 : 8;
    const std::int64_t room = (width * bits + 31) / 32 * 32 / bits;  // pixels in a stored row
    std::int64_t x = 0;
    std::int64_t y = 0;
    const auto roomFor = [&](std::int64_t count) { return y < rows && count <= room - x; };
    // Where the next pixel goes, and how many of `count` fall within the width.
    const auto rowAt = [&] { return out.pixels.get() + y * out.stride + x; };
    // The format gives no colour for an index past the palette (see checkIndices).
    const std::uint32_t entries = out.paletteEntries;
    if (entries == 0) {
        return "no palette entries";
    }
    const bool limited = entries < (four ? 16u : 256u);
    const auto shown = [&](std::int64_t count) { return static_cast<unsigned>(std::clamp<std::int64_t>(width - x, 0, count)); };

    while (true) {
        if (end - at < 2) {
            // A stream may stop once every row has ended, without an end of bitmap.
            return y >= rows && x == 0 ? std::string{} : "RLE stream cut short";
        }
        const unsigned count = at[0];
        const unsigned value = at[1];
        at += 2;
        if (count > 0) {
            // An encoded run: `count` pixels of one index (RLE4: two alternating).
            if (!roomFor(count)) {
                return "RLE run leaves the row";
            }
            std::uint8_t* row = rowAt();
            const unsigned n = shown(count);
            if (four) {
                for (unsigned i = 0; i < n; ++i) {
                    row[i] = static_cast<std::uint8_t>(i % 2 == 0 ? value >> 4 : value & 0x0F);
                    if (limited && row[i] >= entries) {
                        return indexPastPalette(row[i], entries);
                    }
                }
            } else if (n > 0) {
                if (limited && value >= entries) {
                    return indexPastPalette(value, entries);
                }
                std::memset(row, static_cast<int>(value), n);
            }
            x += count;
            continue;
        }
        switch (value) {
        case 0:  // end of line
            if (y >= rows) {
                return "RLE end of line past the image";
            }
            x = 0;
            ++y;
            break;
        case 1:  // end of bitmap
            return {};
        case 2: {  // delta: right and up
            if (end - at < 2) {
                return "RLE stream cut short";
            }
            x += at[0];
            y += at[1];
            at += 2;
            if (x > room || y > rows || (y == rows && x > 0)) {
                return "RLE delta leaves the image";
            }
            break;
        }
        default: {  // an absolute run of `value` pixels, padded to a 16-bit word
            const std::int64_t bytes = four ? (value + 1) / 2 : value;
            const std::int64_t padded = bytes + (bytes & 1);
            if (end - at < padded) {
                return "RLE stream cut short";
            }
            if (!roomFor(value)) {
                return "RLE absolute run leaves the row";
            }
            std::uint8_t* row = rowAt();
            const unsigned n = shown(value);
            if (four) {
                for (unsigned i = 0; i < n; ++i) {
                    row[i] = static_cast<std::uint8_t>(i % 2 == 0 ? at[i / 2] >> 4 : at[i / 2] & 0x0F);
                }
            } else {
                std::memcpy(row, at, n);
            }
            for (unsigned i = 0; limited && i < n; ++i) {
                if (row[i] >= entries) {
                    return indexPastPalette(row[i], entries);
                }
            }
            x += value;
            at += padded;
            break;
        }
        }
    }
}

}  // namespace tovrin
