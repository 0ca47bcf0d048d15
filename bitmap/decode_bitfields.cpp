// 16-, 24- and 32-bit direct colour to BGR bytes or gray levels: the default
// layouts (5-5-5, 8-8-8) and bit fields of any width up to the pixel's. A
// channel of n bits is scaled to 8 as round(v * 255 / (2^n - 1)); 8 bits stay
// as they are.

#include "bitmap/decoders.h"
#include "bitmap/little_endian.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace tovrin {

namespace {

const char* const channelNames[] = {"red", "green", "blue", "alpha"};

// One colour channel: where its bits are and how they become 8.
class Channel {
public:
    explicit Channel(std::uint32_t mask)
        : shift_(static_cast<unsigned>(std::countr_zero(mask))), max_(mask >> shift_) {
        // A table for up to 16 bits (64 KiB); wider channels are computed.
        if (max_ <= 0xFFFF) {
            table_.resize(std::size_t{max_} + 1);
            for (std::uint32_t v = 0; v <= max_; ++v) {
                table_[v] = scale(v);
            }
        }
    }

    std::uint8_t level(std::uint32_t pixel) const {
        const std::uint32_t v = pixel >> shift_ & max_;
        return table_.empty() ? scale(v) : table_[v];
    }

private:
    // max_ is odd (2^n - 1), so v * 255 / max_ is never a half: rounding it is
    // adding half of max_ and truncating. Below 2^32 * 2^8, no wrap in 64 bits.
    std::uint8_t scale(std::uint32_t v) const {
        return static_cast<std::uint8_t>((std::uint64_t{v} * 255 + max_ / 2) / max_);
    }

    unsigned shift_;
    std::uint32_t max_;
    std::vector<std::uint8_t> table_;
};

}  // namespace

std::string checkBitFields(const BmpKind& kind) {
    const std::uint32_t pixelBits = kind.biBitCount == 32 ? 0xFFFFFFFF : 0xFFFF;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint32_t mask = kind.masks[i];
        if (mask == 0) {
            return std::string("zero ") + channelNames[i] + " bit field";
        }
        if ((mask & ~pixelBits) != 0) {
            return std::string(channelNames[i]) + " bit field wider than " + std::to_string(kind.biBitCount) + " bits";
        }
        // Shifted down, a contiguous mask is 2^n - 1: adding 1 clears every bit.
        const std::uint64_t down = mask >> std::countr_zero(mask);
        if ((down & (down + 1)) != 0) {
            return std::string(channelNames[i]) + " bit field not contiguous";
        }
    }
    // Alpha is ignored, but bits it claims cannot also be a colour's.
    const std::uint32_t alpha = kind.masks[3] & pixelBits;
    const std::uint32_t r = kind.masks[0], g = kind.masks[1], b = kind.masks[2];
    if ((r & g) != 0 || (r & b) != 0 || (g & b) != 0 || ((r | g | b) & alpha) != 0) {
        return "bit fields overlap";
    }
    return {};
}

namespace {

// Decodes `count` source rows, `sourceStride` bytes apart from `source`, to
// BGR rows `stride` bytes apart from `bgr`, padding zero.
class DirectRows {
public:
    explicit DirectRows(const BmpKind& kind)
        : bits_(kind.biBitCount),
          // The everyday 32-bit layout is the 24-bit one with a fourth byte.
          plain32_(bits_ == 32 && kind.masks[0] == 0xFF0000 && kind.masks[1] == 0xFF00 && kind.masks[2] == 0xFF),
          // 24 bits have no masks: their channels are never read.
          red_(bits_ == 24 ? 0xFF : kind.masks[0]),
          green_(bits_ == 24 ? 0xFF : kind.masks[1]),
          blue_(bits_ == 24 ? 0xFF : kind.masks[2]) {}

    void decode(const std::uint8_t* source, std::size_t sourceStride, std::size_t width, std::int32_t count,
                std::uint8_t* bgr, std::size_t stride) const {
        const unsigned bytesPerPixel = bits_ / 8u;
        for (std::int32_t y = 0; y < count; ++y, source += sourceStride, bgr += stride) {
            if (bits_ == 24) {
                std::memcpy(bgr, source, width * 3);
            } else if (plain32_) {
                // Four bytes a pixel, each store's fourth overwritten by the
                // next pixel's: one load and one store instead of three of each.
                for (std::size_t x = 0; x + 1 < width; ++x) {
                    std::memcpy(bgr + 3 * x, source + 4 * x, 4);
                }
                if (width > 0) {
                    std::memcpy(bgr + 3 * (width - 1), source + 4 * (width - 1), 3);
                }
            } else {
                const std::uint8_t* at = source;
                for (std::size_t x = 0; x < width; ++x, at += bytesPerPixel) {
                    const std::uint32_t pixel = bytesPerPixel == 4 ? le::u32(at) : le::u16(at);
                    bgr[3 * x] = blue_.level(pixel);
                    bgr[3 * x + 1] = green_.level(pixel);
                    bgr[3 * x + 2] = red_.level(pixel);
                }
            }
            std::memset(bgr + 3 * width, 0, stride - 3 * width);
        }
    }

private:
    unsigned bits_;
    bool plain32_;
    Channel red_, green_, blue_;
};

// Zeroes the bytes past `width` of `count` gray rows `stride` bytes apart.
void zeroPadding(std::uint8_t* rows, std::int32_t count, std::size_t width, std::size_t stride) {
    for (std::int32_t y = 0; y < count; ++y) {
        std::memset(rows + std::size_t(y) * stride + width, 0, stride - width);
    }
}

}  // namespace

void decodeDirectGrayRows(const BmpKind& kind, DecodedBitmap& out, const GrayRule& gray,
                          const std::function<const std::uint8_t*(std::int32_t count)>& nextRows) {
    const std::size_t width = static_cast<std::size_t>(out.biWidth);
    const std::size_t sourceStride = sourceRowStride(kind);
    const std::size_t stride = static_cast<std::size_t>(out.stride);
    const DirectRows rows(kind);
    // checkKind sized 24-bit rows: their stride fits the signed 32-bit range.
    const std::int32_t stride24 = rowStride(out.biWidth, 24);
    // A few rows at a time through a colour block that stays in the cache.
    const std::int32_t chunk = std::max<std::int32_t>(1, std::int32_t{1 << 17} / stride24);
    std::vector<std::uint8_t> colour(std::size_t(std::min(chunk, out.rows)) * std::size_t(stride24));
    for (std::int32_t y = 0; y < out.rows; y += chunk) {
        const std::int32_t count = std::min(chunk, out.rows - y);
        std::uint8_t* to = out.pixels.data() + std::size_t(y) * stride;
        rows.decode(nextRows(count), sourceStride, width, count, colour.data(), std::size_t(stride24));
        gray.reduceRows(colour.data(), to, out.biWidth, count, stride24, out.stride);
        zeroPadding(to, count, width, stride);
    }
}

std::string decodeBitFieldRows(const BmpKind& kind, std::span<const std::uint8_t> file, DecodedBitmap& out,
                               const GrayRule* gray) {
    const std::size_t width = static_cast<std::size_t>(out.biWidth);
    const std::size_t sourceStride = sourceRowStride(kind);
    const std::uint8_t* source = file.data() + kind.bfOffBits;
    if (gray == nullptr) {
        DirectRows(kind).decode(source, sourceStride, width, out.rows, out.pixels.data(),
                                static_cast<std::size_t>(out.stride));
        return {};
    }
    if (kind.biBitCount == 24) {
        // Already BGR rows in the standard stride: reduced where they lie.
        gray->reduceRows(source, out.pixels.data(), out.biWidth, out.rows, static_cast<std::int32_t>(sourceStride),
                         out.stride);
        zeroPadding(out.pixels.data(), out.rows, width, std::size_t(out.stride));
        return {};
    }
    decodeDirectGrayRows(kind, out, *gray, [&](std::int32_t count) {
        const std::uint8_t* rows = source;
        source += std::size_t(count) * sourceStride;
        return rows;
    });
    return {};
}

}  // namespace tovrin
