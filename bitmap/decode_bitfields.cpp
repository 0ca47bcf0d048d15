// 16-, 24- and 32-bit direct colour to BGR bytes: the default layouts (5-5-5,
// 8-8-8) and bit fields of any width up to the pixel's. A channel of n bits is
// scaled to 8 as round(v * 255 / (2^n - 1)); 8 bits stay as they are.

#include "bitmap/decoders.h"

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

std::string decodeBitFieldRows(const BmpKind& kind, std::span<const std::uint8_t> file, DecodedBitmap& out) {
    const std::size_t width = static_cast<std::size_t>(out.biWidth);
    const unsigned bytesPerPixel = kind.biBitCount / 8u;
    const std::size_t sourceStride = (width * kind.biBitCount + 31) / 32 * 4;
    const std::uint8_t* source = file.data() + kind.bfOffBits;
    std::uint8_t* row = out.pixels.get();
    if (kind.biBitCount == 24) {
        for (std::int32_t y = 0; y < out.rows; ++y, source += sourceStride, row += out.stride) {
            std::memcpy(row, source, width * 3);
        }
        return {};
    }
    // The everyday 32-bit layout is the 24-bit one with a fourth byte.
    if (kind.biBitCount == 32 && kind.masks[0] == 0xFF0000 && kind.masks[1] == 0xFF00 && kind.masks[2] == 0xFF) {
        for (std::int32_t y = 0; y < out.rows; ++y, source += sourceStride, row += out.stride) {
            for (std::size_t x = 0; x < width; ++x) {
                std::memcpy(row + 3 * x, source + 4 * x, 3);
            }
        }
        return {};
    }
    const Channel red(kind.masks[0]), green(kind.masks[1]), blue(kind.masks[2]);
    for (std::int32_t y = 0; y < out.rows; ++y, source += sourceStride, row += out.stride) {
        const std::uint8_t* at = source;
        for (std::size_t x = 0; x < width; ++x, at += bytesPerPixel) {
            std::uint32_t pixel = std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8;
            if (bytesPerPixel == 4) {
                pixel |= std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
            }
            row[3 * x] = blue.level(pixel);
            row[3 * x + 1] = green.level(pixel);
            row[3 * x + 2] = red.level(pixel);
        }
    }
    return {};
}

}  // namespace tovrin
