// Writes the seed corpus of tovrin_fuzz into the folder given as argument:
// small bitmaps from the test fixtures, what tovrin itself makes of them, and
// cut or bent copies. Each seed starts with the byte that chooses the run.

#include "app/run.h"
#include "support/bitmap_fixture.h"

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace fixture;
namespace fs = std::filesystem;

// The first byte of every seed: tovrin_fuzz reads bit 0 as the /r switch and bit 1 as writing over
// the source, so 2 is a default run in place.
enum Run : std::uint8_t { reduce = 0, expand = 1, reduceInPlace = 2 };

// Set by main before any seed or conversion; every file this program writes goes into it.
fs::path folder;

// The file is the run byte followed by the whole source, so a 13-byte source gives a 14-byte seed.
void seed(const std::string& name, Run run, const Bytes& source) {
    Bytes bytes{run};
    bytes.insert(bytes.end(), source.begin(), source.end());
    writeFile(folder / name, bytes);
}

// Takes its own copy, so one valid bitmap can yield several cut seeds.
Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// A 64-bit value lets both -2 and 0x80000000 be written; the cast keeps the low 32 bits, so -2 is
// stored as 0xFFFFFFFE.
Bytes with32(Bytes bytes, std::size_t offset, std::int64_t value) {
    putU32(bytes, offset, static_cast<std::uint32_t>(value));
    return bytes;
}

Bytes with16(Bytes bytes, std::size_t offset, std::uint16_t value) {
    putU16(bytes, offset, value);
    return bytes;
}

// What tovrin writes for `source`, through the same run the fuzzer drives.
Bytes converted(const Bytes& source, bool toFullPalette) {
    const fs::path in = folder / "convert-in.tmp";
    const fs::path out = folder / "convert-out.tmp";
    writeFile(in, source);
    const std::string inPath = in.string();
    const std::string outPath = out.string();
    const char* arguments[] = {"tovrin", inPath.c_str(), outPath.c_str(), "/r"};
    // A count of 3 leaves "/r" outside the span, so the same array serves both runs.
    if (tovrin::run({arguments, toFullPalette ? 4u : 3u}, stderr) != 0) {
        throw std::runtime_error("a seed did not convert");
    }
    Bytes result = readFile(out);
    // The replay tool feeds every file in the folder, so a temporary file left here would become a
    // seed.
    fs::remove(in);
    fs::remove(out);
    return result;
}

// A bitmap of the given information header, palette or masks, and rows,
// its file header made to match: for the kinds only TOVRIN_ANY_BMP reads.
Bytes assembled(const Bytes& info, const Bytes& between, const Bytes& rows) {
    Bytes bytes{'B', 'M'};
    bytes.resize(14);
    bytes.insert(bytes.end(), info.begin(), info.end());
    bytes.insert(bytes.end(), between.begin(), between.end());
    putU32(bytes, at::bfOffBits, static_cast<std::uint32_t>(bytes.size()));
    bytes.insert(bytes.end(), rows.begin(), rows.end());
    putU32(bytes, 2, static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

// A 40-byte information header.
Bytes info40(int width, int height, std::uint16_t bits, std::uint32_t compression, std::uint32_t clrUsed) {
    Bytes info(40, 0);
    putU32(info, 0, 40);
    putU32(info, 4, static_cast<std::uint32_t>(width));
    putU32(info, 8, static_cast<std::uint32_t>(height));
    putU16(info, 12, 1);
    putU16(info, 14, bits);
    putU32(info, 16, compression);
    putU32(info, 24, 2835);
    putU32(info, 28, 2835);
    putU32(info, 32, clrUsed);
    return info;
}

// Byte i is the low 8 bits of i * 37 + 11 (11, 48, 85, ...), so palette entries and rows differ
// from each other without random data.
Bytes entries(std::size_t count, std::size_t size) {
    Bytes bytes;
    for (std::size_t i = 0; i < count * size; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    return bytes;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus FOLDER\n");
        return 2;
    }
    folder = argv[1];
    fs::create_directories(folder);

    // 256 entries whose first two bytes are the low 8 bits of i * 7 and i * 13, so most entries
    // differ in every channel.
    std::vector<Quad> colours;
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<std::uint8_t>(i);
        colours.push_back({static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 13), level, 0x99});
    }
    const Bytes colour = bitmap24(3, 2, randomPixels(6, 1), 0xEE);
    const Bytes palette = bitmap8(5, 2, colours, {0, 1, 2, 250, 255, 128, 64, 32, 16, 8});
    const Bytes compact = converted(colour, false);
    const Bytes full = converted(compact, true);
    std::vector<Quad> sixteen(16, Quad{100, 7, 3});

    seed("colour-3x2", reduce, colour);
    seed("colour-1x1", reduce, bitmap24(1, 1, {{255, 255, 255}}));
    seed("colour-4x2", reduce, bitmap24(4, 2, randomPixels(8, 2)));
    seed("colour-in-place", reduceInPlace, colour);
    seed("colour-with-r", expand, colour);
    seed("palette-5x2", reduce, palette);
    seed("palette-with-r", expand, palette);
    seed("palette-ramp", reduceInPlace, bitmap8(7, 3, grayRamp(), std::vector<std::uint8_t>(21, 200)));
    seed("palette-two-entries", reduce, bitmap8(4, 254, {{0, 0, 255}, {255, 0, 0}}, std::vector<std::uint8_t>(1016, 1)));
    seed("palette-sixteen-entries", expand, bitmap8(3, 2, sixteen, {1, 2, 3, 13, 14, 15}));
    seed("compact", expand, compact);
    seed("compact-default", reduce, compact);
    seed("full", expand, full);
    seed("full-default", reduce, full);

    // The lengths fall on either side of the 14-byte file header and of the 58 bytes tovrin_fuzz
    // needs before it accepts a success.
    seed("cut-13", reduce, cut(colour, 13));
    seed("cut-14", reduce, cut(colour, 14));
    seed("cut-57", reduce, cut(colour, 57));
    seed("cut-58", expand, cut(compact, 58));
    seed("cut-in-palette", reduce, cut(palette, 600));
    seed("cut-in-rows", reduce, cut(colour, colour.size() - 3));
    seed("cut-in-rows-r", expand, cut(compact, compact.size() - 1));

    seed("off-bits-0", reduce, with32(colour, at::bfOffBits, 0));
    seed("off-bits-past-end", expand, with32(compact, at::bfOffBits, 5000));
    seed("off-bits-2-31", expand, with32(headerOnly(0, 0, 8), at::bfOffBits, 0x80000000));
    seed("bi-size-108", reduce, with32(colour, at::biSize, 108));
    seed("bi-size-124", expand, with32(compact, at::biSize, 124));
    seed("bi-size-12", reduce, with32(colour, at::biSize, 12));
    seed("planes-2", reduce, with16(colour, at::biPlanes, 2));
    seed("bit-count-16", reduce, with16(colour, at::biBitCount, 16));
    seed("bit-count-32", expand, with16(compact, at::biBitCount, 32));
    seed("top-down", reduce, with32(colour, at::biHeight, -2));
    seed("negative-both", reduce, [] {
        Bytes bytes = headerOnly(-5, -1, 24);
        bytes.insert(bytes.end(), 12, 0x40);
        return bytes;
    }());
    // A 124-byte information header: the palette and the rows come after it.
    const auto withV5Header = [](Bytes bytes) {
        bytes.insert(bytes.begin() + 54, 84, 0xA5);
        putU32(bytes, at::biSize, 124);
        putU32(bytes, at::bfOffBits, getU32(bytes, at::bfOffBits) + 84);
        return bytes;
    };
    seed("v5-colour", reduce, withV5Header(colour));
    seed("v5-palette-in-place", reduceInPlace, withV5Header(palette));
    seed("v5-palette-with-r", expand, withV5Header(palette));
    seed("top-down-palette-in-place", reduceInPlace, with32(palette, at::biHeight, -2));
    // Only the compression field changes; the rows stay uncompressed.
    seed("rle8", reduce, with32(palette, at::biCompression, 1));
    // Kinds only TOVRIN_ANY_BMP reads, whole and valid, for the fuzzer to bend.
    seed("any-rle8", reduce, assembled(info40(5, 3, 8, 1, 7), entries(7, 4),
                                       {3, 1, 2, 6, 0, 0, 0, 2, 1, 0, 0, 3, 4, 5, 6, 0, 0, 0, 0, 1}));
    seed("any-rle4", reduce, assembled(info40(7, 2, 4, 2, 16), entries(16, 4), {7, 0x1F, 0, 0, 0, 5, 0x23, 0x45, 0x60, 0, 0, 1}));
    seed("any-1-bit", reduce, assembled(info40(13, 3, 1, 0, 2), entries(2, 4), entries(12, 1)));
    seed("any-4-bit", expand, assembled(info40(5, 2, 4, 0, 12), entries(12, 4), {0x01, 0x23, 0x40, 0, 0xBA, 0x98, 0x70, 0}));
    seed("any-32-bit", reduce, assembled(info40(3, 2, 32, 0, 0), {}, entries(24, 1)));
    // Compression 3 with three 4-byte masks between the header and the rows.
    seed("any-16-bit-565", reduce, assembled(info40(3, 2, 16, 3, 0), {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0},
                                             entries(16, 1)));
    // A 12-byte header with 16-bit width, height, planes and bit count, and 3-byte palette
    // entries; three 8-bit pixels round up to 4 bytes, so two rows take 8.
    seed("any-os2-1x", reduceInPlace, [] {
        Bytes info(12, 0);
        putU32(info, 0, 12);
        putU16(info, 4, 3);
        putU16(info, 6, 2);
        putU16(info, 8, 1);
        putU16(info, 10, 8);
        return assembled(info, entries(5, 3), {0, 1, 2, 0, 3, 4, 0, 1});
    }());
    seed("width-0", expand, headerOnly(0, 5, 8));
    seed("height-int-min", reduce, headerOnly(4, INT32_MIN, 24));
    seed("width-int-max", reduce, headerOnly(INT32_MAX, 1, 24));
    // 70000 * 70000 is 4.9e9, past what 32 bits can hold.
    seed("size-overflow", expand, headerOnly(70000, 70000, 8));
    // This claims 256,000,000 pixels, over the 2^22 limit past which tovrin_fuzz skips its
    // in-memory checks, so only the file run sees this seed.
    seed("huge-claim", reduce, headerOnly(16000, 16000, 24));
    return 0;
}
