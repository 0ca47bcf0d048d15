// Uncompressed palette rows of 1, 2, 4 and 8 bits, unpacked to one byte a
// pixel. checkKind has made sure every source row lies within the file.

#include "bitmap/decoders.h"

#include <cstring>

namespace tovrin {

std::string decodePaletteRows(const BmpKind& kind, std::span<const std::uint8_t> file, DecodedBitmap& out,
                              const IndexLevels& levels) {
    const unsigned bits = kind.biBitCount;
    // The leftmost pixel is in the byte's high bits.
    const unsigned perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    const std::size_t width = static_cast<std::size_t>(out.biWidth);
    const std::size_t sourceStride = (width * bits + 31) / 32 * 4;
    // The format gives no colour for an index past the palette; a guessed one
    // would be a wrong gray reported as success, so the source is refused.
    const std::uint32_t entries = out.paletteEntries;
    const bool limited = entries < (1u << bits);
    const std::uint8_t* source = file.data() + kind.bfOffBits;
    std::uint8_t* row = out.pixels.data();
    for (std::int32_t y = 0; y < out.rows; ++y, source += sourceStride, row += out.stride) {
        for (std::size_t x = 0; x < width; ++x) {
            const unsigned shift = bits == 8 ? 0 : 8 - bits * (1 + static_cast<unsigned>(x % perByte));
            const unsigned index = source[x / perByte] >> shift & mask;
            if (limited && index >= entries) {
                return indexPastPalette(index, entries);
            }
            row[x] = levels[index];
        }
        std::memset(row + width, 0, static_cast<std::size_t>(out.stride) - width);
    }
    return {};
}

std::string indexPastPalette(unsigned index, std::uint32_t entries) {
    return "palette index " + std::to_string(index) + " past its " + std::to_string(entries) + " entries";
}

}  // namespace tovrin
