#pragma once

// What kind of bitmap a source is, read from its headers alone: every header
// form (OS/2 1.x's 12 bytes, OS/2 2.x's 16 to 64, Windows' 40, 52, 56, 108 and
// 124), the bit count, the compression, the bit fields, the palette's place
// and size, the row order. Nothing here throws: a source whose headers cannot
// be read yields a kind whose `problem` says why.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tovrin {

// biCompression as it is meant, OS/2 2.x's own values (3 with 1 bit: Huffman
// 1D, 4 with 24 bits: RLE24) told apart from Windows' (bit fields, JPEG).
enum class Compression : std::uint8_t {
    none,            // BI_RGB
    rle8,            // BI_RLE8
    rle4,            // BI_RLE4
    bitFields,       // BI_BITFIELDS
    alphaBitFields,  // BI_ALPHABITFIELDS
    jpeg,            // BI_JPEG
    png,             // BI_PNG
    huffman1d,       // OS/2 2.x
    rle24,           // OS/2 2.x
    unknown,
};

struct BmpKind {
    std::size_t fileSize = 0;
    std::uint32_t bfOffBits = 0;
    std::uint32_t biSize = 0;
    bool os2Core = false;  // the 12-byte header: 16-bit sizes, 3-byte palette entries
    bool os2Info = false;  // an OS/2 2.x header (16 to 64 bytes, not a Windows size)
    std::int32_t biWidth = 0;
    std::int32_t rows = 0;  // the magnitude of biHeight
    bool topDown = false;   // biHeight was negative
    std::uint16_t biPlanes = 0;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    Compression compression = Compression::none;
    // Red, green, blue, alpha: the masks the pixels are read with (the
    // defaults for uncompressed 16 and 32 bits), zero for palette kinds.
    std::array<std::uint32_t, 4> masks{};
    std::int32_t biXPelsPerMeter = 0;  // 0 where the header has none
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t paletteEntries = 0;   // entries that can be indexed: biClrUsed or 2^bits, at most 2^bits
    std::uint32_t paletteEntrySize = 4;  // 3 behind OS/2's 12-byte header
    std::int64_t paletteOffset = 0;      // where the palette (or the masks after a 40-byte header) ends up
    // Empty when the headers were read whole; otherwise why they could not
    // be ("not a BMP", "cut short: 20 of 54 bytes", "header of 33 bytes").
    std::string problem;
};

// Reads the headers of the whole source `file`. Never reads past it.
BmpKind readBmpKind(std::span<const std::uint8_t> file);

// A short phrase naming the kind: "uncompressed 24-bit", "RLE-compressed
// 8-bit", "32 bits with alpha bit fields", "OS/2 1.x header, 8-bit".
std::string kindPhrase(const BmpKind& kind);

// "cut short: 812 of 4,096 bytes": the phrase for a source of `have` bytes
// that needs `want`.
std::string cutShortPhrase(std::uint64_t have, std::uint64_t want);

}  // namespace tovrin
