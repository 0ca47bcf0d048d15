#pragma once

// The decoders of every bitmap kind people have: 1-, 2-, 4- and 8-bit palette
// rows, RLE8 and RLE4, 16- and 32-bit direct colour with or without bit
// fields, OS/2 1.x and 2.x headers. Each ends in one of two forms the
// conversions already read: rows of 8-bit palette indices with the palette,
// or rows of 24-bit BGR bytes; or, given the gray rules, rows of gray levels
// straight away. Failures are returned, never thrown.

#include "bitmap/bitmap_file.h"
#include "bitmap/bmp_kind.h"
#include "bitmap/pixel_buffer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace tovrin {

enum class DecodeFailure : std::uint8_t {
    none,
    badFormat,  // the source is malformed or of a kind no decoder reads
    noMemory,   // the rows could not be allocated
};

// A decoded source. Rows are in the standard stride (rowStride(biWidth, 8)
// or rowStride(biWidth, 24)), padding bytes zero, in the source's order:
// bottom-up unless `topDown` (never for RLE). Decoded with a GrayRule, they
// are 8-bit gray levels of every kind (`grayLevels`), the palette still given.
struct DecodedBitmap {
    std::int32_t biWidth = 0;
    std::int32_t rows = 0;
    bool topDown = false;
    std::int32_t biXPelsPerMeter = 0;  // 0 where the source has none (OS/2 1.x)
    std::int32_t biYPelsPerMeter = 0;
    // 8: indices into `palette` (gray levels when `grayLevels`); 24: blue,
    // green, red bytes.
    int bitsPerPixel = 0;
    bool grayLevels = false;
    // The source's entries as blue, green, red (rgbReserved as stored, 0
    // behind OS/2's 3-byte entries); entries past paletteEntries are black
    // and no index reaches them (the decoders refuse such an index).
    std::array<RgbQuad, 256> palette{};
    std::uint32_t paletteEntries = 0;
    std::int32_t stride = 0;
    std::size_t size = 0;  // stride * rows
    PixelBuffer pixels;
};

// How rows become gray levels as they are decoded, so that a large picture is
// never held whole in its colour form: the level of a palette entry, and the
// packing of 24-bit BGR rows into gray ones (reduceRows' contract).
struct GrayRule {
    std::uint8_t (*entryLevel)(const RgbQuad& entry);
    void (*reduceRows)(const std::uint8_t* colour, std::uint8_t* gray, std::int32_t width, std::int32_t rowCount,
                       std::int32_t stride24, std::int32_t stride8);
};

struct DecodeResult {
    DecodeFailure failure = DecodeFailure::none;
    std::string reason;  // for a failure: a short phrase, "RLE run leaves the row"
    DecodedBitmap bitmap;
};

// Decodes the whole source `file` (its every byte, from the file header on).
// Nothing is read past `file` nor written past the rows; memory stays within
// the rows' size, which must fit the signed 32-bit range as the format's.
// Refused: embedded JPEG or PNG, Huffman 1D, RLE24, 64 bits, top-down RLE,
// runs, deltas or pixels that leave the row or the image, streams cut short,
// bit fields that are zero, overlap, are not contiguous or are wider than
// the pixel, palette indices past the palette's entries. With `gray`, the
// rows are gray levels; what is refused, and why, is the same.
DecodeResult decodeAnyBmp(std::span<const std::uint8_t> file, const GrayRule* gray = nullptr);

// Where decodeGrayBands hands the rows: `begin` is told the geometry (the
// pixels aside) once the source is known to be sound, then `band` is given
// the rows in file order, a band of them at a time, each valid for the call.
struct GrayBands {
    std::function<void(const DecodedBitmap& geometry)> begin;
    std::function<void(std::span<const std::uint8_t> rows)> band;
};

// How decodeGrayBands cuts an RLE picture: bands of about `band` bytes of
// rows (one row at least), a ring of about `ring` bytes of them where two
// threads share the work, and the rows' size from which they do. The
// defaults keep a band in cache; the fuzz target makes them small.
struct BandLayout {
    std::int64_t band = std::int64_t{256} << 10;
    std::int64_t ring = std::int64_t{8} << 20;
    std::size_t pipelined = std::size_t{4} << 20;
};

// decodeAnyBmp with `gray`, for a writer that puts rows out as they come: an
// RLE stream is gone through whole, then decoded a band of rows at a time
// into a block kept in cache, so that its rows are never held whole (for a
// large picture on two threads, the check on the second while this one
// decodes); other sources are decoded whole and given as one band. Nothing
// is handed on for a refused source. The result's pixels are empty.
DecodeResult decodeGrayBands(std::span<const std::uint8_t> file, const GrayRule& gray, const GrayBands& bands,
                             const BandLayout& layout = {});

// decodeGrayBands for a source that is still being read into one block: told
// of its first bytes as they come, it starts a large RLE stream's check on
// the second thread as soon as the headers are in, and the check follows
// the bytes as they arrive. Nothing is handed on before finish().
class GrayBandsReader {
public:
    GrayBandsReader(const GrayRule& gray, const GrayBands& bands, const BandLayout& layout = {});
    // What was started and not finished stops; nothing has been handed on.
    ~GrayBandsReader();
    GrayBandsReader(const GrayBandsReader&) = delete;
    GrayBandsReader& operator=(const GrayBandsReader&) = delete;

    // The source's first bytes, more of them each time, from the same first
    // byte, which stays where it is until moving() or finish().
    void arrived(std::span<const std::uint8_t> sofar) noexcept;
    // The bytes are about to go elsewhere: what was started on them stops.
    void moving() noexcept;
    // The whole source, once read: decodeGrayBands.
    DecodeResult finish(std::span<const std::uint8_t> file);

private:
    struct Started;
    const GrayRule& gray_;
    const GrayBands& bands_;
    const BandLayout layout_;
    std::unique_ptr<Started> started_;
    bool looked_ = false;
};

// Whether a source of kind `kind` (its headers read from its first bytes) is
// a 16- or 32-bit one with rows that decodeAnyBmp decodes with a GrayRule
// when they are all there: `out.rows` rows of sourceRowStride(kind) bytes
// from kind.bfOffBits on. Then `out` is set as decodeAnyBmp sets it, pixels
// aside, and decodeDirectGrayRows decodes them as they are read, so that a
// large source is never held whole.
bool readsAsRowsArrive(const BmpKind& kind, DecodedBitmap& out);

// The stride of the source's own rows, for a kind the decoders read.
inline std::size_t sourceRowStride(const BmpKind& kind) {
    return (static_cast<std::size_t>(kind.biWidth) * kind.biBitCount + 31) / 32 * 4;
}

// Decodes the rows of a 16- or 32-bit `kind` into the gray rows of `out`
// (pixels allocated), padding zero, from first to last in file order:
// `nextRows(count)` gives the next `count` source rows, sourceRowStride(kind)
// bytes apart, valid until its next call.
void decodeDirectGrayRows(const BmpKind& kind, DecodedBitmap& out, const GrayRule& gray,
                          const std::function<const std::uint8_t*(std::int32_t count)>& nextRows);

// What a source is to the conversions, for a front end that tells why one
// was refused.
struct SourceVerdict {
    // Why the plain conversion refuses the source ("RLE-compressed 8-bit",
    // "OS/2 1.x header, 24-bit", "cut short: 812 of 4,096 bytes", "not a
    // BMP"), or its kind when it reads it ("uncompressed 24-bit").
    std::string phrase;
    bool plainReads = false;   // the plain conversion (the tool's) reads it
    // The any-BMP conversion converts it: the plain conversion's sources
    // (with the expansion, only those) and those decodeAnyBmp reads.
    bool anyBmpReads = false;
    // When the plain conversion refuses it and decodeAnyBmp does too, why
    // the decoders refuse it ("RLE run leaves the row"), else empty.
    std::string anyBmpReason;
};

// Judges the whole source `file` for the plain conversion, with or without
// the palette expansion (`expand`, the tool's /r, which reads 8-bit sources
// only, any-BMP or not). Decodes the source when only the any-BMP decoders
// could read it, to say truly whether they do: the cost is the decoding's.
SourceVerdict judgeSource(std::span<const std::uint8_t> file, bool expand);

}  // namespace tovrin
