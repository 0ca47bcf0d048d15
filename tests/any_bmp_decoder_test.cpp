// The any-BMP decoders on files built here, one table per kind: the decoded
// indices or BGR bytes, the geometry, and the reasons malformed files are
// refused with. Fixtures are written byte by byte, apart from the decoders.

#include "bitmap/any_bmp.h"
#include "gray/gray_rule.h"
#include "lib/decoded_picture.h"

#include <tovrin/tovrin.h>

#include "support/bitmap_fixture.h"
#include "support/in_memory.h"
#include "support/tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using fixture::Bytes;
using fixture::putU16;
using fixture::putU32;
using tovrin::DecodeFailure;
using tovrin::DecodeResult;

using Indices = std::vector<std::vector<int>>;  // rows in file order
using Masks = std::array<std::uint32_t, 4>;     // red, green, blue, alpha

// What a fixture file holds. Masks are written inside a header of 52 bytes or
// more, else after it, when the compression is 3 or 6.
struct Layout {
    // A biSize of 12 selects the core layout, whose width and height are 16 bits and which has no
    // later fields. Any other size gets the 32-bit layout, where each later field is written only
    // when the header reaches its offset.
    std::uint32_t biSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t bits = 8;
    std::uint32_t compression = 0;
    std::uint32_t clrUsed = 0;
    // Each entry is written as three bytes behind a 12-byte header and four otherwise. The fourth
    // byte is 0x77, so a reserved byte carried into the result shows.
    std::vector<std::array<std::uint8_t, 3>> palette;  // blue, green, red
    Masks masks{};
    // Copied after the palette as it stands: packed rows, direct pixels or an RLE stream.
    Bytes pixels;
    // Kept as a field so that a case can write a value other than 1 and see it refused.
    std::uint16_t planes = 1;
};

// Builds a whole file from a Layout: the file header, a zero-filled information header of biSize
// bytes, then masks, palette and pixel bytes. bfOffBits and bfSize are filled in last, from where
// each part ended. For biSize 40 and two palette entries the pixels start at 14 + 40 + 8 = 62.
Bytes build(const Layout& s) {
    const bool core = s.biSize == 12;
    const bool fields = s.compression == 3 || s.compression == 6;
    Bytes bytes(14 + s.biSize, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    putU32(bytes, 14, s.biSize);
    if (core) {
        // Core width and height hold 16 bits, so larger values are cut here.
        putU16(bytes, 18, static_cast<std::uint16_t>(s.width));
        putU16(bytes, 20, static_cast<std::uint16_t>(s.height));
        putU16(bytes, 22, s.planes);
        putU16(bytes, 24, s.bits);
    } else {
        putU32(bytes, 18, static_cast<std::uint32_t>(s.width));
        putU32(bytes, 22, static_cast<std::uint32_t>(s.height));
        putU16(bytes, 26, s.planes);
        putU16(bytes, 28, s.bits);
        // Offsets count from the file's start. Compression at 30 lies inside any header of 20
        // bytes or more; the resolutions at 38 and 42 need 32 bytes, and biClrUsed at 46 needs 36.
        if (s.biSize >= 20) putU32(bytes, 30, s.compression);
        if (s.biSize >= 32) {
            // The horizontal and vertical resolutions differ by one, so a decoder that swapped
            // them fails the palette test.
            putU32(bytes, 38, 2835);
            putU32(bytes, 42, 2834);
        }
        if (s.biSize >= 36) putU32(bytes, 46, s.clrUsed);
        // Masks go at 54, just after the 40-byte part: three in a header of 52 bytes or more, and
        // the alpha mask too from 56.
        if (fields && s.biSize >= 52) {
            for (std::size_t i = 0; i < (s.biSize >= 56 ? 4u : 3u); ++i) putU32(bytes, 54 + 4 * i, s.masks[i]);
        }
    }
    // A shorter header takes its masks behind it, before any palette: three for compression 3,
    // four for compression 6.
    if (fields && s.biSize < 52) {
        for (std::size_t i = 0; i < (s.compression == 6 ? 4u : 3u); ++i) {
            bytes.resize(bytes.size() + 4);
            putU32(bytes, bytes.size() - 4, s.masks[i]);
        }
    }
    for (const auto& entry : s.palette) {
        bytes.insert(bytes.end(), entry.begin(), entry.end());
        if (!core) bytes.push_back(0x77);
    }
    // bfOffBits is the size so far, so the pixels directly follow the palette.
    putU32(bytes, 10, static_cast<std::uint32_t>(bytes.size()));
    bytes.insert(bytes.end(), s.pixels.begin(), s.pixels.end());
    putU32(bytes, 2, static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

// `count` distinct entries, each channel different, so that a swap shows.
std::vector<std::array<std::uint8_t, 3>> paletteOf(int count) {
    std::vector<std::array<std::uint8_t, 3>> entries;
    // Entry i is (i, 7i, 255 - i) cut to bytes; entry 2 is (2, 14, 253). Blue and red run in
    // opposite directions, so a blue-red swap changes every entry.
    for (int i = 0; i < count; ++i) {
        entries.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(255 - i)});
    }
    return entries;
}

// Rows of indices packed at `bits` bits, high bits first, padded to 4 bytes
// with ones, which a decoder must not take for pixels.
Bytes packed(const Indices& rows, int bits) {
    Bytes bytes;
    for (const auto& row : rows) {
        // Each row takes (width x bits + 31) / 32 x 4 bytes, filled with 0xFF before the indices
        // go in. Seven pixels at 1 bit take 4 bytes.
        Bytes line((row.size() * bits + 31) / 32 * 4, 0xFF);
        for (std::size_t x = 0; x < row.size(); ++x) {
            const std::size_t bit = x * bits;
            // The field's shift from the low end of its byte is 8 - bits - (bit offset mod 8). At
            // 4 bits, pixel 1 sits at shift 0, the low nibble; at 1 bit, pixel 0 sits at shift 7.
            const int shift = 8 - bits - static_cast<int>(bit % 8);
            // The field is cleared out of the 0xFF fill before the index is ORed in.
            line[bit / 8] = static_cast<std::uint8_t>((line[bit / 8] & ~(((1 << bits) - 1) << shift)) | row[x] << shift);
        }
        bytes.insert(bytes.end(), line.begin(), line.end());
    }
    return bytes;
}

DecodeResult decode(const Bytes& bytes) { return tovrin::decodeAnyBmp(bytes); }

// The decoded rows as indices, padding checked to be zero.
Indices indicesOf(const tovrin::DecodedBitmap& out) {
    Indices rows;
    // Reads biWidth bytes of each decoded row as indices, rows in file order. The bytes from
    // biWidth up to the stride are expected to be zero.
    for (std::int32_t y = 0; y < out.rows; ++y) {
        const std::uint8_t* row = out.pixels.data() + std::size_t(y) * out.stride;
        rows.emplace_back(row, row + out.biWidth);
        for (std::int32_t x = out.biWidth; x < out.stride; ++x) EXPECT_EQ(row[x], 0) << "padding";
    }
    return rows;
}

// Seven pixels wide, an odd width, so a 1-bit row ends mid-byte and a 4-bit one ends in a half
// byte.
const Indices picture = {{1, 0, 1, 0, 1, 1, 0}, {0, 0, 1, 1, 1, 0, 1}, {1, 1, 1, 0, 0, 0, 0}};

// ---- palette kinds ----

struct PaletteCase {
    const char* name;
    Layout layout;
    // The decoded rows, the same as the layout's, since no palette case is RLE.
    Indices want;
    // The palette size the decoder reports. It is capped at 256 where more entries are declared.
    std::uint32_t entries;
    // The horizontal resolution expected back: 0 for the 12- and 16-byte headers, which are too
    // short to hold it.
    std::int32_t pelsPerMeter;
};

Layout paletteLayout(std::uint32_t biSize, int bits, const Indices& rows, int entries, std::uint32_t clrUsed,
                 bool topDown = false) {
    Layout s;
    s.biSize = biSize;
    s.width = static_cast<std::int32_t>(rows[0].size());
    // A top-down layout writes a negative height. The rows stay in the order given, which is file
    // order either way.
    s.height = topDown ? -static_cast<std::int32_t>(rows.size()) : static_cast<std::int32_t>(rows.size());
    s.bits = static_cast<std::uint16_t>(bits);
    s.clrUsed = clrUsed;
    s.palette = paletteOf(entries);
    s.pixels = packed(rows, bits);
    return s;
}

// Maps each index v to (v x factor + n) mod modulo, where n counts pixels across all rows, so the
// result spreads over much of the index range. For picture's first two pixels with factor 3 and
// modulo 4: (1 x 3 + 0) mod 4 = 3, then (0 x 3 + 1) mod 4 = 1.
Indices scaled(const Indices& rows, int factor, int modulo) {
    Indices out = rows;
    int n = 0;
    for (auto& row : out)
        for (int& v : row) v = (v * factor + n++) % modulo;
    return out;
}

TEST(AnyBmpDecoder, PaletteKindsDecodeToTheirIndices) {
    const Indices two = picture;
    const Indices four = scaled(picture, 3, 4);
    const Indices sixteen = scaled(picture, 5, 16);
    const Indices wide = scaled(picture, 37, 200);
    const Indices oneRow = {{0, 1, 0, 1, 1, 0, 0, 1, 1}};  // 9 pixels: two bytes at 1 bit
    // The 300-entry case writes 300 entries and expects 256 reported. The 12- and 16-byte headers
    // hold no resolution fields, so 0 is expected for both resolutions.
    const PaletteCase cases[] = {
        {"1-bit, 2 entries, odd width", paletteLayout(40, 1, two, 2, 0), two, 2, 2835},
        {"1-bit, 9 wide", paletteLayout(40, 1, oneRow, 2, 2), oneRow, 2, 2835},
        {"2-bit, 4 entries", paletteLayout(40, 2, four, 4, 0), four, 4, 2835},
        {"4-bit, 16 entries", paletteLayout(40, 4, sixteen, 16, 0), sixteen, 16, 2835},
        {"8-bit, 200 entries", paletteLayout(40, 8, wide, 200, 200), wide, 200, 2835},
        {"8-bit, 300 entries declared", paletteLayout(40, 8, wide, 300, 300), wide, 256, 2835},
        {"4-bit, 3 entries (biClrUsed)", paletteLayout(40, 4, scaled(picture, 1, 3), 3, 3), scaled(picture, 1, 3), 3, 2835},
        {"1-bit top-down", paletteLayout(40, 1, two, 2, 0, true), two, 2, 2835},
        {"OS/2 1.x 12-byte, 8-bit", paletteLayout(12, 8, wide, 256, 0), wide, 256, 0},
        {"OS/2 1.x 12-byte, 4-bit", paletteLayout(12, 4, sixteen, 16, 0), sixteen, 16, 0},
        {"OS/2 1.x 12-byte, 1-bit", paletteLayout(12, 1, two, 2, 0), two, 2, 0},
        {"OS/2 2.x 16-byte, 4-bit", paletteLayout(16, 4, sixteen, 16, 0), sixteen, 16, 0},
        {"OS/2 2.x 64-byte, 4-bit", paletteLayout(64, 4, sixteen, 16, 0), sixteen, 16, 2835},
        {"V5 124-byte, 2-bit", paletteLayout(124, 2, four, 4, 0), four, 4, 2835},
    };
    for (const PaletteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodeResult r = decode(build(c.layout));
        ASSERT_EQ(r.failure, DecodeFailure::none) << r.reason;
        const auto& out = r.bitmap;
        EXPECT_EQ(out.bitsPerPixel, 8);
        EXPECT_EQ(out.biWidth, c.layout.width);
        EXPECT_EQ(out.rows, static_cast<std::int32_t>(c.want.size()));
        EXPECT_EQ(out.topDown, c.layout.height < 0);
        // Decoded palette kinds are one byte a pixel, with rows padded to four bytes; width 7
        // gives a stride of 8.
        EXPECT_EQ(out.stride, (out.biWidth + 3) / 4 * 4);
        EXPECT_EQ(out.biXPelsPerMeter, c.pelsPerMeter);
        // The vertical resolution is 2834 where build wrote it, else 0, like the horizontal one.
        EXPECT_EQ(out.biYPelsPerMeter, c.pelsPerMeter == 0 ? 0 : 2834);
        EXPECT_EQ(indicesOf(out), c.want);
        ASSERT_EQ(out.paletteEntries, c.entries);
        for (std::uint32_t i = 0; i < 256; ++i) {
            const auto& e = out.palette[i];
            if (i < c.entries) {
                const auto& want = c.layout.palette[i];
                // Entries come back byte for byte, the reserved byte included: 0x77 as written, or
                // 0 behind a 12-byte header, whose entries have no reserved byte.
                EXPECT_EQ((std::array<int, 4>{e.rgbBlue, e.rgbGreen, e.rgbRed, e.rgbReserved}),
                          (std::array<int, 4>{want[0], want[1], want[2], c.layout.biSize == 12 ? 0 : 0x77}))
                    << "entry " << i;
            } else {
                // Entries past the palette are expected black; their reserved byte is not checked.
                EXPECT_EQ(e.rgbBlue | e.rgbGreen | e.rgbRed, 0) << "entry " << i << " past the palette";
            }
        }
    }
}

// ---- direct colour ----

struct Pixel {
    // Channel values within their own mask's range, before placement; for a 5-bit field that is 0
    // to 31.
    std::uint32_t r, g, b, a;
};

// The channel's bit count, taken as the number of set bits in the mask.
int widthOf(std::uint32_t mask) { return std::popcount(mask); }

// The expected byte: the value scaled from its field's maximum to 255 and rounded. A 5-bit 16
// gives 16 x 255 / 31 = 131.6, so 132; an 8-bit value comes back unchanged.
std::uint8_t levelOf(std::uint32_t v, std::uint32_t mask) {
    const double max = std::ldexp(1.0, widthOf(mask)) - 1;
    return static_cast<std::uint8_t>(std::lround(v * 255.0 / max));
}

// Shifts the value up to the mask's lowest set bit. A zero mask, as for an absent alpha, places
// nothing, since shifting by countr_zero(0), which is 32, would be undefined for a 32-bit value.
std::uint32_t place(std::uint32_t v, std::uint32_t mask) { return mask == 0 ? 0 : v << std::countr_zero(mask); }

struct DirectCase {
    const char* name;
    std::uint32_t biSize;
    std::uint16_t bits;
    std::uint32_t compression;
    Masks masks;       // as written (compression 3 or 6) or as meant (0)
    std::int32_t height = 2;
};

// Values spread over each channel's range, its ends included.
std::vector<Pixel> pixelsFor(const Masks& m, std::size_t count) {
    std::vector<Pixel> pixels;
    for (std::size_t i = 0; i < count; ++i) {
        // Each channel picks from seven values (0, max, both middles, 1, max - 1 and a hashed one)
        // at (i + salt) mod 7. The channels of one pixel therefore pick different entries, and
        // every entry occurs across seven pixels. For a 5-bit field the list starts 0, 31, 15, 16,
        // 1, 30.
        const auto pick = [&](std::uint32_t mask, std::size_t salt) {
            // Worked out in 64 bits, so the shift by the field's width stays defined even for a
            // 32-bit field.
            const std::uint64_t max = (std::uint64_t{1} << widthOf(mask)) - 1;
            const std::uint64_t choices[] = {0, max, max / 2, max / 2 + 1, 1, max - 1, (i * 2654435761u + salt) % (max + 1)};
            return static_cast<std::uint32_t>(choices[(i + salt) % 7]);
        };
        // Alpha stays 0 where there is no alpha mask.
        pixels.push_back({pick(m[0], 0), pick(m[1], 3), pick(m[2], 5), m[3] ? pick(m[3], 1) : 0});
    }
    return pixels;
}

TEST(AnyBmpDecoder, DirectKindsDecodeToRoundedBgr) {
    constexpr std::uint32_t rgb565[] = {0xF800, 0x07E0, 0x001F};
    const DirectCase cases[] = {
        {"16-bit default 5-5-5", 40, 16, 0, {0x7C00, 0x03E0, 0x001F, 0}},
        {"16-bit 5-6-5 bit fields", 40, 16, 3, {rgb565[0], rgb565[1], rgb565[2], 0}},
        {"16-bit 1-5-5-5 alpha bit fields", 40, 16, 6, {0x7C00, 0x03E0, 0x001F, 0x8000}},
        {"16-bit 4-4-4-4 in a V3 header", 56, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}},
        {"16-bit 5-6-5 in a V2 header", 52, 16, 3, {rgb565[0], rgb565[1], rgb565[2], 0}},
        {"32-bit default 8-8-8", 40, 32, 0, {0xFF0000, 0xFF00, 0xFF, 0}},
        {"32-bit 8-8-8-8 in a V5 header, top-down", 124, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, -3},
        {"32-bit B-G-R-A order, V4 header", 108, 32, 3, {0xFF00, 0xFF0000, 0xFF000000, 0xFF}},
        {"32-bit 10-10-10-2", 40, 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF, 0}},
        {"32-bit 11-11-10", 40, 32, 3, {0xFFE00000, 0x001FFC00, 0x000003FF, 0}},
        {"32-bit 2-10-10-10 alpha bit fields", 40, 32, 6, {0x000003FF, 0x000FFC00, 0x3FF00000, 0xC0000000}},
        {"24-bit behind OS/2 1.x", 12, 24, 0, {0xFF0000, 0xFF00, 0xFF, 0}},
        {"24-bit behind OS/2 2.x 16-byte", 16, 24, 0, {0xFF0000, 0xFF00, 0xFF, 0}},
    };
    // Width 5 gives source rows of 12 bytes at 16 bits (10 bytes and 2 of padding), 16 bytes at 24
    // bits and 20 at 32 bits. Decoded rows hold 15 bytes padded to 16.
    const std::int32_t width = 5;
    for (const DirectCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t rows = c.height < 0 ? -c.height : c.height;
        const std::vector<Pixel> pixels = pixelsFor(c.masks, std::size_t(width) * rows);
        Layout s;
        s.biSize = c.biSize;
        s.width = width;
        s.height = c.height;
        s.bits = c.bits;
        s.compression = c.compression;
        s.masks = c.masks;
        const std::size_t stride = (std::size_t(width) * c.bits + 31) / 32 * 4;
        for (std::int32_t y = 0; y < rows; ++y) {
            // Padding is filled with 0xAB, so a decoder that read it as pixels, or copied it out,
            // would fail.
            Bytes line(stride, 0xAB);
            for (std::int32_t x = 0; x < width; ++x) {
                const Pixel& p = pixels[std::size_t(y) * width + x];
                // 24-bit rows take the bytes as blue, green, red. The masks of these cases stand
                // only for the 8-bit channels that levelOf reads.
                if (c.bits == 24) {
                    line[3 * x] = static_cast<std::uint8_t>(p.b);
                    line[3 * x + 1] = static_cast<std::uint8_t>(p.g);
                    line[3 * x + 2] = static_cast<std::uint8_t>(p.r);
                    continue;
                }
                const std::uint32_t v = place(p.r, c.masks[0]) | place(p.g, c.masks[1]) | place(p.b, c.masks[2]) |
                                        place(p.a, c.masks[3]);
                // The packed value goes out little-endian, as two or four bytes.
                for (int i = 0; i < c.bits / 8; ++i) line[c.bits / 8 * x + i] = static_cast<std::uint8_t>(v >> 8 * i);
            }
            s.pixels.insert(s.pixels.end(), line.begin(), line.end());
        }
        const DecodeResult r = decode(build(s));
        ASSERT_EQ(r.failure, DecodeFailure::none) << r.reason;
        const auto& out = r.bitmap;
        EXPECT_EQ(out.bitsPerPixel, 24);
        EXPECT_EQ(out.topDown, c.height < 0);
        EXPECT_EQ(out.stride, 16);
        for (std::int32_t y = 0; y < rows; ++y) {
            const std::uint8_t* row = out.pixels.data() + std::size_t(y) * out.stride;
            for (std::int32_t x = 0; x < width; ++x) {
                const Pixel& p = pixels[std::size_t(y) * width + x];
                // Expected bytes are blue, green, red, each channel rounded from its own mask's
                // width.
                const std::array<int, 3> want{levelOf(p.b, c.masks[2]), levelOf(p.g, c.masks[1]), levelOf(p.r, c.masks[0])};
                EXPECT_EQ((std::array<int, 3>{row[3 * x], row[3 * x + 1], row[3 * x + 2]}), want)
                    << "pixel " << x << "," << y << " from " << p.r << " " << p.g << " " << p.b;
            }
            // The sixteenth byte of each decoded row is padding and is expected to be zero.
            EXPECT_EQ(row[15], 0) << "padding";
        }
    }
}

// ---- RLE ----

struct RleCase {
    const char* name;
    std::uint32_t compression;  // 1: RLE8, 2: RLE4
    std::int32_t width, height;
    Bytes stream;
    Indices want;  // bottom-up; empty: refused with `reason`
    std::string reason = {};
};

TEST(AnyBmpDecoder, RleStreamsDecodeOrAreRefused) {
    // Escapes as the cases use them: 0,0 ends a line; 0,1 ends the bitmap; 0,2,dx,dy moves right
    // and up; 0,n with n of 3 or more starts an absolute run padded to an even byte count. Any
    // other pair is a run of n copies, which in RLE4 alternates the byte's two nibbles.
    const RleCase cases[] = {
        {"RLE8 runs, end of line, end of bitmap", 1, 5, 2, {3, 7, 2, 9, 0, 0, 5, 4, 0, 1}, {{7, 7, 7, 9, 9}, {4, 4, 4, 4, 4}}},
        {"RLE8 absolute run, odd, padded", 1, 5, 1, {0, 3, 1, 2, 3, 0xEE, 2, 5, 0, 1}, {{1, 2, 3, 5, 5}}},
        {"RLE8 delta skips to entry 0", 1, 4, 3, {1, 6, 0, 2, 2, 1, 1, 8, 0, 1}, {{6, 0, 0, 0}, {0, 0, 0, 8}, {0, 0, 0, 0}}},
        {"RLE8 end of line leaves the rest 0", 1, 4, 2, {2, 3, 0, 0, 1, 4, 0, 0, 0, 1}, {{3, 3, 0, 0}, {4, 0, 0, 0}}},
        {"RLE8 early end of bitmap", 1, 3, 3, {3, 1, 0, 0, 1, 2, 0, 1}, {{1, 1, 1}, {2, 0, 0}, {0, 0, 0}}},
        {"RLE8 stream ends after the last end of line", 1, 2, 1, {2, 9, 0, 0}, {{9, 9}}},
        {"RLE8 delta to the row's very end", 1, 3, 2, {1, 5, 0, 2, 2, 0, 0, 0, 3, 6, 0, 1}, {{5, 0, 0}, {6, 6, 6}}},
        {"RLE4 runs alternate nibbles", 2, 5, 1, {5, 0x3A, 0, 1}, {{3, 10, 3, 10, 3}}},
        {"RLE4 absolute run of 5, padded to a word", 2, 7, 1, {0, 5, 0x12, 0x34, 0x50, 0xEE, 2, 0xCD, 0, 1}, {{1, 2, 3, 4, 5, 12, 13}}},
        {"RLE4 absolute run of 3", 2, 3, 2, {0, 3, 0xAB, 0xC0, 0, 0, 0, 2, 1, 0, 1, 0xF0, 0, 1}, {{10, 11, 12}, {0, 15, 0}}},
        {"RLE8 run leaves the row", 1, 4, 2, {5, 1, 0, 1}, {}, "RLE run leaves the row"},
        {"RLE8 run past a filled row", 1, 2, 1, {4, 1, 1, 1, 0, 1}, {}, "RLE run leaves the row"},
        {"RLE8 run into the row's padding, dropped", 1, 3, 2, {4, 5, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1}, {{5, 5, 5}, {1, 2, 3}}},
        {"RLE4 runs into the row's padding, dropped", 2, 1, 1, {3, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 0, 1}, {{1}}},
        {"RLE8 delta to the padding's end", 1, 3, 2, {0, 2, 4, 0, 0, 0, 1, 9, 0, 1}, {{0, 0, 0}, {9, 0, 0}}},
        {"RLE8 absolute run leaves the row", 1, 2, 1, {0, 5, 1, 2, 3, 4, 5, 0, 0, 1}, {}, "RLE absolute run leaves the row"},
        {"RLE8 run above the image", 1, 2, 1, {0, 0, 1, 1, 0, 1}, {}, "RLE run leaves the row"},
        {"RLE8 delta right out of the row", 1, 3, 2, {0, 2, 5, 0, 0, 1}, {}, "RLE delta leaves the image"},
        {"RLE8 delta up out of the image", 1, 4, 2, {0, 2, 0, 3, 0, 1}, {}, "RLE delta leaves the image"},
        {"RLE8 end of line past the image", 1, 2, 1, {0, 0, 0, 0, 0, 1}, {}, "RLE end of line past the image"},
        {"RLE8 cut in an absolute run", 1, 4, 1, {0, 4, 1, 2}, {}, "RLE stream cut short"},
        {"RLE8 cut in a delta", 1, 4, 2, {0, 2, 1}, {}, "RLE stream cut short"},
        {"RLE8 without an end", 1, 4, 2, {4, 1}, {}, "RLE stream cut short"},
        {"RLE8 empty stream", 1, 1, 1, {}, {}, "RLE stream cut short"},
        {"RLE4 absolute run missing its pad", 2, 4, 1, {0, 3, 0x12, 0x30}, {}, "RLE stream cut short"},
        {"RLE4 absolute run leaves the row", 2, 2, 1, {0, 9, 1, 2, 3, 4, 5, 0, 0, 1}, {}, "RLE absolute run leaves the row"},
    };
    // Runs may reach into the padding of the source's packed row, and what lands there is dropped.
    // An 8-bit row of width 3 has room for 4 pixels and a 4-bit row of width 1 room for 8, so the
    // RLE4 case's 3 + 5 pixels fit, while a run of 5 in an 8-bit row of width 4 leaves the row.
    for (const RleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Layout s;
        s.width = c.width;
        s.height = c.height;
        s.bits = c.compression == 1 ? 8 : 4;
        s.compression = c.compression;
        // Sixteen entries cover every index the cases use, up to 15 in the RLE4 ones.
        s.palette = paletteOf(16);
        s.clrUsed = 16;
        s.pixels = c.stream;
        const DecodeResult r = decode(build(s));
        // Refused cases are checked for the exact text of their reason.
        if (c.want.empty()) {
            EXPECT_EQ(r.failure, DecodeFailure::badFormat);
            EXPECT_EQ(r.reason, c.reason);
            continue;
        }
        ASSERT_EQ(r.failure, DecodeFailure::none) << r.reason;
        // The RLE cases are all bottom-up, so the decoded rows are too.
        EXPECT_FALSE(r.bitmap.topDown);
        EXPECT_EQ(indicesOf(r.bitmap), c.want);
    }
}

// The same picture through every palette kind decodes to the same rows.
TEST(AnyBmpDecoder, EveryPaletteKindEndsInTheSameRows) {
    const Indices want = scaled(picture, 5, 16);
    // Four uncompressed forms: 4- and 8-bit, each behind 40- and 12-byte headers.
    std::vector<Bytes> files = {build(paletteLayout(40, 4, want, 16, 0)), build(paletteLayout(40, 8, want, 16, 16)),
                                build(paletteLayout(12, 4, want, 16, 0)), build(paletteLayout(12, 8, want, 16, 0))};
    Layout rle8 = paletteLayout(40, 8, want, 16, 16);
    Layout rle4 = paletteLayout(40, 4, want, 16, 0);
    rle8.compression = 1;
    rle4.compression = 2;
    rle8.pixels.clear();
    rle4.pixels.clear();
    // Every pixel is a run of one, each row is closed by an end of line, and the stream is closed
    // by an end of bitmap. In RLE4 the index goes in the high nibble, the one pixel a run of one
    // draws.
    for (const auto& row : want) {
        for (std::size_t x = 0; x < row.size(); ++x) {
            rle8.pixels.insert(rle8.pixels.end(), {1, static_cast<std::uint8_t>(row[x])});
            rle4.pixels.insert(rle4.pixels.end(), {1, static_cast<std::uint8_t>(row[x] << 4)});
        }
        rle8.pixels.insert(rle8.pixels.end(), {0, 0});
        rle4.pixels.insert(rle4.pixels.end(), {0, 0});
    }
    rle8.pixels.insert(rle8.pixels.end(), {0, 1});
    rle4.pixels.insert(rle4.pixels.end(), {0, 1});
    files.push_back(build(rle8));
    files.push_back(build(rle4));
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const DecodeResult r = decode(files[i]);
        ASSERT_EQ(r.failure, DecodeFailure::none) << r.reason;
        EXPECT_EQ(indicesOf(r.bitmap), want);
        // All six forms are expected to report 16 entries.
        EXPECT_EQ(r.bitmap.paletteEntries, 16u);
    }
}

// Rows wide enough for a short run to be stored 16 bytes at a time: what the
// store reaches past the run must end up as the stream says, whether later
// runs, skipped pixels or padding cover it, with a short palette (indices
// checked) or a full one.
TEST(AnyBmpDecoder, RleRunsInWideRowsLeaveOnlyWhatTheStreamSays) {
    // Expands (count, index) spans into one row; {{3, 1}, {2, 0}} gives 1 1 1 0 0.
    const auto runs = [](std::initializer_list<std::pair<int, int>> spans) {
        std::vector<int> row;
        for (const auto& [count, index] : spans) row.insert(row.end(), std::size_t(count), index);
        return row;
    };
    const Bytes stream = {
        3, 1, 0, 2, 2, 0, 2, 2, 0, 0,                 // 1 1 1, two skipped, 2 2, the rest skipped
        0, 3, 3, 1, 2, 0, 18, 3, 3, 1, 0, 0,          // absolute 3 1 2, 18 of 3, 3 of 1 in the padding
        1, 2, 0, 2, 5, 0, 1, 3, 0, 0,                 // 2, five skipped, 3
        0, 2, 20, 0, 1, 1, 0, 1,                      // delta to pixel 20, 1: the end of bitmap
    };
    // Rows are 21 wide. The second row's three 1s past pixel 21 land in the padding of a 24-byte
    // row and are dropped. The fifth row is never reached and stays entry 0.
    const Indices want = {
        runs({{3, 1}, {2, 0}, {2, 2}, {14, 0}}),
        runs({{1, 3}, {1, 1}, {1, 2}, {18, 3}}),
        runs({{1, 2}, {5, 0}, {1, 3}, {14, 0}}),
        runs({{20, 0}, {1, 1}}),
        runs({{21, 0}}),
    };
    // Four entries give a short palette, whose indices are checked. 0 with 256 entries written
    // gives a full palette.
    for (std::uint32_t clrUsed : {4u, 0u}) {
        SCOPED_TRACE(testing::Message() << "biClrUsed " << clrUsed);
        Layout s;
        s.width = 21;
        s.height = 5;
        s.compression = 1;
        s.palette = paletteOf(clrUsed == 0 ? 256 : 4);
        s.clrUsed = clrUsed;
        s.pixels = stream;
        const DecodeResult r = decode(build(s));
        ASSERT_EQ(r.failure, DecodeFailure::none) << r.reason;
        EXPECT_EQ(indicesOf(r.bitmap), want);
    }
}

// What a banded decoding hands on: whether it began the rows, and the rows.
struct Handed {
    // Set when the first callback is called.
    bool begun = false;
    // Every band handed on, appended in the order received.
    Bytes rows;
};

tovrin::GrayBands bandsInto(Handed& handed) {
    // Both callbacks refer to `handed`, which must outlive the returned GrayBands.
    return tovrin::GrayBands{[&handed](const tovrin::DecodedBitmap&) { handed.begun = true; },
                             [&handed](std::span<const std::uint8_t> band) {
                                 handed.rows.insert(handed.rows.end(), band.begin(), band.end());
                             }};
}

// A check goes through the encoded runs between two escapes many at a time.
// It must refuse exactly what the decoder refuses, for the same reason, and
// note each band where the decoder finds it: after any number of runs up to
// a few windows' worth, escapes of every kind, faults among the runs, and
// streams that end among them.
TEST(AnyBmpDecoder, ChecksTakingRunsManyAtATimeAgreeWithTheDecoder) {
    const std::string leaves = "RLE run leaves the row";
    const std::string past = "palette index 16 past its 16 entries";
    const std::string cut = "RLE stream cut short";
    struct Ending {
        const char* what;
        Bytes bytes;         // after the first row's runs
        std::string reason;  // with 16 palette entries; empty: read
        bool cut = false;    // the stream ends there
    };
    // A run of 255 leaves a row of 250 pixels, whose 8-bit packed row has room for 252. Index 16
    // is past 16 entries but within 256. Where two faults follow each other, the earlier one in
    // the stream gives the reason.
    const Ending endings[] = {
        {"an absolute run", {0, 3, 1, 2, 3, 0, 0, 0}, ""},
        {"an end of line", {0, 0}, ""},
        {"a delta to the next row", {0, 2, 5, 1}, ""},
        {"the end of the bitmap", {0, 1}, ""},
        {"a run that leaves the row", {255, 1, 0, 0}, leaves},
        {"an index past the palette", {2, 16, 0, 0}, past},
        {"an index past the palette, then a run that leaves the row", {2, 16, 255, 1, 0, 0}, past},
        {"a run that leaves the row, then an index past the palette", {255, 1, 2, 16, 0, 0}, leaves},
        {"a stream cut after the runs", {}, cut, true},
        {"a stream cut in an absolute run", {0, 9, 1, 2}, cut, true},
    };
    const std::int32_t width = 250;
    // Up to 40 runs of 1 to 5 pixels cover at most 8 x 15 = 120 of the row's 250 pixels, so no
    // ending is reached by running out of row.
    for (int runs = 0; runs <= 40; ++runs) {
        Bytes row;
        for (int i = 0; i < runs; ++i) {
            row.insert(row.end(), {static_cast<std::uint8_t>(i % 5 + 1), static_cast<std::uint8_t>(i % 16)});
        }
        for (const Ending& ending : endings) {
            for (const int entries : {16, 256}) {
                SCOPED_TRACE(testing::Message() << runs << " runs, then " << ending.what << ", " << entries << " entries");
                Layout s;
                s.width = width;
                s.height = 2;
                s.compression = 1;
                s.palette = paletteOf(entries);
                s.clrUsed = static_cast<std::uint32_t>(entries);
                // The second row repeats the runs, so that they follow each escape too.
                s.pixels = row;
                s.pixels.insert(s.pixels.end(), ending.bytes.begin(), ending.bytes.end());
                // Cut endings stop the stream right after their bytes, with no second row and no
                // end of bitmap.
                if (!ending.cut) {
                    s.pixels.insert(s.pixels.end(), row.begin(), row.end());
                    s.pixels.insert(s.pixels.end(), {0, 1});
                }
                const Bytes source = build(s);
                // Decoded whole with the conversion's gray rule; this is the reference for both
                // banded decodings.
                const DecodeResult whole = tovrin::decodeAnyBmp(source, &tovrin::conversionGrayRule());
                // Reasons are compared only with 16 entries, the count the endings give them for;
                // with 256 entries, index 16 is in range.
                if (entries == 16) {
                    EXPECT_EQ(whole.reason, ending.reason);
                }
                // Decoded rows are 8-bit: 252 bytes for width 250.
                const std::int64_t stride = (width + 3) / 4 * 4;
                // Checked whole, then decoded on this thread; and a band a row, decoded from the marks.
                for (const tovrin::BandLayout& layout : {tovrin::BandLayout{1, 1, SIZE_MAX}, tovrin::BandLayout{1, 3 * stride, 0}}) {
                    Handed handed;
                    const tovrin::GrayBands bands = bandsInto(handed);
                    const DecodeResult banded = tovrin::decodeGrayBands(source, tovrin::conversionGrayRule(), bands, layout);
                    EXPECT_EQ(banded.failure, whole.failure);
                    EXPECT_EQ(banded.reason, whole.reason);
                    if (whole.failure == DecodeFailure::none) {
                        // A sound stream must hand on exactly the whole decoding's bytes, padding
                        // included.
                        EXPECT_TRUE(handed.rows.size() == whole.bitmap.size &&
                                    std::equal(handed.rows.begin(), handed.rows.end(), whole.bitmap.pixels.data()))
                            << "bands of " << layout.band << " bytes differ from the whole decoding";
                    } else {
                        // A refused stream must not have begun handing on rows.
                        EXPECT_FALSE(handed.begun) << "rows went out for a refused stream";
                    }
                }
            }
        }
    }
}

// ---- refusals ----

struct RefusalCase {
    const char* name;
    Bytes bytes;
    std::string reason;
};

// Two by two pixels with 16 bytes of 0x11: enough for two rows at up to 32 bits (at 24 bits, 6
// bytes and 2 of padding a row). 64 bits needs 32 bytes.
Layout directLayout(std::uint16_t bits, std::uint32_t compression, Masks masks, std::uint32_t biSize = 40) {
    Layout s;
    s.biSize = biSize;
    s.width = 2;
    s.height = 2;
    s.bits = bits;
    s.compression = compression;
    s.masks = masks;
    s.pixels.assign(bits == 64 ? 32 : 16, 0x11);
    return s;
}

// Copies the layout and applies a capture-free lambda, which converts to the function pointer.
Layout with(Layout s, void (*change)(Layout&)) {
    change(s);
    return s;
}

TEST(AnyBmpDecoder, MalformedAndUnreadSourcesAreRefusedWithTheirReason) {
    // An RLE8 run of index 0x77, which is 119, against a palette of two entries.
    const Bytes rle = build(with(paletteLayout(40, 8, picture, 2, 2), [](Layout& s) {
        s.compression = 1;
        s.pixels = {1, 0x77, 0, 0, 0, 1};
    }));
    // The first index past the palette is named, wherever it lies in an absolute run.
    const Bytes rleAbsolute = build(with(paletteLayout(40, 8, picture, 2, 2), [](Layout& s) {
        s.compression = 1;
        s.pixels = {0, 3, 1, 5, 9, 0, 0, 1};
    }));
    // A 2 x 2 file at 24 bits is 14 + 40 + 16 = 70 bytes; 18 bytes are needed before biSize can be
    // read.
    const Bytes plain24 = build(directLayout(24, 0, {}));
    // Worked sizes in the reasons: a 4000-byte header with 16 four-byte entries needs 14 + 4000 +
    // 64 = 4,078 bytes against a file of 130. Compression-3 masks behind a 40-byte header end at
    // 66, and 200 entries end at 54 + 800 = 854. For the wide rows, a decoded 24-bit row is
    // 33,554,432 x 3 = 100,663,296 bytes, and 30 of them make 3,019,898,880.
    const RefusalCase cases[] = {
        {"empty", {}, "not a BMP"},
        {"another signature", {'B', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0}, "not a BMP"},
        {"file header only", fixture::truncated(plain24, 14), "cut short: 14 of 18 bytes"},
        {"information header cut", fixture::truncated(plain24, 40), "cut short: 40 of 54 bytes"},
        {"header of 33 bytes", fixture::withU32(plain24, 14, 11), "header of 11 bytes"},
        {"palette behind a header longer than the file", fixture::withU32(build(paletteLayout(40, 4, picture, 16, 0)), 14, 4000),
         "cut short: 130 of 4,078 bytes"},
        {"V5 header cut in its masks", fixture::truncated(build(directLayout(16, 3, {0xF800, 0x7E0, 0x1F, 0}, 124)), 60),
         "cut short: 60 of 70 bytes"},
        {"rows cut", fixture::truncated(plain24, 60), "cut short: 60 of 70 bytes"},
        {"palette cut", fixture::truncated(build(paletteLayout(40, 8, picture, 200, 200)), 600), "cut short: 600 of 854 bytes"},
        {"bit-field masks cut", fixture::truncated(build(directLayout(16, 3, {0xF800, 0x7E0, 0x1F, 0})), 60), "cut short: 60 of 66 bytes"},
        {"two planes", build(with(directLayout(24, 0, {}), [](Layout& s) { s.planes = 2; })), "biPlanes 2, want 1"},
        {"negative width", build(with(directLayout(24, 0, {}), [](Layout& s) { s.width = -2; })), "negative width"},
        {"height -2^31", fixture::withU32(plain24, 22, 0x80000000u), "height -2,147,483,648"},
        {"rows beyond 2^31 bytes", build(with(directLayout(32, 0, {}), [](Layout& s) { s.width = 0x2000000; s.height = 30; })),
         "rows of 3019898880 bytes"},
        {"row bits beyond 2^31", build(with(directLayout(16, 0, {}), [](Layout& s) { s.width = 0x6000000; s.height = 0; })),
         "width 100663296 too large"},
        {"embedded PNG", build(directLayout(0, 5, {})), "embedded PNG"},
        {"embedded JPEG", build(directLayout(0, 4, {})), "embedded JPEG"},
        {"RLE24", build(directLayout(24, 4, {})), "RLE24"},
        {"Huffman 1D behind OS/2 2.x", build(with(directLayout(1, 3, {}, 64), [](Layout& s) { s.palette = paletteOf(2); })),
         "OS/2 2.x header of 64 bytes, Huffman 1D"},
        {"64 bits", build(directLayout(64, 0, {})), "64 bits"},
        {"RLE8 with 4 bits", fixture::withU16(rle, 28, 4), "RLE8 with 4 bits"},
        {"unknown compression", fixture::withU32(plain24, 30, 11), "compression 11"},
        {"top-down RLE", fixture::withU32(rle, 22, static_cast<std::uint32_t>(-3)), "top-down RLE"},
        {"zero green mask", build(directLayout(16, 3, {0xF800, 0, 0x1F, 0})), "zero green bit field"},
        {"overlapping masks", build(directLayout(16, 3, {0xF800, 0x0FE0, 0x1F, 0})), "bit fields overlap"},
        {"alpha over a colour", build(directLayout(32, 6, {0xFF0000, 0xFF00, 0xFF, 0x1FF})), "bit fields overlap"},
        {"mask not contiguous", build(directLayout(32, 3, {0xFF0000, 0xF0F0, 0xFF, 0})), "green bit field not contiguous"},
        {"mask wider than 16 bits", build(directLayout(16, 3, {0x1F0000, 0x7E0, 0x1F, 0})), "red bit field wider than 16 bits"},
        {"bit fields on 24 bits", build(directLayout(24, 3, {0xFF0000, 0xFF00, 0xFF, 0})), "24 bits with bit fields"},
        {"index past 2 entries", build(with(paletteLayout(40, 8, {{0, 1, 2}}, 2, 2), [](Layout&) {})), "palette index 2 past its 2 entries"},
        {"RLE index past 2 entries", rle, "palette index 119 past its 2 entries"},
        {"RLE absolute run index past 2 entries", rleAbsolute, "palette index 5 past its 2 entries"},
        {"4-bit index past 3 entries", build(paletteLayout(40, 4, {{0, 1, 2, 3}}, 3, 3)), "palette index 3 past its 3 entries"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is expected to be refused as bad format with its exact reason.
        const DecodeResult r = decode(c.bytes);
        EXPECT_EQ(r.failure, DecodeFailure::badFormat);
        EXPECT_EQ(r.reason, c.reason);
    }
}

// ---- verdicts ----

struct VerdictCase {
    const char* name;
    Bytes bytes;
    bool expand;
    std::string phrase;
    bool plainReads;
    bool anyBmpReads;
};

TEST(AnyBmpDecoder, VerdictsSayWhyAndWhetherTheDecodersRead) {
    const Bytes plain24 = build(directLayout(24, 0, {}));
    const Bytes full8 = build(paletteLayout(40, 8, picture, 256, 0));
    const Bytes rle = build(with(paletteLayout(40, 8, picture, 2, 2), [](Layout& s) {
        s.compression = 1;
        s.pixels = {1, 0x77, 0, 0, 0, 1};
    }));
    // plainReads is whether the conversion without the flag reads the source, with the expansion
    // when `expand` asks for it; anyBmpReads is whether the any-BMP path does. With the expansion
    // only 8-bit sources are read, so 24-bit with /r is read by neither path. A header longer than
    // the file is still read plainly.
    const VerdictCase cases[] = {
        {"uncompressed 24-bit", plain24, false, "uncompressed 24-bit", true, true},
        {"8-bit with 256 entries", full8, false, "uncompressed 8-bit", true, true},
        {"8-bit with /r", full8, true, "uncompressed 8-bit", true, true},
        {"24-bit with /r", plain24, true, "uncompressed 24-bit", false, false},
        {"RLE8", build(with(paletteLayout(40, 8, picture, 2, 2), [](Layout& s) {
                       s.compression = 1;
                       s.pixels = {7, 1, 0, 0, 0, 0, 0, 1};
                   })),
         false, "RLE-compressed 8-bit", false, true},
        {"RLE8, run out of the palette", rle, false, "RLE-compressed 8-bit", false, false},
        {"RLE4", fixture::withU16(fixture::withU32(rle, 30, 2), 28, 4), false, "RLE-compressed 4-bit", false, false},
        {"32-bit alpha bit fields", build(directLayout(32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000})), false,
         "32 bits with alpha bit fields", false, true},
        {"32-bit bit fields with alpha in a V5 header", build(directLayout(32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 124)),
         false, "32 bits with alpha bit fields", false, true},
        {"16-bit 5-6-5", build(directLayout(16, 3, {0xF800, 0x7E0, 0x1F, 0})), false, "16 bits with bit fields", false, true},
        {"uncompressed 32-bit", build(directLayout(32, 0, {})), false, "uncompressed 32-bit", false, true},
        {"uncompressed 1-bit", build(paletteLayout(40, 1, picture, 2, 0)), false, "uncompressed 1-bit", false, true},
        {"OS/2 1.x", build(paletteLayout(12, 8, picture, 256, 0)), false, "OS/2 1.x header", false, true},
        {"OS/2 2.x 16 bytes", build(directLayout(24, 0, {}, 16)), false, "OS/2 2.x header of 16 bytes", false, true},
        {"OS/2 2.x 64 bytes, 24-bit", build(directLayout(24, 0, {}, 64)), false, "OS/2 2.x header of 64 bytes, uncompressed 24-bit",
         true, true},
        {"8-bit with a short palette", build(paletteLayout(40, 8, picture, 2, 2)), false, "palette of 2 entries", false, true},
        {"24-bit cut short", fixture::truncated(plain24, 60), false, "cut short: 60 of 70 bytes", false, false},
        {"24-bit behind a header longer than the file", fixture::withU32(plain24, 14, 4000), false, "uncompressed 24-bit",
         true, true},
        {"24-bit too wide for the plain conversion", build(with(directLayout(24, 0, {}), [](Layout& s) {
             s.width = 0x7FFFFFF;
             s.height = 0;
         })),
         false, "width 134217727 too large", false, false},
        {"header block cut short", fixture::truncated(plain24, 56), false, "cut short: 56 of 70 bytes", false, false},
        {"embedded PNG", build(directLayout(0, 5, {})), false, "embedded PNG", false, false},
        {"not a BMP", {'G', 'I', 'F', '8'}, false, "not a BMP", false, false},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.name);
        const tovrin::SourceVerdict v = tovrin::judgeSource(c.bytes, c.expand);
        EXPECT_EQ(v.phrase, c.phrase);
        EXPECT_EQ(v.plainReads, c.plainReads);
        EXPECT_EQ(v.anyBmpReads, c.anyBmpReads);
        // A reason is expected exactly where the any-BMP path does not read the source.
        EXPECT_EQ(v.anyBmpReason.empty(), c.anyBmpReads) << v.anyBmpReason;
    }
}

// Through the library, with TOVRIN_ANY_BMP: what the wiring adds to the
// decoders (the gray step, the result's header, the forms, the reasons).

Bytes convertMemory(const Bytes& source, unsigned flags, tovrin_status want = TOVRIN_OK) {
    // Converts through the in-memory fixture, expects `want` as the status, and returns the bytes
    // the fixture gave.
    fixture::InMemory result = fixture::convertedInMemory(source, flags);
    EXPECT_EQ(result.status, want);
    return std::move(result.bytes);
}

// Signed fields are read from their unsigned bytes, so negative heights come back negative.
std::int32_t i32At(const Bytes& b, std::size_t at) {
    return static_cast<std::int32_t>(fixture::getU32(b, at));
}

// The decoded picture through the gray rule: the levels the result must hold,
// rows in file order.
std::vector<std::vector<std::uint8_t>> levelsOf(const Bytes& source) {
    // The decode's failure is not checked; callers pass only sources the decoder reads.
    const DecodeResult decoded = decode(source);
    const tovrin::DecodedBitmap& d = decoded.bitmap;
    std::vector<std::vector<std::uint8_t>> rows;
    for (std::int32_t y = 0; y < d.rows; ++y) {
        const std::uint8_t* row = d.pixels.data() + std::size_t(y) * d.stride;
        std::vector<std::uint8_t>& levels = rows.emplace_back();
        for (std::int32_t x = 0; x < d.biWidth; ++x) {
            if (d.bitsPerPixel == 8) {
                const tovrin::RgbQuad& e = d.palette[row[x]];
                // Palette kinds go through their entry and direct kinds through their blue, green
                // and red bytes, both with the gray layer's own rules.
                levels.push_back(tovrin::grayFromPaletteEntry(e.rgbBlue, e.rgbGreen, e.rgbRed));
            } else {
                levels.push_back(tovrin::grayFromPixel(row[3 * x], row[3 * x + 1], row[3 * x + 2]));
            }
        }
    }
    return rows;
}

struct KindCase {
    const char* name;
    Bytes bytes;
    std::int32_t biHeight;      // of the result
    std::int32_t pelsPerMeter;  // biXPelsPerMeter of the result
};

std::vector<KindCase> decodedKinds() {
    // Five wide, three rows, indices 0 and 1 only.
    const Indices odd = {{0, 1, 1, 0, 1}, {1, 0, 0, 1, 1}, {1, 1, 0, 0, 0}};
    Bytes rlePixels = {2, 1, 3, 0, 0, 0,          // bottom row: runs 1 1 and 0 0 0, end of line
                       0, 2, 1, 0, 3, 1, 0, 0,    // delta one right, 1 1 1, end of line: 0 1 1 1 0
                       0, 3, 1, 0, 1, 0, 0, 1};   // literal 1 0 1, end of bitmap: 1 0 1 0 0
    Layout rle = paletteLayout(40, 8, odd, 2, 2);
    rle.compression = 1;
    rle.pixels = rlePixels;
    Layout topDown4 = paletteLayout(40, 4, scaled(odd, 5, 16), 16, 0, true);
    Layout rgb565 = directLayout(16, 3, {0xF800, 0x07E0, 0x001F, 0});
    rgb565.width = 3;
    // Width 3 at 16 bits gives 6 bytes and 2 of padding a row. The bottom row is pure red 0xF800,
    // pure green 0x07E0 and pure blue 0x001F, little-endian. The top row is black 0x0000, white
    // 0xFFFF and 0x8410, then 0x5555 as padding.
    rgb565.pixels = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0, 0xFF, 0xFF, 0x10, 0x84, 0x55, 0x55, 0, 0};
    // A 56-byte header holds all four masks of compression 6, alpha included.
    Layout argb32 = directLayout(32, 6, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, 56);
    // Bytes i x 37, cut to a byte, so alpha, the colours and the unused values all vary.
    for (std::size_t i = 0; i < argb32.pixels.size(); ++i) argb32.pixels[i] = static_cast<std::uint8_t>(i * 37);
    // Rows decoded a few at a time through a colour block: these four, then two.
    Layout wide32 = directLayout(32, 0, {});
    wide32.width = 10001;
    wide32.height = 6;
    wide32.pixels.resize(std::size_t(wide32.width) * 4 * 6);
    for (std::size_t i = 0; i < wide32.pixels.size(); ++i) wide32.pixels[i] = static_cast<std::uint8_t>(i * 13 + i / 7);
    // Masks behind a header longer than the first bytes read for the kind:
    // such a source is read whole rather than as its rows arrive.
    Layout longHeader32 = directLayout(32, 3, {0x000000FF, 0x0000FF00, 0x00FF0000, 0}, 300);
    longHeader32.width = 3;
    longHeader32.pixels = {1, 2, 3, 4, 50, 60, 70, 80, 255, 128, 0, 9, 0, 0, 0, 0, 200, 100, 50, 0, 7, 7, 7, 7};
    // One pixel: the 8-8-8 row has no next pixel to overwrite a fourth byte.
    Layout narrow32 = directLayout(32, 0, {});
    narrow32.width = 1;
    // Rows of 4 bytes; the fourth byte, 0xEE, lies outside the default 8-8-8 masks.
    narrow32.pixels = {10, 200, 30, 0xEE, 250, 5, 99, 0xEE};
    Layout os2rgb = directLayout(24, 0, {}, 12);
    os2rgb.width = 3;
    // Rows of 3 pixels take 9 bytes and 3 of padding. The second row is blue, green and red in
    // turn, each 255 in one byte.
    os2rgb.pixels = {10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
    // Rows the stream never reaches, and a delta across them: entry 0's gray.
    Layout rle4 = paletteLayout(40, 4, odd, 16, 0);
    rle4.compression = 2;
    // A delta one right and one up, a run of three drawing 1 2 1, then the end of bitmap. The
    // bottom and top rows stay entry 0, and the middle one reads 0 1 2 1 0.
    rle4.pixels = {0, 2, 1, 1, 3, 0x12, 0, 1};
    return {
        {"1-bit, 2 entries", build(paletteLayout(40, 1, odd, 2, 0)), 3, 2835},
        {"4-bit top-down, 16 entries", build(topDown4), -3, 2835},
        {"8-bit RLE with a delta and ends of line", build(rle), 3, 2835},
        {"16-bit 5-6-5 bit fields", build(rgb565), 2, 2835},
        {"32-bit alpha bit fields", build(argb32), 2, 2835},
        {"OS/2 1.x, 8-bit, 200 entries", build(paletteLayout(12, 8, scaled(odd, 67, 200), 200, 0)), 3, 0},
        {"32-bit rows in several colour blocks", build(wide32), 6, 2835},
        {"OS/2 1.x, 24-bit", build(os2rgb), 2, 0},
        {"RLE4 ending early after a delta", build(rle4), 3, 2835},
        {"32-bit bit fields behind a 300-byte header", build(longHeader32), 2, 2835},
        {"32-bit, one pixel wide", build(narrow32), 2, 2835},
    };
}

TEST(AnyBmpLibrary, DecodedKindsGiveTheirGrayLevelsInACompactBitmap) {
    for (const KindCase& c : decodedKinds()) {
        SCOPED_TRACE(c.name);
        // Without the flag these are refused, as the tool refuses them.
        convertMemory(c.bytes, 0, TOVRIN_BAD_FORMAT);
        const Bytes out = convertMemory(c.bytes, TOVRIN_ANY_BMP);
        ASSERT_GE(out.size(), 58u);
        EXPECT_EQ(out[0], 'B');
        EXPECT_EQ(out[1], 'M');
        EXPECT_EQ(fixture::getU32(out, 2), out.size());
        // The result's pixels start at 58: the 14- and 40-byte headers and one palette entry.
        EXPECT_EQ(fixture::getU32(out, 10), 58u);
        EXPECT_EQ(fixture::getU32(out, 14), 40u);
        const std::vector<std::vector<std::uint8_t>> want = levelsOf(c.bytes);
        const std::int32_t width = i32At(out, 18);
        EXPECT_EQ(width, static_cast<std::int32_t>(want[0].size()));
        // The result keeps the source's row order, so the top-down source gives a negative height.
        EXPECT_EQ(i32At(out, 22), c.biHeight);
        EXPECT_EQ(fixture::getU16(out, 28), 8u);
        EXPECT_EQ(fixture::getU32(out, 30), 0u);  // uncompressed
        // The resolution is carried over from the source, so it is 0 behind the 12-byte headers.
        EXPECT_EQ(i32At(out, 38), c.pelsPerMeter);
        EXPECT_EQ(fixture::getU32(out, 46), 1u);  // one palette entry, black
        EXPECT_EQ(fixture::getU32(out, 54), 0u);
        const std::size_t stride = (static_cast<std::size_t>(width) + 3) / 4 * 4;
        ASSERT_EQ(out.size(), 58 + stride * want.size());
        for (std::size_t y = 0; y < want.size(); ++y) {
            const auto row = out.begin() + static_cast<std::ptrdiff_t>(58 + y * stride);
            // Each byte is the gray level itself, not an index into the single entry.
            EXPECT_EQ(std::vector<std::uint8_t>(row, row + width), want[y]) << "row " << y;
            for (std::size_t x = static_cast<std::size_t>(width); x < stride; ++x) EXPECT_EQ(row[x], 0) << "padding";
        }
    }
}

TEST(AnyBmpLibrary, DirectKindsCutShortAreRefusedFromFilesAndMemoryAlike) {
    // 16- and 32-bit rows are decoded as they are read: a source that ends in
    // its header, its masks or its rows is refused whichever is missing, and
    // bytes past the rows change nothing.
    Layout wide32 = directLayout(32, 0, {});
    wide32.width = 7001;  // several reads of a few rows each
    wide32.height = 20;
    wide32.pixels.resize(std::size_t(wide32.width) * 4 * 20);
    for (std::size_t i = 0; i < wide32.pixels.size(); ++i) wide32.pixels[i] = static_cast<std::uint8_t>(i * 29 + i / 5);
    Layout rgb565 = directLayout(16, 3, {0xF800, 0x07E0, 0x001F, 0});
    rgb565.pixels.resize(8);  // two rows of 4 bytes, nothing behind them
    const fixture::TempDir folder;
    const std::string from = folder.file("source.bmp"), to = folder.file("result.bmp");
    for (const Bytes& whole : {build(wide32), build(rgb565)}) {
        const Bytes want = convertMemory(whole, TOVRIN_ANY_BMP);
        Bytes longer = whole;
        longer.resize(whole.size() + 100, 0xAB);
        // Bytes past the rows are expected to change nothing.
        EXPECT_EQ(convertMemory(longer, TOVRIN_ANY_BMP), want);
        const std::size_t size = whole.size();
        // 0 and 20 cut the headers. For the 16-bit file, 60 falls inside its masks, which end at
        // 66, and 66 leaves only the rows missing. Half the file and all but one byte cut the
        // rows.
        for (std::size_t cut : {std::size_t{0}, std::size_t{20}, std::size_t{60}, std::size_t{66}, size / 2, size - 1}) {
            SCOPED_TRACE(testing::Message() << "cut to " << cut << " of " << size);
            const Bytes shorter = fixture::truncated(whole, cut);
            convertMemory(shorter, TOVRIN_ANY_BMP, TOVRIN_BAD_FORMAT);
            fixture::writeFile(from, shorter);
            EXPECT_EQ(tovrin_convert_file(from.c_str(), to.c_str(), TOVRIN_ANY_BMP), TOVRIN_BAD_FORMAT);
            // A refused file conversion is expected to leave no destination behind.
            EXPECT_FALSE(std::filesystem::exists(to));
        }
        fixture::writeFile(from, longer);
        ASSERT_EQ(tovrin_convert_file(from.c_str(), to.c_str(), TOVRIN_ANY_BMP), TOVRIN_OK);
        EXPECT_EQ(fixture::readFile(to), want);
        // Removed so that the next source's cuts can again check that no destination exists.
        std::filesystem::remove(to);
    }
}

// An RLE stream of `rows`, encoded here: runs of equal indices, literal
// stretches as absolute runs, stretches of index 0 skipped by deltas, rows
// ending in index 0 cut short by an end of line, or by a delta up into the
// next row where that one starts with as much index 0, and the rows of
// index 0 at the top left to the end of bitmap. RLE4 runs and literals hold one index a
// pixel, both nibbles alike.
Bytes rleOf(const Indices& rows, bool four) {
    Bytes stream;
    // In RLE4 both nibbles hold the index, so a run draws it at every pixel; index 5 becomes 0x55.
    const auto nibbles = [&](int index) { return static_cast<std::uint8_t>(four ? index * 17 : index); };
    std::size_t lastPainted = rows.size();
    // Rows at the top (the end of the vector) that hold only index 0 are left out; the end of
    // bitmap leaves them as entry 0.
    while (lastPainted > 0 && std::all_of(rows[lastPainted - 1].begin(), rows[lastPainted - 1].end(), [](int i) { return i == 0; })) {
        --lastPainted;
    }
    const auto leadingZeros = [](const std::vector<int>& row) {
        return std::size_t(std::find_if(row.begin(), row.end(), [](int i) { return i != 0; }) - row.begin());
    };
    std::size_t from = 0;  // where the stream enters the row
    for (std::size_t y = 0; y < lastPainted; ++y) {
        const std::vector<int>& row = rows[y];
        std::size_t end = row.size();
        while (end > from && row[end - 1] == 0) --end;
        std::size_t x = from;
        for (; x < end;) {
            std::size_t same = 1;
            while (x + same < end && same < 255 && row[x + same] == row[x]) ++same;
            // A stretch of 8 or more zeros is skipped by a delta right with dy 0, which leaves
            // entry 0 there.
            if (row[x] == 0 && same >= 8) {  // a delta right over entry 0
                stream.insert(stream.end(), {0, 2, static_cast<std::uint8_t>(same), 0});
                x += same;
            } else if (same >= 2 || x + 3 > end) {
                stream.insert(stream.end(), {static_cast<std::uint8_t>(same), nibbles(row[x])});
                x += same;
            } else {
                // Here at least 3 pixels remain. The literal takes them and grows while each pixel
                // differs from the one before, up to 255; its first three are taken as they are,
                // even if two are alike.
                std::size_t literal = 3;
                while (x + literal < end && literal < 255 && row[x + literal] != row[x + literal - 1]) ++literal;
                stream.insert(stream.end(), {0, static_cast<std::uint8_t>(literal)});
                Bytes bytes;
                for (std::size_t i = 0; i < literal; i += four ? 2 : 1) {
                    // RLE4 packs two pixels a byte, high nibble first, padding the last byte with
                    // 0 where the count is odd.
                    bytes.push_back(four ? static_cast<std::uint8_t>(row[x + i] << 4 | (i + 1 < literal ? row[x + i + 1] : 0))
                                         : static_cast<std::uint8_t>(row[x + i]));
                }
                // Absolute runs are padded to an even byte count.
                if (bytes.size() % 2 != 0) bytes.push_back(0xEE);
                stream.insert(stream.end(), bytes.begin(), bytes.end());
                x += literal;
            }
        }
        // If the next row starts with more zeros than this row's stream reached, a delta moves
        // right by the difference and up one, landing where that row's stream starts. For x = 40
        // and 100 leading zeros the delta is 0, 2, 60, 1. Otherwise an end of line returns to
        // column 0.
        const std::size_t lead = y + 1 < lastPainted ? leadingZeros(rows[y + 1]) : 0;
        if (lead > x && x > 0 && lead - x <= 255) {
            stream.insert(stream.end(), {0, 2, static_cast<std::uint8_t>(lead - x), 1});
            from = lead;
        } else {
            stream.insert(stream.end(), {0, 0});
            from = 0;
        }
    }
    stream.insert(stream.end(), {0, 1});
    return stream;
}

// Pictures large enough that their rows go out a band at a time as they are
// decoded (on two threads where there are two, each decoding bands from
// where the check found they start: at 1001 pixels a side, some bands start
// with a delta up from the row before), and one row of which is larger than
// a band: the bytes of the compact and viewable results, from
// memory and from files, are the levels of the indices the stream was made
// from. A stream found malformed at its very end, or a destination that
// cannot be written, leaves what was there before, or nothing.
TEST(AnyBmpLibrary, LargeRleStreamsGoOutBandByBandOrNotAtAll) {
    struct Size {
        std::int32_t width;
        std::int32_t height;
    };
    const fixture::TempDir folder;
    const std::string from = folder.file("source.bmp"), to = folder.file("result.bmp");
    for (const bool four : {false, true}) {
        // Three sizes whose streams span several bands, and one row of 5,000,001 pixels, larger
        // than a band.
        for (const Size size : {Size{1001, 700}, Size{1001, 4500}, Size{4003, 2700}, Size{5000001, 1}}) {
            SCOPED_TRACE(testing::Message() << (four ? "RLE4 " : "RLE8 ") << size.width << " x " << size.height);
            const int entries = four ? 16 : 256;
            Indices rows(std::size_t(size.height), std::vector<int>(std::size_t(size.width), 0));
            std::uint32_t seed = 12345;
            // A linear congruential generator with a fixed seed, so each run builds the same
            // picture.
            const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
            // The top three rows stay index 0 and are left to the end of bitmap; the one-row size
            // paints its only row once.
            for (std::size_t y = 0; y + 3 < rows.size() || rows.size() == 1; ++y) {  // the top rows stay index 0
                for (std::size_t x = 0; x < rows[y].size();) {
                    // Runs are mostly 1 to 4 pixels long, and one time in three up to 40, cut at
                    // the row's end.
                    const std::size_t run = std::min<std::size_t>(1 + next() % 40 % (next() % 3 == 0 ? 40 : 4), rows[y].size() - x);
                    std::fill_n(rows[y].begin() + std::ptrdiff_t(x), run, int(next() >> 8) % entries);
                    x += run;
                }
                // Every fifth row ends in a third of zeros. The next row has its first three
                // quarters zero, so the row before it can reach it with a delta up.
                if (y % 5 == 0) std::fill(rows[y].end() - std::ptrdiff_t(rows[y].size() / 3), rows[y].end(), 0);
                if (y % 5 == 1) std::fill_n(rows[y].begin(), std::ptrdiff_t(rows[y].size() * 3 / 4), 0);
                if (rows.size() == 1) break;
            }
            Layout s;
            s.bits = four ? 4 : 8;
            s.palette = paletteOf(entries);
            s.width = size.width;
            s.height = size.height;
            s.compression = four ? 2 : 1;
            s.pixels = rleOf(rows, four);
            const Bytes source = build(s);

            const std::size_t stride = (std::size_t(size.width) + 3) / 4 * 4;
            // The expected bytes: the compact result's own 58-byte header, then each index's gray
            // level through the written palette, with each row zero-padded to the stride.
            Bytes want(58, 0);
            const Bytes compact = convertMemory(source, TOVRIN_ANY_BMP);
            ASSERT_EQ(compact.size(), 58 + stride * rows.size());
            std::copy_n(compact.begin(), 58, want.begin());
            for (const std::vector<int>& row : rows) {
                for (const int index : row) {
                    const auto& e = s.palette[std::size_t(index)];
                    want.push_back(tovrin::grayFromPaletteEntry(e[0], e[1], e[2]));
                }
                want.resize(want.size() + stride - row.size(), 0);
            }
            ASSERT_TRUE(compact == want) << "the levels differ from the picture's";
            const Bytes viewable = convertMemory(source, TOVRIN_ANY_BMP | TOVRIN_VIEWABLE);
            // The viewable form must equal the palette expansion of the compact one.
            ASSERT_TRUE(viewable == convertMemory(compact, TOVRIN_EXPAND_PALETTE));

            fixture::writeFile(from, source);
            ASSERT_EQ(tovrin_convert_file(from.c_str(), to.c_str(), TOVRIN_ANY_BMP), TOVRIN_OK);
            ASSERT_TRUE(fixture::readFile(to) == compact);
            ASSERT_EQ(tovrin_convert_file(from.c_str(), to.c_str(), TOVRIN_ANY_BMP | TOVRIN_VIEWABLE), TOVRIN_OK);
            ASSERT_TRUE(fixture::readFile(to) == viewable);

            // Malformed only in its last bytes: every row but the last is sound.
            Bytes late = source;
            // The two bytes of the end of bitmap are replaced with four ends of line. The first
            // three cross the empty top rows and the last goes past the image, so only the final
            // bytes are malformed.
            late.resize(late.size() - 2);                         // the end of bitmap
            late.insert(late.end(), {0, 0, 0, 0, 0, 0, 0, 0});  // the last an end of line past the image
            // Cut by three bytes, which removes the end of bitmap and the byte before it.
            const Bytes cut = fixture::truncated(source, source.size() - 3);
            for (const Bytes& bad : {late, cut}) {
                convertMemory(bad, TOVRIN_ANY_BMP, TOVRIN_BAD_FORMAT);
                fixture::writeFile(from, bad);
                EXPECT_EQ(tovrin_convert_file(from.c_str(), to.c_str(), TOVRIN_ANY_BMP), TOVRIN_BAD_FORMAT);
                // The destination must still hold the viewable result written just before.
                EXPECT_TRUE(fixture::readFile(to) == viewable) << "the destination was touched";
            }
            fixture::writeFile(from, source);
            // A destination inside a folder that does not exist cannot be created.
            EXPECT_EQ(tovrin_convert_file(from.c_str(), folder.file("no such folder/result.bmp").c_str(), TOVRIN_ANY_BMP),
                      TOVRIN_CANNOT_CREATE);
#ifndef _WIN32
            if (std::filesystem::exists("/dev/full")) {  // every write fails: the thread's failure is the call's
                // Writes to /dev/full fail for lack of space, so the failure on the writing thread
                // must come back as the call's status.
                EXPECT_EQ(tovrin_convert_file(from.c_str(), "/dev/full", TOVRIN_ANY_BMP), TOVRIN_CANNOT_WRITE);
            }
#endif
        }
    }
}

// A large RLE stream's check starts on its first bytes while the rest are
// still being read, and follows them as they come: the rows that go out are
// the whole source's, and none go out before the source is read whole and
// sound. Bytes that move (a file grown while read), a reader dropped half
// way, and a first piece too short for the headers change nothing but the time.
TEST(AnyBmpLibrary, RleStreamIsCheckedAsItIsRead) {
    // 4500 rows of 1001. In four columns of every seven the index is y mod 200, elsewhere it is a
    // random byte, so the stream mixes runs and absolute runs; the top three rows stay 0.
    Indices rows(4500, std::vector<int>(1001, 0));
    std::uint32_t seed = 99;
    for (std::size_t y = 0; y + 3 < rows.size(); ++y) {
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            rows[y][x] = x % 7 < 4 ? int(y % 200) : int(seed >> 24);
        }
    }
    Layout s;
    s.palette = paletteOf(256);
    s.width = 1001;
    s.height = 4500;
    s.compression = 1;
    s.pixels = rleOf(rows, false);
    const Bytes source = build(s);
    // The same stream with its end of bitmap replaced by two ends of line, the second past the
    // image.
    Bytes malformed = source;
    malformed.resize(malformed.size() - 2);
    malformed.insert(malformed.end(), {0, 0, 0, 0});  // an end of line past the image

    Handed whole;
    const tovrin::GrayBands wholeBands = bandsInto(whole);
    ASSERT_EQ(tovrin::decodeGrayBands(source, tovrin::conversionGrayRule(), wholeBands).failure, DecodeFailure::none);
    // Each 1001-pixel row pads to 1004 bytes.
    ASSERT_EQ(whole.rows.size(), std::size_t{1004} * 4500);

    // Read in pieces of `piece` bytes, the first `first` long, up to `told`
    // bytes before finish(); `move` copies the bytes elsewhere first, as a
    // grown file's are.
    struct Reading {
        const char* what;
        const Bytes* bytes;
        std::size_t first;
        std::size_t piece;
        std::size_t told;
        bool move;
        DecodeFailure failure;
    };
    const std::size_t all = SIZE_MAX;
    for (const Reading& reading :
         {Reading{"in pieces", &source, 1 << 16, 1 << 20, all, false, DecodeFailure::none},
          Reading{"half of it in pieces", &source, 1 << 16, 1 << 20, source.size() / 2, false, DecodeFailure::none},
          Reading{"a byte at a time at first", &source, 1, 7, 1 << 20, false, DecodeFailure::none},
          Reading{"moved", &source, 1 << 16, 1 << 20, all, true, DecodeFailure::none},
          Reading{"malformed at its end", &malformed, 1 << 16, 1 << 20, all, false, DecodeFailure::badFormat}}) {
        SCOPED_TRACE(reading.what);
        const Bytes& bytes = *reading.bytes;
        Handed handed;
        const tovrin::GrayBands bands = bandsInto(handed);
        tovrin::GrayBandsReader reader(tovrin::conversionGrayRule(), bands);
        std::size_t have = 0;
        // Each call hands the reader every byte so far, growing by `first` and then by `piece`
        // each time, up to `told` or the whole source; finish() gets all of it. "A byte at a time
        // at first" gives 1 byte, then 7 more each call, up to 1 MiB.
        for (std::size_t piece = reading.first; have < std::min(bytes.size(), reading.told); piece = reading.piece) {
            have = std::min({bytes.size(), reading.told, have + piece});
            reader.arrived({bytes.data(), have});
        }
        // Time for the check to get through what it has: still nothing may go out.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Bytes elsewhere;
        const Bytes* file = &bytes;
        // moving() is called before the bytes are copied, and finish() is given the copy.
        if (reading.move) {
            reader.moving();
            elsewhere = bytes;
            file = &elsewhere;
        }
        EXPECT_FALSE(handed.begun) << "rows went out before the source was read";
        // Only finish() may hand rows on. None went out before it, and for the malformed source
        // none go out at all.
        EXPECT_EQ(reader.finish(*file).failure, reading.failure);
        if (reading.failure == DecodeFailure::none) {
            EXPECT_TRUE(handed.rows == whole.rows) << "the rows differ from the whole source's";
        } else {
            EXPECT_FALSE(handed.begun);
            EXPECT_TRUE(handed.rows.empty());
        }
    }

    // Dropped half way, as when reading fails: the check stops, nothing goes out.
    Handed dropped;
    {
        // The reader is destroyed with half the source arrived and finish() never called.
        const tovrin::GrayBands bands = bandsInto(dropped);
        tovrin::GrayBandsReader reader(tovrin::conversionGrayRule(), bands);
        reader.arrived({source.data(), source.size() / 2});
    }
    EXPECT_FALSE(dropped.begun);
}

TEST(AnyBmpLibrary, ViewableFormOfADecodedKindIsTheExpansionOfItsCompactResult) {
    for (const KindCase& c : decodedKinds()) {
        SCOPED_TRACE(c.name);
        const Bytes compact = convertMemory(c.bytes, TOVRIN_ANY_BMP);
        EXPECT_EQ(convertMemory(c.bytes, TOVRIN_ANY_BMP | TOVRIN_VIEWABLE), convertMemory(compact, TOVRIN_EXPAND_PALETTE));
        // The expansion alone reads only what the tool reads.
        convertMemory(c.bytes, TOVRIN_ANY_BMP | TOVRIN_EXPAND_PALETTE, TOVRIN_BAD_FORMAT);
    }
}

TEST(AnyBmpLibrary, SourcesTheToolReadsGiveTheSameBytesWithTheFlag) {
    const Bytes plain24 = build(directLayout(24, 0, {}));
    const Bytes full8 = build(paletteLayout(40, 8, picture, 256, 0));
    const Bytes topDown8 = build(paletteLayout(40, 8, picture, 256, 0, true));
    const Bytes long24 = build(directLayout(24, 0, {}, 64));
    for (const Bytes* source : {&plain24, &full8, &topDown8, &long24}) {
        for (unsigned form : {0u, TOVRIN_VIEWABLE, TOVRIN_EXPAND_PALETTE}) {
            SCOPED_TRACE(testing::Message() << "source " << (source - &plain24) << ", flags " << form);
            // Offset 28 is the low byte of biBitCount. The expansion refuses 24-bit sources with
            // the flag and without it alike.
            const tovrin_status want = form == TOVRIN_EXPAND_PALETTE && source->at(28) == 24 ? TOVRIN_BAD_FORMAT : TOVRIN_OK;
            // With the flag, sources the plain conversion reads must give its bytes and statuses
            // exactly.
            EXPECT_EQ(convertMemory(*source, form | TOVRIN_ANY_BMP, want), convertMemory(*source, form, want));
        }
    }
}

TEST(AnyBmpLibrary, ReasonsSayWhyAndWhetherTheFlagWouldRead) {
    Layout rleLayout = paletteLayout(40, 8, picture, 2, 2);
    rleLayout.compression = 1;
    rleLayout.pixels = {2, 1, 0, 0, 0, 1};
    const Bytes rle = build(rleLayout);
    rleLayout.pixels = {1, 0, 0, 0};  // ends without its end of bitmap
    const Bytes cutRle = build(rleLayout);
    const Bytes plain24 = build(directLayout(24, 0, {}));
    const Bytes compactGray = build(paletteLayout(40, 8, picture, 1, 1));
    // 64 bytes: the 24-bit file's 54 header bytes, then 0xEE.
    Bytes longHeader24 = Bytes(plain24.begin(), plain24.begin() + 54);
    longHeader24.resize(64, 0xEE);
    fixture::putU32(longHeader24, 10, 0);     // bfOffBits
    fixture::putU32(longHeader24, 14, 10240);  // biSize
    Bytes noRows24 = Bytes(plain24.begin(), plain24.begin() + 58);
    // A height of 0 leaves no rows to read past the file's end.
    fixture::putU32(noRows24, 10, 1000000);  // bfOffBits
    fixture::putU32(noRows24, 22, 0);        // biHeight
    struct ReasonCase {
        const char* name;
        Bytes bytes;
        unsigned flags;
        std::string phrase;
        int anyBmpWouldRead;
    };
    const ReasonCase cases[] = {
        {"RLE8", rle, 0, "RLE-compressed 8-bit", 1},
        {"RLE8 with the flag", rle, TOVRIN_ANY_BMP, "", 0},
        {"RLE8 viewable", rle, TOVRIN_VIEWABLE, "RLE-compressed 8-bit", 1},
        {"RLE8 expanded", rle, TOVRIN_EXPAND_PALETTE | TOVRIN_ANY_BMP,
         "the palette expansion reads uncompressed 8-bit sources only", 0},
        {"RLE8 cut short, with the flag", cutRle, TOVRIN_ANY_BMP, decode(cutRle).reason, 0},
        {"24-bit", plain24, 0, "", 0},
        // A header claiming 10,240 bytes in a 64-byte file, rows read from byte 0:
        // the plain conversion reads its first 40 bytes only, and converts it.
        {"24-bit with a header longer than the file", longHeader24, 0, "", 0},
        {"24-bit of no rows, its offset past the file", noRows24, 0, "", 0},
        // The viewable form expands a compact gray source: cut short, it is refused for that.
        {"compact gray cut short, viewable", Bytes(compactGray.begin(), compactGray.end() - 3),
         TOVRIN_VIEWABLE | TOVRIN_ANY_BMP, "cut short: " + std::to_string(compactGray.size() - 3) + " of " +
         std::to_string(compactGray.size()) + " bytes", 0},
        {"not a BMP", {'G', 'I', 'F', '8'}, TOVRIN_ANY_BMP, "not a BMP", 0},
    };
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as "x", so an empty phrase is seen to have been written.
        char reason[200] = "x";
        // 1 only where these flags refuse the source and adding TOVRIN_ANY_BMP would read it, as
        // the cases show.
        EXPECT_EQ(tovrin_refusal_reason(c.bytes.data(), c.bytes.size(), c.flags, reason, sizeof reason),
                  c.anyBmpWouldRead);
        EXPECT_EQ(std::string(reason), c.phrase);
        // A phrase is given exactly where the conversion refuses.
        convertMemory(c.bytes, c.flags, c.phrase.empty() ? TOVRIN_OK : TOVRIN_BAD_FORMAT);
    }
    EXPECT_FALSE(decode(cutRle).reason.empty());
    // A short buffer takes what fits, terminated; none is written when it has no room.
    char small[5] = "xxxx";
    // A 5-byte buffer takes four characters and the terminator.
    tovrin_refusal_reason(rle.data(), rle.size(), 0, small, sizeof small);
    EXPECT_EQ(std::string(small), "RLE-");
    char untouched = 'x';
    // A size of 0 leaves even the first byte alone.
    tovrin_refusal_reason(rle.data(), rle.size(), 0, &untouched, 0);
    EXPECT_EQ(untouched, 'x');
}

TEST(AnyBmpLibrary, KindNamesEveryFormFromItsHeaders) {
    Layout rleLayout = paletteLayout(40, 8, picture, 2, 2);
    rleLayout.compression = 1;
    rleLayout.pixels = {2, 1, 0, 0, 0, 1};
    const Bytes plain24 = build(directLayout(24, 0, {}));
    const struct {
        const char* name;
        Bytes bytes;
        std::string kind;
    } cases[] = {
        {"24-bit", plain24, "uncompressed 24-bit"},
        {"RLE8", build(rleLayout), "RLE-compressed 8-bit"},
        {"32-bit alpha bit fields", build(directLayout(32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 56)),
         "32 bits with alpha bit fields"},
        {"OS/2 1.x", build(paletteLayout(12, 8, picture, 200, 0)), "OS/2 1.x header, uncompressed 8-bit"},
        {"1-bit", build(paletteLayout(40, 1, {{0, 1}}, 2, 0)), "uncompressed 1-bit"},
        // The kind comes from the headers: rows cut short do not change it.
        {"24-bit without its rows", Bytes(plain24.begin(), plain24.begin() + 60), "uncompressed 24-bit"},
        {"header cut short", Bytes(plain24.begin(), plain24.begin() + 30), "cut short: 30 of 54 bytes"},
        {"not a BMP", {'G', 'I', 'F', '8'}, "not a BMP"},
        {"nothing", {}, "not a BMP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char kind[200] = "x";
        // Names the form from the headers alone, whether or not any conversion reads it.
        tovrin_bitmap_kind(c.bytes.data(), c.bytes.size(), kind, sizeof kind);
        EXPECT_EQ(std::string(kind), c.kind);
    }
    char small[5] = "xxxx";
    tovrin_bitmap_kind(plain24.data(), plain24.size(), small, sizeof small);
    EXPECT_EQ(std::string(small), "unco");
    // Null data of size 0 is named like any input too short to be a BMP.
    tovrin_bitmap_kind(nullptr, 0, small, sizeof small);
    EXPECT_EQ(std::string(small), "not ");
}

}  // namespace
