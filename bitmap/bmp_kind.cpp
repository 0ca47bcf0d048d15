// The headers of every bitmap form, read field by field from the source's
// bytes, and the phrases that name a kind.

#include "bitmap/bmp_kind.h"

#include "bitmap/little_endian.h"

#include <algorithm>
#include <climits>

namespace tovrin {

namespace {

constexpr std::uint32_t fileHeaderBytes = 14;
constexpr std::uint32_t coreHeaderBytes = 12;  // OS/2 1.x

// OS/2 2.x headers are 16 to 64 bytes long, any length between; Windows'
// are 40, 52, 56, 108 and 124 (and longer ones are read as those).
bool isOs2InfoSize(std::uint32_t size) { return size >= 16 && size <= 64 && size != 40 && size != 52 && size != 56; }

// The two OS/2 2.x codes whose numbers Windows gave to bit fields and JPEG
// are told apart by the bit count they need (1 and 24), which Windows'
// meanings never have.
Compression compressionOf(std::uint32_t code, std::uint16_t bits, bool os2) {
    switch (code) {
    case 0: return Compression::none;
    case 1: return Compression::rle8;
    case 2: return Compression::rle4;
    case 3: return os2 || bits == 1 ? Compression::huffman1d : Compression::bitFields;
    case 4: return os2 || bits == 24 ? Compression::rle24 : Compression::jpeg;
    case 5: return os2 ? Compression::unknown : Compression::png;
    case 6: return os2 ? Compression::unknown : Compression::alphaBitFields;
    default: return Compression::unknown;
    }
}

std::string groupedThousands(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, 1, ',');
    }
    return digits;
}

}  // namespace

std::string cutShortPhrase(std::uint64_t have, std::uint64_t want) {
    return "cut short: " + groupedThousands(have) + " of " + groupedThousands(want) + " bytes";
}

BmpKind readBmpKind(std::span<const std::uint8_t> file) {
    BmpKind kind;
    kind.fileSize = file.size();
    if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') {
        kind.problem = "not a BMP";
        return kind;
    }
    if (file.size() < fileHeaderBytes + 4) {
        kind.problem = cutShortPhrase(file.size(), fileHeaderBytes + 4);
        return kind;
    }
    const std::uint8_t* bytes = file.data();
    kind.bfOffBits = le::u32(bytes + 10);
    kind.biSize = le::u32(bytes + fileHeaderBytes);
    if (kind.biSize != coreHeaderBytes && kind.biSize < 16) {
        kind.problem = "header of " + std::to_string(kind.biSize) + " bytes";
        return kind;
    }
    // The fields read must be there: the first 40 bytes (the masks after
    // them only where they are used, below). The rest of a longer header is
    // skipped, as the plain conversion skips it; what lies behind it
    // (palette, masks, rows) is checked where it is read. In 64 bits a huge
    // biSize cannot wrap.
    const std::uint64_t headerEnd = std::uint64_t{fileHeaderBytes} + kind.biSize;
    const std::uint64_t fieldsEnd = fileHeaderBytes + std::min<std::uint32_t>(kind.biSize, 40);
    if (fieldsEnd > file.size()) {
        kind.problem = cutShortPhrase(file.size(), fieldsEnd);
        return kind;
    }
    // Offsets below are relative to the information header's first byte.
    const std::uint8_t* info = bytes + fileHeaderBytes;
    std::int32_t height = 0;
    std::uint32_t clrUsed = 0;
    if (kind.biSize == coreHeaderBytes) {
        kind.os2Core = true;
        kind.biWidth = le::u16(info + 4);
        height = le::u16(info + 6);
        kind.biPlanes = le::u16(info + 8);
        kind.biBitCount = le::u16(info + 10);
        kind.paletteEntrySize = 3;
    } else {
        kind.os2Info = isOs2InfoSize(kind.biSize);
        kind.biWidth = le::i32(info + 4);
        height = le::i32(info + 8);
        kind.biPlanes = le::u16(info + 12);
        kind.biBitCount = le::u16(info + 14);
        // An OS/2 2.x header stops after any field; the missing ones are 0.
        kind.biCompression = kind.biSize >= 20 ? le::u32(info + 16) : 0;
        if (kind.biSize >= 32) {
            kind.biXPelsPerMeter = le::i32(info + 24);
            kind.biYPelsPerMeter = le::i32(info + 28);
        }
        clrUsed = kind.biSize >= 36 ? le::u32(info + 32) : 0;
    }
    if (height == INT32_MIN) {
        kind.problem = "height -2,147,483,648";
        return kind;
    }
    kind.topDown = height < 0;
    kind.rows = height < 0 ? -height : height;
    kind.compression = compressionOf(kind.biCompression, kind.biBitCount, kind.os2Info);
    kind.paletteOffset = static_cast<std::int64_t>(headerEnd);

    if (kind.compression == Compression::bitFields || kind.compression == Compression::alphaBitFields) {
        const bool alpha = kind.compression == Compression::alphaBitFields;
        if (kind.biSize >= 52) {
            // V2 and later headers hold the masks; V3 and later the alpha one too.
            const std::uint64_t masksEnd = fileHeaderBytes + std::min<std::uint32_t>(kind.biSize, 56);
            if (masksEnd > file.size()) {
                kind.problem = cutShortPhrase(file.size(), masksEnd);
                return kind;
            }
            for (std::size_t i = 0; i < 3; ++i) {
                kind.masks[i] = le::u32(info + 40 + 4 * i);
            }
            kind.masks[3] = kind.biSize >= 56 ? le::u32(info + 52) : 0;
        } else {
            // Behind a 40-byte header the masks follow it, where a palette would.
            const std::uint64_t maskBytes = alpha ? 16 : 12;
            if (headerEnd + maskBytes > file.size()) {
                kind.problem = cutShortPhrase(file.size(), headerEnd + maskBytes);
                return kind;
            }
            for (std::size_t i = 0; i < maskBytes / 4; ++i) {
                kind.masks[i] = le::u32(bytes + headerEnd + 4 * i);
            }
            kind.paletteOffset += static_cast<std::int64_t>(maskBytes);
        }
    } else if (kind.compression == Compression::none && kind.biBitCount == 16) {
        kind.masks = {0x7C00, 0x03E0, 0x001F, 0};  // 5-5-5, the top bit unused
    } else if (kind.compression == Compression::none && kind.biBitCount == 32) {
        kind.masks = {0xFF0000, 0x00FF00, 0x0000FF, 0};  // the top byte unused, as Windows reads it
    }

    if (kind.biBitCount >= 1 && kind.biBitCount <= 8) {
        const std::uint32_t full = std::uint32_t{1} << kind.biBitCount;
        std::uint32_t entries = clrUsed == 0 ? full : std::min(clrUsed, full);
        // OS/2 1.x has no entry count; writers give as many as fit before the rows.
        if (kind.os2Core && kind.bfOffBits >= headerEnd) {
            entries = std::min<std::uint64_t>(entries, (kind.bfOffBits - headerEnd) / 3);
        }
        kind.paletteEntries = entries;
    }
    return kind;
}

std::string kindPhrase(const BmpKind& kind) {
    if (!kind.problem.empty() && kind.biSize == 0) {
        return kind.problem;
    }
    const std::string bits = std::to_string(kind.biBitCount);
    std::string content;
    switch (kind.compression) {
    case Compression::none:
        content = kind.biBitCount == 64 ? "64 bits" : "uncompressed " + bits + "-bit";
        break;
    case Compression::rle8: content = kind.biBitCount == 8 ? "RLE-compressed 8-bit" : "RLE8 with " + bits + " bits"; break;
    case Compression::rle4: content = kind.biBitCount == 4 ? "RLE-compressed 4-bit" : "RLE4 with " + bits + " bits"; break;
    case Compression::bitFields:
    case Compression::alphaBitFields:
        content = bits + (kind.compression == Compression::alphaBitFields || kind.masks[3] != 0 ? " bits with alpha bit fields"
                                                                                                : " bits with bit fields");
        break;
    case Compression::jpeg: content = "embedded JPEG"; break;
    case Compression::png: content = "embedded PNG"; break;
    case Compression::huffman1d: content = "Huffman 1D"; break;
    case Compression::rle24: content = "RLE24"; break;
    case Compression::unknown: content = "compression " + std::to_string(kind.biCompression); break;
    }
    if (kind.os2Core) {
        return "OS/2 1.x header, " + content;
    }
    if (kind.os2Info) {
        return "OS/2 2.x header of " + std::to_string(kind.biSize) + " bytes, " + content;
    }
    return content;
}

}  // namespace tovrin
