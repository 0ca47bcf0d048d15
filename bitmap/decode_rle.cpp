// RLE8 and RLE4 streams, bottom-up as the format has them, to one byte a
// pixel. The stream only moves forward through the rows, so pixels a delta,
// an end of line or the end of the bitmap skips are filled with palette entry
// 0's level as it passes them, and padding as it leaves a row. Each run's
// room is checked against the row before it is written, each read against
// the file's end before it is made.
//
// A row's room is its stored length, padding included: ImageMagick and
// GraphicsMagick encode the padding pixels too. Those are dropped; a run
// beyond the stored row is refused.

#include "bitmap/decoders.h"

#include <algorithm>
#include <cstring>

namespace tovrin {

namespace {

// Where the rows are and what a skipped pixel becomes. Passed by value, as
// is the position filled up to, so that no byte the decoder stores can be
// taken to change them: the loop keeps them all in registers.
struct SkipFill {
    std::uint8_t* rows;
    std::int64_t stride;
    std::int64_t width;
    std::int64_t rowCount;
    std::uint8_t skipped;
};

struct Position {
    std::int64_t y = 0;
    std::int64_t x = 0;
};

// Fills what the stream skips: every byte from `filled`, where the last run
// ended, up to pixel `x` of row `y` (y <= the row count, x anywhere in the
// stored row: past the width nothing is shown), padding included. Returns
// the position filled up to.
Position fillGap(const SkipFill fill, Position filled, std::int64_t y, std::int64_t x) {
    if (fill.stride == 0) {
        // A width of 0 has no bytes, however many rows it claims.
        return {y, x};
    }
    for (; filled.y < y; ++filled.y, filled.x = 0) {
        std::uint8_t* row = fill.rows + filled.y * fill.stride;
        if (filled.x < fill.width) {
            std::memset(row + filled.x, fill.skipped, static_cast<std::size_t>(fill.width - filled.x));
        }
        std::memset(row + fill.width, 0, static_cast<std::size_t>(fill.stride - fill.width));
    }
    if (filled.y < fill.rowCount && x > filled.x) {
        const std::int64_t to = std::min(x, fill.width);
        if (to > filled.x) {
            std::memset(fill.rows + filled.y * fill.stride + filled.x, fill.skipped,
                        static_cast<std::size_t>(to - filled.x));
        }
        filled.x = x;
    }
    return filled;
}

// A short run of one level, as most runs of a photograph are: two 8-byte
// stores, whatever its length, where the row has 16 bytes from `x` on (the
// bytes past the run are written again: by the runs after it, as skipped
// pixels or as padding, before the stream leaves the row).
bool storeShortRun(std::uint8_t* row, std::int64_t x, std::int64_t stride, unsigned n, std::uint8_t level) {
    if (n > 16 || x + 16 > stride) {
        return false;
    }
    const std::uint64_t eight = level * std::uint64_t{0x0101010101010101};
    std::memcpy(row, &eight, 8);
    std::memcpy(row + 8, &eight, 8);
    return true;
}

// RLE8 and RLE4 share every check; `four` is a template argument so that
// RLE8's loop carries none of RLE4's nibble work.
template <bool four>
std::string decodeRle(const BmpKind& kind, std::span<const std::uint8_t> file, DecodedBitmap& out,
                      const IndexLevels& levels) {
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
    std::uint8_t* const pixels = out.pixels.data();
    const std::int64_t stride = out.stride;
    const SkipFill skip{pixels, stride, width, rows, levels[0]};
    Position filled;
    // Where the next pixel goes, what the stream skipped before it filled
    // (most runs follow the last one: nothing to fill); and how many of
    // `count` fall within the width.
    const auto rowAt = [&] {
        if (y != filled.y || x != filled.x) {
            filled = fillGap(skip, filled, y, x);
        }
        return pixels + y * stride + x;
    };
    const auto finish = [&] { filled = fillGap(skip, filled, rows, 0); };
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
            if (y >= rows && x == 0) {
                finish();
                return {};
            }
            return "RLE stream cut short";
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
                    const unsigned index = i % 2 == 0 ? value >> 4 : value & 0x0F;
                    if (limited && index >= entries) {
                        return indexPastPalette(index, entries);
                    }
                    row[i] = levels[index];
                }
            } else if (n > 0) {
                if (limited && value >= entries) {
                    return indexPastPalette(value, entries);
                }
                const std::uint8_t level = levels[value];
                if (!storeShortRun(row, x, stride, n, level)) {
                    std::memset(row, level, n);
                }
            }
            filled.x += count;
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
            finish();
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
            if (!four) {
                for (unsigned i = 0; limited && i < n; ++i) {
                    if (at[i] >= entries) {
                        return indexPastPalette(at[i], entries);
                    }
                }
                // Eight at a time where both the stream and the row have the
                // bytes: what lies past the run is written again, as for a short run.
                const std::int64_t whole = (std::int64_t{n} + 7) / 8 * 8;
                if (end - at >= whole && x + whole <= stride) {
                    for (std::int64_t i = 0; i < whole; i += 8) {
                        for (std::int64_t k = i; k < i + 8; ++k) row[k] = levels[at[k]];
                    }
                } else {
                    for (unsigned i = 0; i < n; ++i) row[i] = levels[at[i]];
                }
            }
            for (unsigned i = 0; four && i < n; ++i) {
                const unsigned index = i % 2 == 0 ? at[i / 2] >> 4 : at[i / 2] & 0x0F;
                if (limited && index >= entries) {
                    return indexPastPalette(index, entries);
                }
                row[i] = levels[index];
            }
            filled.x += value;
            x += value;
            at += padded;
            break;
        }
        }
    }
}

}  // namespace

std::string decodeRleRows(const BmpKind& kind, std::span<const std::uint8_t> file, DecodedBitmap& out,
                          const IndexLevels& levels) {
    return kind.compression == Compression::rle4 ? decodeRle<true>(kind, file, out, levels)
                                                 : decodeRle<false>(kind, file, out, levels);
}

}  // namespace tovrin
