// Decodes one bitmap with the any-BMP decoders and writes what they yield as
// a binary PPM on standard output, rows top to bottom, palette kinds through
// their palette: for comparing with other decoders from a script.
//   any_bmp_decode FILE > out.ppm
// A refused file: the reason on standard error, status 1.

#include "bitmap/any_bmp.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: any_bmp_decode FILE\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const tovrin::DecodeResult result = tovrin::decodeAnyBmp(bytes);
    if (result.failure != tovrin::DecodeFailure::none) {
        std::fprintf(stderr, "%s\n", result.reason.c_str());
        return 1;
    }
    const tovrin::DecodedBitmap& out = result.bitmap;
    std::printf("P6\n%d %d\n255\n", out.biWidth, out.rows);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(out.biWidth) * 3);
    for (std::int32_t i = 0; i < out.rows; ++i) {
        const std::int32_t y = out.topDown ? i : out.rows - 1 - i;
        const std::uint8_t* row = out.pixels.data() + static_cast<std::size_t>(y) * out.stride;
        for (std::int32_t x = 0; x < out.biWidth; ++x) {
            const std::size_t at = static_cast<std::size_t>(x) * 3;
            if (out.bitsPerPixel == 8) {
                const tovrin::RgbQuad& entry = out.palette[row[x]];
                line[at] = entry.rgbRed;
                line[at + 1] = entry.rgbGreen;
                line[at + 2] = entry.rgbBlue;
            } else {
                line[at] = row[at + 2];
                line[at + 1] = row[at + 1];
                line[at + 2] = row[at];
            }
        }
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
