// RLE8 and RLE4 streams, bottom-up as the format has them, to one byte a
// pixel. The stream only moves forward through the rows, and every byte
// before the position it has reached is final: a delta, an end of line or the
// end of the bitmap fills what it skips with palette entry 0's level at once,
// and a row's padding is cleared as the stream leaves the row. So a run needs
// no look back, only a check of its room in the row, and each read is checked
// against the file's end before it is made.
//
// A row's room is its stored length, padding included: ImageMagick and
// GraphicsMagick encode the padding pixels too. Those are dropped; a run
// beyond the stored row is refused.

#include "bitmap/decoders.h"
#include "bitmap/little_endian.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <tuple>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace tovrin {

namespace {

// The rows and what a skipped pixel becomes. Kept apart from the stream's
// position, in values no stored byte can alias, so that the run loop holds
// them in registers. The rows in memory are `slots` bands of `bandRows`
// rows, used in turn; one band of them all when the picture is decoded whole.
struct Rows {
    std::uint8_t* pixels;
    std::int64_t stride;
    std::int64_t width;
    std::int64_t count;
    std::uint8_t skipped;
    std::int64_t bandRows;
    std::int64_t slots;
    const RowBands* bands;  // told of each band once complete; none for a band decoded alone
    // The rows this call writes, [first, last); the stream's moves through
    // others are only followed.
    std::int64_t first;
    std::int64_t last;

    std::uint8_t* row(std::int64_t y) const { return pixels + y % (bandRows * slots) * stride; }

    bool writes(std::int64_t y) const { return y >= first && y < last; }

    // Pixels [from, to) of row y are skipped; past the width nothing is shown.
    void skip(std::int64_t y, std::int64_t from, std::int64_t to) const {
        to = std::min(to, width);
        if (to > from) {
            std::memset(row(y) + from, skipped, static_cast<std::size_t>(to - from));
        }
    }

    // The stream leaves row y at pixel x: the rest is skipped, the padding
    // cleared, and the row is complete. Each row is left once, in order.
    void leave(std::int64_t y, std::int64_t x) const {
        skip(y, x, width);
        std::memset(row(y) + width, 0, static_cast<std::size_t>(stride - width));
        const std::int64_t inBand = y % bandRows + 1;
        if (bands != nullptr && (inBand == bandRows || y + 1 == count)) {
            bands->full({row(y - inBand + 1), static_cast<std::size_t>(inBand * stride)});
        }
    }

    // From pixel x of row y to pixel toX of row toY (toY <= count; toX = 0
    // there), everything skipped, in the rows this call writes. A width of 0
    // has no bytes, however many rows it claims.
    void skipTo(std::int64_t y, std::int64_t x, std::int64_t toY, std::int64_t toX) const {
        if (stride == 0) {
            return;
        }
        if (y == toY) {
            if (writes(y)) {
                skip(y, x, toX);
            }
            return;
        }
        if (writes(y)) {
            leave(y, x);
        }
        // Only the rows written are gone through: a move may span the picture.
        const std::int64_t end = std::min(toY, last);
        for (std::int64_t between = std::max(y + 1, first); between < end; ++between) {
            leave(between, 0);
        }
        if (toY < count && writes(toY)) {
            skip(toY, 0, toX);
        }
    }
};

// Most of an RLE8 stream is encoded runs, two bytes each, and a run's only
// effect on where the stream stands is to add its count to x. So a check,
// which writes nothing, takes them a window at a time: the runs before the
// window's first escape (a count of 0), their pixels summed. Nothing past
// that escape is read as a run: the bytes after it may be an absolute run's
// pixels.
struct RunWindow {
    unsigned runs;     // encoded runs before the first escape
    unsigned pixels;   // the sum of their counts
    bool pastPalette;  // one of their indices is `entries` or more
};

#if defined(__SSE2__) || defined(_M_X64)

// Sixteen runs, 32 bytes, on x86-64's baseline vector set.
constexpr unsigned windowRuns = 16;

RunWindow runWindow(const std::uint8_t* at, unsigned entries) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
    const auto zeros = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, zero))) |
                       static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, zero))) << 16;
    // Counts are the even bytes, indices the odd ones.
    const std::uint32_t escapes = zeros & 0x55555555u;
    const unsigned runs = escapes != 0 ? static_cast<unsigned>(std::countr_zero(escapes)) / 2 : windowRuns;
    const __m128i before = _mm_set1_epi16(static_cast<short>(runs));
    const __m128i countByte = _mm_set1_epi16(0x00FF);
    const __m128i lowRuns = _mm_and_si128(_mm_cmplt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), before), countByte);
    const __m128i highRuns =
        _mm_and_si128(_mm_cmplt_epi16(_mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15), before), countByte);
    const __m128i sums = _mm_add_epi64(_mm_sad_epu8(_mm_and_si128(low, lowRuns), zero),
                                       _mm_sad_epu8(_mm_and_si128(high, highRuns), zero));
    const auto pixels = static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    bool pastPalette = false;
    if (entries < 256) {
        // An index above entries - 1 is left nonzero by the saturating subtraction.
        const __m128i last = _mm_set1_epi8(static_cast<char>(entries - 1));
        const __m128i lowOver = _mm_subs_epu8(_mm_and_si128(low, _mm_slli_epi16(lowRuns, 8)), last);
        const __m128i highOver = _mm_subs_epu8(_mm_and_si128(high, _mm_slli_epi16(highRuns, 8)), last);
        pastPalette = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(lowOver, highOver), zero)) != 0xFFFF;
    }
    return {runs, pixels, pastPalette};
}

#else

// Four runs, 8 bytes, as 16-bit lanes of one 64-bit word.
constexpr unsigned windowRuns = 4;

RunWindow runWindow(const std::uint8_t* at, unsigned entries) {
    constexpr std::uint64_t lanes = 0x0001000100010001;
    const std::uint64_t word = le::u64(at);
    const std::uint64_t counts = word & 0xFF * lanes;
    // Subtracting 1 from each lane sets bit 8 of the first lane that held
    // 0; the lanes below it borrow nothing, those above may, and are not looked at.
    const std::uint64_t escapes = (counts - lanes) & ~counts & 0x100 * lanes;
    const std::uint64_t kept = escapes != 0 ? ((escapes & (0 - escapes)) >> 8) - 1 : ~std::uint64_t{0};
    const unsigned runs = escapes != 0 ? static_cast<unsigned>(std::countr_zero(escapes)) / 16 : windowRuns;
    // Four counts of at most 255 add up within the top lane.
    const auto pixels = static_cast<unsigned>(((counts & kept) * lanes) >> 48);
    // An index of `entries` or more carries into bit 8 of its lane.
    const std::uint64_t indices = word >> 8 & 0xFF * lanes & kept;
    const bool pastPalette = ((indices + (256 - entries) * lanes) & 0x100 * lanes) != 0;
    return {runs, pixels, pastPalette};
}

#endif

// What part of the stream a call goes through: the whole stream by default;
// for one band, its rows [first, last), from the start a check noted for it
// to the first move past them. A check given `marks` notes there where each
// band of `markRows` rows starts; one given `more` follows a source still
// being read: where the bytes so far run out, it waits for more before it
// calls the stream cut short.
struct Course {
    RleMark start;
    std::int64_t first = 0;
    std::int64_t last = INT64_MAX;
    std::vector<RleMark>* marks = nullptr;
    std::int64_t markRows = 0;
    const MoreBytes* more = nullptr;
};

// RLE8 and RLE4 share every check; `four` is a template argument so that
// RLE8's loop carries none of RLE4's nibble work, and `write` so that a
// check of the stream is the decoder itself, its stores left out.
template <bool four, bool write>
std::string decodeRle(std::span<const std::uint8_t> file, const DecodedBitmap& out, std::uint8_t* pixels,
                      const IndexLevels& levels, const RowBands* bands, const Course& course) {
    const MoreBytes* const more = course.more;
    const std::uint8_t* at = file.data() + course.start.offset;
    const std::uint8_t* end = file.data() + file.size();
    // Where the bytes end once `count` more from `from` have come, if any are
    // to come; taken and given by value, so that the loop keeps `end` in a register.
    const auto endOnceArrived = [base = file.data(), more](const std::uint8_t* from, std::int64_t count,
                                                           const std::uint8_t* end) {
        if (write || more == nullptr) {
            return end;
        }
        return base + (*more)(static_cast<std::size_t>(from - base + count)).size();
    };
    // In 64 bits a position plus a run of at most 255 cannot wrap.
    const std::int64_t bandRows = bands != nullptr ? bands->rows : std::max(out.rows, 1);
    const std::int64_t slots = bands != nullptr ? bands->slots : 1;
    const Rows rows{pixels, out.stride, out.biWidth, out.rows, levels[0], bandRows, slots,
                    bands != nullptr && bands->full ? bands : nullptr, course.first, course.last};
    const std::int64_t width = rows.width;
    // Pixels in a stored row: for RLE8 the result's stride, so that a run
    // may be written whole, padding and all, and the padding cleared after.
    const std::int64_t room = four ? (width * 4 + 31) / 32 * 8 : rows.stride;
    std::int64_t y = course.start.y;
    std::int64_t x = course.start.x;
    std::uint8_t* row = write && y < rows.count ? rows.row(y) : rows.pixels;
    // Pixels left in the row; none once every row has ended.
    std::int64_t left = y < rows.count ? room - x : 0;
    // The format gives no colour for an index past the palette: it is refused.
    const std::uint32_t entries = out.paletteEntries;
    if (entries == 0) {
        return "no palette entries";
    }
    const bool limited = entries < (four ? 16u : 256u);
    // RLE4 writes only the pixels within the width: its stored row is longer than the result's.
    const auto shown = [&](std::int64_t count) {
        return static_cast<unsigned>(std::clamp<std::int64_t>(width - x, 0, count));
    };
    // The position goes into a move and comes back by value, so that the
    // run loop keeps it in registers. `op` is the move's own first byte: a
    // band that starts within the move starts there.
    const auto moved = [&rows, &course, room, base = file.data()](std::int64_t y, std::int64_t x, std::uint8_t* row,
                                                                  std::int64_t toY, std::int64_t toX, const std::uint8_t* op) {
        if (course.marks != nullptr) {
            for (std::int64_t band = y / course.markRows + 1; band * course.markRows <= std::min(toY, rows.count - 1); ++band) {
                course.marks->push_back({static_cast<std::size_t>(op - base), y, x});
            }
        }
        if constexpr (write) {
            rows.skipTo(y, x, toY, toX);
            row = rows.row(toY);
        }
        return std::tuple{toY, toX, toY < rows.count ? room - toX : std::int64_t{0}, row};
    };

    while (true) {
        if constexpr (!four && !write) {
            while (end - at >= std::ptrdiff_t{2 * windowRuns}) {
                const RunWindow window = runWindow(at, entries);
                if (window.pixels > left || window.pastPalette) [[unlikely]] {
                    break;  // the runs one at a time, below, say which is refused
                }
                at += 2 * window.runs;
                x += window.pixels;
                left -= window.pixels;
                if (window.runs < windowRuns) {
                    break;
                }
            }
        }
        if (end - at < 2 && (end = endOnceArrived(at, 2, end)) - at < 2) [[unlikely]] {
            // A stream may stop once every row has ended, without an end of bitmap.
            if (y >= rows.count && x == 0) {
                return {};
            }
            return "RLE stream cut short";
        }
        const unsigned count = at[0];
        const unsigned value = at[1];
        at += 2;
        if (count > 0) [[likely]] {
            // An encoded run: `count` pixels of one index (RLE4: two alternating).
            if (count > left) [[unlikely]] {
                return "RLE run leaves the row";
            }
            if constexpr (four) {
                const unsigned n = shown(count);
                for (unsigned i = 0; i < n; ++i) {
                    const unsigned index = i % 2 == 0 ? value >> 4 : value & 0x0F;
                    if (limited && index >= entries) {
                        return indexPastPalette(index, entries);
                    }
                    if constexpr (write) {
                        row[x + i] = levels[index];
                    }
                }
            } else {
                if (value >= entries) [[unlikely]] {
                    return indexPastPalette(value, entries);
                }
                if constexpr (write) {
                    const std::uint64_t eight = levels[value] * std::uint64_t{0x0101010101010101};
                    std::uint8_t* to = row + x;
                    // Most runs of a photograph are short: two 8-byte stores, whatever
                    // the run's length, where the row has the room. The bytes past the
                    // run are written again by what follows them in the row.
                    // A longer run is 16-byte stores, the last one ending with the run.
                    if (count <= 16 && left >= 16) [[likely]] {
                        std::memcpy(to, &eight, 8);
                        std::memcpy(to + 8, &eight, 8);
                    } else if (count >= 16) {
                        for (unsigned i = 0; i + 16 < count; i += 16) {
                            std::memcpy(to + i, &eight, 8);
                            std::memcpy(to + i + 8, &eight, 8);
                        }
                        std::memcpy(to + count - 16, &eight, 8);
                        std::memcpy(to + count - 8, &eight, 8);
                    } else {
                        std::memset(to, static_cast<std::uint8_t>(eight), count);
                    }
                }
            }
            x += count;
            left -= count;
            continue;
        }
        switch (value) {
        case 0:  // end of line
            if (y >= rows.count) {
                return "RLE end of line past the image";
            }
            std::tie(y, x, left, row) = moved(y, x, row, y + 1, 0, at - 2);
            if (y >= course.last) {
                return {};
            }
            break;
        case 1:  // end of bitmap
            if (y < rows.count) {
                moved(y, x, row, rows.count, 0, at - 2);
            }
            return {};
        case 2: {  // delta: right and up
            if (end - at < 2 && (end = endOnceArrived(at, 2, end)) - at < 2) {
                return "RLE stream cut short";
            }
            const std::int64_t toX = x + at[0];
            const std::int64_t toY = y + at[1];
            at += 2;
            if (toX > room || toY > rows.count || (toY == rows.count && toX > 0)) {
                return "RLE delta leaves the image";
            }
            std::tie(y, x, left, row) = moved(y, x, row, toY, toX, at - 4);
            if (y >= course.last) {
                return {};
            }
            break;
        }
        default: {  // an absolute run of `value` pixels, padded to a 16-bit word
            const std::int64_t bytes = four ? (value + 1) / 2 : value;
            const std::int64_t padded = bytes + (bytes & 1);
            if (end - at < padded && (end = endOnceArrived(at, padded, end)) - at < padded) {
                return "RLE stream cut short";
            }
            if (value > left) {
                return "RLE absolute run leaves the row";
            }
            if constexpr (four) {
                const unsigned n = shown(value);
                for (unsigned i = 0; i < n; ++i) {
                    const unsigned index = i % 2 == 0 ? at[i / 2] >> 4 : at[i / 2] & 0x0F;
                    if (limited && index >= entries) {
                        return indexPastPalette(index, entries);
                    }
                    if constexpr (write) {
                        row[x + i] = levels[index];
                    }
                }
            } else {
                for (unsigned i = 0; limited && i < value; ++i) {
                    if (at[i] >= entries) {
                        return indexPastPalette(at[i], entries);
                    }
                }
            }
            if constexpr (write && !four) {
                std::uint8_t* to = row + x;
                // Eight at a time where both the stream and the row have the
                // bytes: what lies past the run is written again, as for a short run.
                const std::int64_t whole = (std::int64_t{value} + 7) / 8 * 8;
                if (end - at >= whole && left >= whole) {
                    for (std::int64_t i = 0; i < whole; i += 8) {
                        for (std::int64_t k = i; k < i + 8; ++k) to[k] = levels[at[k]];
                    }
                } else {
                    for (unsigned i = 0; i < value; ++i) to[i] = levels[at[i]];
                }
            }
            x += value;
            left -= value;
            at += padded;
            break;
        }
        }
    }
}

// decodeRle for the source's kind, RLE8 or RLE4.
template <bool write>
std::string decodeRleOfKind(const BmpKind& kind, std::span<const std::uint8_t> file, const DecodedBitmap& out,
                            std::uint8_t* pixels, const IndexLevels& levels, const RowBands* bands, const Course& course) {
    return kind.compression == Compression::rle4 ? decodeRle<true, write>(file, out, pixels, levels, bands, course)
                                                 : decodeRle<false, write>(file, out, pixels, levels, bands, course);
}

}  // namespace

std::string decodeRleRows(const BmpKind& kind, std::span<const std::uint8_t> file, DecodedBitmap& out,
                          const IndexLevels& levels, const RowBands* bands) {
    const Course whole{{kind.bfOffBits, 0, 0}};
    return decodeRleOfKind<true>(kind, file, out, out.pixels.data(), levels, bands, whole);
}

std::string decodeRleBand(const BmpKind& kind, std::span<const std::uint8_t> file, DecodedBitmap& out,
                          const IndexLevels& levels, const RowBands& bands, std::int64_t band, const RleMark& start) {
    const Course one{start, band * bands.rows, std::min<std::int64_t>((band + 1) * bands.rows, out.rows)};
    const RowBands quiet{bands.rows, bands.slots, {}};
    return decodeRleOfKind<true>(kind, file, out, out.pixels.data(), levels, &quiet, one);
}

std::string checkRleStream(const BmpKind& kind, std::span<const std::uint8_t> file, const DecodedBitmap& out,
                           const MoreBytes* more, std::int64_t bandRows, std::vector<RleMark>* bandStarts) {
    // Only index 0's level is read, for skipped pixels, and nothing is written.
    const IndexLevels unused{};
    Course whole{{kind.bfOffBits, 0, 0}};
    whole.more = more;
    if (bandStarts != nullptr) {
        bandStarts->assign(1, whole.start);
        whole.marks = bandStarts;
        whole.markRows = bandRows;
    }
    return decodeRleOfKind<false>(kind, file, out, nullptr, unused, nullptr, whole);
}

}  // namespace tovrin
