/*
 * Builds BMP images byte by byte for the tests and derives altered copies of them. Little-endian
 * put and get helpers write and read fields at the offsets in `at`. The private header function
 * fills a 54-byte header; bitmap24 and bitmap8 append a palette and padded rows to it, and
 * headerOnly appends four bytes and stops. The with*, truncated, topDown and withHeaderSize
 * helpers take a finished image by value and return an edited copy, so a test can derive each
 * malformed case from one good fixture. The random pixels, palettes and indices all come from one
 * seeded xorshift generator.
 */
#include "support/bitmap_fixture.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixture {

// Stores the low byte first, and `at` throws std::out_of_range rather than growing the vector when
// the field would run past its end.
void putU16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
    bytes.at(offset) = static_cast<std::uint8_t>(value);
    bytes.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

void putU32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    putU16(bytes, offset, static_cast<std::uint16_t>(value));
    putU16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// Reads the same little-endian order back: bytes 0x34, 0x12 give 0x1234.
std::uint16_t getU16(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

std::uint32_t getU32(const Bytes& bytes, std::size_t offset) {
    return getU16(bytes, offset) | std::uint32_t{getU16(bytes, offset + 2)} << 16;
}

Bytes withU16(Bytes bytes, std::size_t offset, std::uint16_t value) {
    putU16(bytes, offset, value);
    return bytes;
}

Bytes withU32(Bytes bytes, std::size_t offset, std::uint32_t value) {
    putU32(bytes, offset, value);
    return bytes;
}

Bytes truncated(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// Worked case: width 3 at 24 bits is 9 bytes, (9 + 3) / 4 * 4 = 12, so each row carries 3 padding
// bytes. Width 5 at 8 bits gives 8.
std::size_t strideOf(int width, int bitsPerPixel) {
    return (static_cast<std::size_t>(width) * bitsPerPixel / 8 + 3) / 4 * 4;
}

namespace {

// bfSize is offBits + imageSize, so it matches the file length only when the caller appends
// exactly that many bytes after offBits.
Bytes header(int width, int height, int bitCount, std::uint32_t offBits, std::uint32_t imageSize,
             std::uint32_t colours) {
    // Zero-filled, so any field not set below, such as the high half of bfType, stays 0.
    Bytes bytes(54, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    putU32(bytes, at::bfSize, offBits + imageSize);
    putU16(bytes, at::bfReserved1, 0x1234);
    putU16(bytes, at::bfReserved1 + 2, 0x5678);
    putU32(bytes, at::bfOffBits, offBits);
    putU32(bytes, at::biSize, 40);
    putU32(bytes, at::biWidth, static_cast<std::uint32_t>(width));
    putU32(bytes, at::biHeight, static_cast<std::uint32_t>(height));
    putU16(bytes, at::biPlanes, 1);
    putU16(bytes, at::biBitCount, static_cast<std::uint16_t>(bitCount));
    putU32(bytes, at::biCompression, 0);
    putU32(bytes, at::biSizeImage, imageSize);
    putU32(bytes, at::biXPelsPerMeter, 2835);
    putU32(bytes, at::biYPelsPerMeter, 3780);
    putU32(bytes, at::biClrUsed, colours);
    putU32(bytes, at::biClrImportant, 0xC0FFEE);
    return bytes;
}

}  // namespace

// Rows are written in the order they appear in `pixels`, with no flipping. Row 0 of the vector is
// the first row in the file.
Bytes bitmap24(int width, int height, const std::vector<Bgr>& pixels, std::uint8_t padding) {
    const std::size_t stride = strideOf(width, 24);
    // The check runs before any bytes are built, so a wrong count yields no partial image.
    if (pixels.size() != static_cast<std::size_t>(width) * height) {
        throw std::invalid_argument("bitmap24: pixel count does not match the size");
    }
    Bytes bytes = header(width, height, 24, 54, static_cast<std::uint32_t>(stride * height), 0);
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            const Bgr& pixel = pixels[static_cast<std::size_t>(row) * width + x];
            bytes.insert(bytes.end(), {pixel.blue, pixel.green, pixel.red});
        }
        // Pads each row up to the stride computed above. With width 3 that is 12 - 9 = 3 bytes of
        // `padding`.
        bytes.insert(bytes.end(), stride - 3 * static_cast<std::size_t>(width), padding);
    }
    return bytes;
}

Bytes bitmap8(int width, int height, const std::vector<Quad>& palette, const std::vector<std::uint8_t>& indices,
              std::uint8_t padding) {
    const std::size_t stride = strideOf(width, 8);
    if (indices.size() != static_cast<std::size_t>(width) * height) {
        throw std::invalid_argument("bitmap8: index count does not match the size");
    }
    // The palette sits right after the 54-byte header, 4 bytes per entry. A 256-entry palette puts
    // the pixels at 1078.
    const auto offBits = static_cast<std::uint32_t>(54 + 4 * palette.size());
    Bytes bytes = header(width, height, 8, offBits, static_cast<std::uint32_t>(stride * height),
                         static_cast<std::uint32_t>(palette.size()));
    for (const Quad& entry : palette) {
        bytes.insert(bytes.end(), {entry.blue, entry.green, entry.red, entry.reserved});
    }
    for (int row = 0; row < height; ++row) {
        const auto first = indices.begin() + static_cast<std::ptrdiff_t>(row) * width;
        bytes.insert(bytes.end(), first, first + width);
        // Width 5 gives a stride of 8, so each row of 5 indices gets 3 padding bytes.
        bytes.insert(bytes.end(), stride - static_cast<std::size_t>(width), padding);
    }
    return bytes;
}

// imageSize is 0, so bfSize equals offBits. With the default of 58, that is exactly the 54 + 4
// bytes returned.
Bytes headerOnly(int width, int height, int bitCount, std::uint32_t offBits) {
    Bytes bytes = header(width, height, bitCount, offBits, 0, 0);
    bytes.insert(bytes.end(), {0x10, 0x20, 0x30, 0x40});
    return bytes;
}

std::vector<Quad> grayRamp() {
    std::vector<Quad> palette;
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<std::uint8_t>(i);
        palette.push_back({level, level, level});
    }
    return palette;
}

std::vector<Bgr> randomPixels(std::size_t count, std::uint32_t seed) {
    std::vector<Bgr> pixels(count);
    // Seed 0 starts the generator at 1, so the first call is not stuck at a zero state.
    std::uint32_t state = seed * 2654435761u + 1;
    for (Bgr& pixel : pixels) {
        // The xorshift32 step with shifts 13, 17 and 5. Each pixel takes the state's low three
        // bytes as blue, green and red.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        pixel = {static_cast<std::uint8_t>(state), static_cast<std::uint8_t>(state >> 8),
                 static_cast<std::uint8_t>(state >> 16)};
    }
    return pixels;
}

std::vector<Quad> randomPalette(std::uint32_t seed) {
    std::vector<Quad> palette;
    for (const Bgr& colour : randomPixels(256, seed)) {
        palette.push_back({colour.blue, colour.green, colour.red, 0x5C});
    }
    return palette;
}

std::vector<std::uint8_t> randomIndices(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint8_t> values;
    // Keeps only the blue byte. With the same seed, the indices equal the blue channel of
    // randomPixels.
    for (const Bgr& pixel : randomPixels(count, seed)) {
        values.push_back(pixel.blue);
    }
    return values;
}

// Reads the height as a signed 32-bit value before negating, so a height of 4 becomes -4
// (0xFFFFFFFC). Calling this twice restores the original.
Bytes topDown(Bytes bytes) {
    const auto height = static_cast<std::int32_t>(getU32(bytes, at::biHeight));
    putU32(bytes, at::biHeight, static_cast<std::uint32_t>(-height));
    return bytes;
}

// The extra bytes go at offset 54, between the 40-byte information header and whatever followed
// it. bfOffBits shifts by the same amount, so it still points at the pixels. Worked case: size 56
// inserts 16 bytes and moves an offBits of 54 to 70.
Bytes withHeaderSize(Bytes bytes, std::uint32_t size, std::uint8_t filler) {
    const std::uint32_t extra = size - 40;
    bytes.insert(bytes.begin() + 54, extra, filler);
    putU32(bytes, at::biSize, size);
    putU32(bytes, at::bfOffBits, getU32(bytes, at::bfOffBits) + extra);
    putU32(bytes, at::bfSize, static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream state is checked after the write, so a failed open or a short write both throw.
    if (!out) {
        throw std::runtime_error("cannot write fixture " + path.string());
    }
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    // Reads the whole file as raw bytes. An empty file gives an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fixture
