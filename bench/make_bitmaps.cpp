// Writes the benchmark sources into a folder: colour.bmp (24-bit) and
// palette.bmp (8-bit, 256 colours), both photo-like, and two of the kinds only
// the library's TOVRIN_ANY_BMP reads: rle8.bmp (palette.bmp RLE-compressed, as
// ImageMagick writes 8-bit files) and alpha32.bmp (colour.bmp with an alpha
// byte, as an RGBA image is saved).
//
//   tovrin_make_bitmaps FOLDER [WIDTH HEIGHT]

#include "photo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Writes the `size` low bytes of `value` least significant first into bytes the vector already
// holds; it does not grow it. For example, 2835 with size 4 becomes 0x13, 0x0B, 0, 0.
void putLe(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The 54 header bytes (a 14-byte file header, then a 40-byte information header) are followed by
// the palette of 4-byte entries, so the rows start at 54 plus the palette's size: 1078 for 256
// entries. The height is written positive, so the rows run bottom-up. For rle8.bmp the compressed
// stream is passed as `rows`, so the sizes at 2 and 34 count the stream's bytes.
bool writeBitmap(const std::string& path, std::int32_t width, std::int32_t height, int bitCount,
                 const std::vector<std::uint8_t>& palette, const std::vector<std::uint8_t>& rows,
                 std::uint32_t compression = 0) {
    std::vector<std::uint8_t> header(54 + palette.size(), 0);
    const auto offBits = static_cast<std::uint32_t>(header.size());
    header[0] = 'B';
    header[1] = 'M';
    putLe(header, 2, offBits + static_cast<std::uint32_t>(rows.size()), 4);
    putLe(header, 10, offBits, 4);
    putLe(header, 14, 40, 4);
    putLe(header, 18, static_cast<std::uint32_t>(width), 4);
    putLe(header, 22, static_cast<std::uint32_t>(height), 4);
    putLe(header, 26, 1, 2);
    putLe(header, 28, static_cast<std::uint32_t>(bitCount), 2);
    putLe(header, 30, compression, 4);
    putLe(header, 34, static_cast<std::uint32_t>(rows.size()), 4);
    putLe(header, 38, 2835, 4);
    putLe(header, 42, 2835, 4);
    putLe(header, 46, static_cast<std::uint32_t>(palette.size() / 4), 4);
    std::copy(palette.begin(), palette.end(), header.begin() + 54);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    // The rows are written only if the header was written whole. The file is closed either way,
    // and a failed close also gives false.
    const bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
                         std::fwrite(rows.data(), 1, rows.size(), file) == rows.size();
    return std::fclose(file) == 0 && written;
}

// RLE8 of 8-bit rows: runs of two or more equal indices encoded, stretches
// of three or more others absolute (padded to even), single ones as runs of 1.
std::vector<std::uint8_t> rle8Of(const std::vector<std::uint8_t>& rows, std::int32_t width, std::int32_t height) {
    const std::size_t stride = bench::strideOf(width, 8);
    std::vector<std::uint8_t> out;
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = &rows[y * stride];
        std::int32_t x = 0;
        while (x < width) {
            std::int32_t run = 1;
            while (x + run < width && run < 255 && row[x + run] == row[x]) ++run;
            if (run >= 2) {
                out.insert(out.end(), {static_cast<std::uint8_t>(run), row[x]});
                x += run;
                continue;
            }
            std::int32_t literal = 1;
            // The stretch grows while each next index differs from the one after it, so it stops
            // before a pair that can start a run. For example, 1 2 3 4 4 gives a stretch of 3
            // (bytes 0, 3, 1, 2, 3, then a pad 0), then the run 2, 4.
            while (x + literal < width && literal < 255 &&
                   (x + literal + 1 >= width || row[x + literal] != row[x + literal + 1])) {
                ++literal;
            }
            // After a 0 byte, the counts 0, 1 and 2 are RLE8's escapes, so stretches shorter than
            // 3 go out one index at a time as runs of 1.
            if (literal < 3) {
                out.insert(out.end(), {1, row[x]});
                ++x;
                continue;
            }
            out.insert(out.end(), {0, static_cast<std::uint8_t>(literal)});
            out.insert(out.end(), row + x, row + x + literal);
            // An absolute stretch must fill an even number of bytes.
            if (literal % 2 != 0) out.push_back(0);
            x += literal;
        }
        // 0, 0 ends each row; the 0, 1 after the last row ends the bitmap.
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

// 32-bit rows of blue, green, red and an alpha byte from 24-bit ones.
std::vector<std::uint8_t> alphaOf(const std::vector<std::uint8_t>& rows, std::int32_t width, std::int32_t height) {
    const std::size_t stride = bench::strideOf(width, 24);
    // Four bytes a pixel keep every row a multiple of 4, so these rows have no padding.
    std::vector<std::uint8_t> out(std::size_t(width) * 4 * height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = &out[(std::size_t(y) * width + x) * 4];
            std::copy_n(&rows[y * stride + 3 * std::size_t(x)], 3, pixel);
            // The alpha byte wraps modulo 256: x = 300, y = 0 gives 44.
            pixel[3] = static_cast<std::uint8_t>(x + y);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s FOLDER [WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // atoi gives 0 for text that is not a number, and nothing here checks the sizes.
    const std::int32_t width = argc == 4 ? std::atoi(argv[2]) : 6000;
    const std::int32_t height = argc == 4 ? std::atoi(argv[3]) : 4000;
    const std::vector<std::uint8_t> colour = bench::colourRows(width, height);
    const std::vector<std::uint8_t> indices = bench::indexRows(width, height);
    // The files are written in turn, and the first failure stops the rest; files already written
    // stay in the folder.
    if (!writeBitmap(folder + "/colour.bmp", width, height, 24, {}, colour) ||
        !writeBitmap(folder + "/palette.bmp", width, height, 8, bench::paletteEntries(), indices) ||
        !writeBitmap(folder + "/rle8.bmp", width, height, 8, bench::paletteEntries(), rle8Of(indices, width, height), 1) ||
        !writeBitmap(folder + "/alpha32.bmp", width, height, 32, {}, alphaOf(colour, width, height))) {
        std::perror("writing the bitmaps");
        return 1;
    }
    return 0;
}
