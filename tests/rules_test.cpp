// The format and colour rules on their own: row stride, size limits, header
// checks, and the luminance over every colour.

#include "bitmap/bitmap_file.h"
#include "lib/conversions.h"
#include "support/bitmap_fixture.h"
#include "support/tool_runner.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <cstdio>
#include <string>

namespace {

using fixture::Bytes;

// One rowStride case: a width, the bits a pixel takes, and the stride in bytes the call must
// return.
struct StrideCase {
    std::int32_t width;
    int bitsPerPixel;
    std::int32_t stride;
};

// Stride is the row's bit count rounded up to a multiple of 32, then divided by 8. For example,
// width 5 at 24 bits is 120 bits, rounded up to 128 bits, giving 16 bytes. Negative widths round
// toward plus infinity too: -5 at 24 bits is -120 bits, which rounds to -96 bits, giving -12
// bytes.
TEST(RowStride, RoundsUpToWholeWordsTowardPlusInfinity) {
    const StrideCase cases[] = {
        {0, 8, 0},     {1, 8, 4},     {3, 8, 4},      {4, 8, 4},       {5, 8, 8},
        {0, 24, 0},    {1, 24, 4},    {2, 24, 8},     {3, 24, 12},     {4, 24, 12},     {5, 24, 16},
        {-1, 8, 0},    {-1, 24, 0},   {-5, 8, -4},    {-5, 24, -12},   {-4, 24, -12},
        // The largest widths whose bit count plus 31 still fits in 32 bits.
        {268435452, 8, 268435452},    {89478484, 24, 268435452},
        {INT32_MIN / 8, 8, INT32_MIN / 8},
    };
    // Each case is checked on its own, and the width and bit count are printed so a failing row
    // can be found in the table.
    for (const StrideCase& c : cases) {
        EXPECT_EQ(tovrin::rowStride(c.width, c.bitsPerPixel), c.stride)
            << "width " << c.width << " at " << c.bitsPerPixel << " bits";
    }
}

// Each of these widths must throw badFormat. 268435453 at 8 bits is 2147483624 bits, and adding 31
// passes INT32_MAX. -89478487 at 24 bits is -2147483688, which is already below INT32_MIN. The
// stride column is unused here.
TEST(RowStride, RefusesWidthsWhoseBitCountLeavesThe32BitRange) {
    const StrideCase cases[] = {
        {268435453, 8, 0}, {89478485, 24, 0}, {INT32_MAX, 8, 0}, {INT32_MAX, 24, 0},
        {INT32_MIN, 8, 0}, {INT32_MIN, 24, 0}, {-89478487, 24, 0},
    };
    for (const StrideCase& c : cases) {
        try {
            // The returned value is discarded: only a throw counts as passing, and any return is
            // recorded as a failure.
            tovrin::rowStride(c.width, c.bitsPerPixel);
            ADD_FAILURE() << "width " << c.width << " at " << c.bitsPerPixel << " bits was accepted";
        } catch (tovrin::Failure failure) {
            EXPECT_EQ(failure, tovrin::Failure::badFormat);
        }
    }
}

// One pixelDataSize case: the header's width and height, the bits a pixel takes, and the expected
// byte count.
struct SizeCase {
    std::int32_t width;
    std::int32_t height;
    int bitsPerPixel;
    std::int64_t size;  // INT64_MIN: refused as a bad format
};

// Size is stride times the height's magnitude and must fit in 32 bits. For example, 3 by 2 at 24
// bits has a stride of 12, so the size is 24. At 8 bits, 65536 by 32767 is 2147418112 and fits,
// while 32768 rows would be 2^31, which is refused. A negative width passes its negative stride
// through, so -5 by 3 at 24 bits gives -36.
TEST(PixelDataSize, IsStrideTimesHeightWithinThe32BitRange) {
    // The sentinel starts in `size` and is overwritten only when the call returns. A refused case
    // therefore compares equal to `refused`, and a case that throws when a value is expected fails
    // the final check.
    constexpr std::int64_t refused = INT64_MIN;
    const SizeCase cases[] = {
        {3, 2, 24, 24},          {3, 2, 8, 8},           {0, 7, 24, 0},          {7, 0, 8, 0},
        // A top-down bitmap holds as many rows as its height's magnitude.
        {5, -1, 8, 8},           {3, -2, 24, 24},         {-5, -1, 24, -12},      {-5, 3, 24, -36},
        {65536, 32767, 8, 65536LL * 32767},               {65536, 32768, 8, refused},
        {65536, -32767, 8, 65536LL * 32767},              {65536, -32768, 8, refused},
        {100000, 100000, 24, refused},                    {-100000, -100000, 24, refused},
        // -2^31 rows has no 32-bit magnitude, whatever the width.
        {4, INT32_MIN, 8, refused},                       {0, INT32_MIN, 24, refused},
        {1, INT32_MAX, 8, refused},                       {1, -INT32_MAX, 8, refused},
        {0, -INT32_MAX, 8, 0},
    };
    for (const SizeCase& c : cases) {
        // Only width and height are set in the header; the bit count is passed as a separate
        // argument.
        tovrin::HeaderBlock header;
        header.biWidth = c.width;
        header.biHeight = c.height;
        std::int64_t size = refused;
        try {
            size = tovrin::pixelDataSize(header, c.bitsPerPixel);
        } catch (tovrin::Failure failure) {
            EXPECT_EQ(failure, tovrin::Failure::badFormat);
        }
        EXPECT_EQ(size, c.size) << c.width << " x " << c.height << " at " << c.bitsPerPixel << " bits";
    }
}

// readHeaderBlock on a real file: which inputs pass, and where it leaves the stream.
struct HeaderCase {
    const char* name;
    Bytes bytes;
    bool accepted;
};

// Each case patches one field of a valid 3 by 2, 24-bit header, or cuts it short, so a refusal
// points to that one field.
TEST(ReadHeaderBlock, ChecksSignaturePlanesAndWhatTheConversionsCanRead) {
    const Bytes good = fixture::headerOnly(3, 2, 24);
    // The compression case 1 << 24 is refused even though its low byte is zero, which shows that
    // all 32 bits of the field are checked.
    const HeaderCase cases[] = {
        {"complete header", good, true},
        {"empty", Bytes{}, false},
        {"13 bytes", Bytes(good.begin(), good.begin() + 13), false},
        {"14 bytes", Bytes(good.begin(), good.begin() + 14), false},
        {"57 bytes", Bytes(good.begin(), good.begin() + 57), false},
        {"signature MB", fixture::withU16(good, fixture::at::bfType, 0x424D), false},
        {"signature bm", fixture::withU16(good, fixture::at::bfType, 0x6D62), false},
        {"planes 0", fixture::withU16(good, fixture::at::biPlanes, 0), false},
        {"planes 2", fixture::withU16(good, fixture::at::biPlanes, 2), false},
        {"planes 257", fixture::withU16(good, fixture::at::biPlanes, 257), false},
        {"bit count 16 is not a header matter", fixture::withU16(good, fixture::at::biBitCount, 16), true},
        // Information headers of 40 bytes or more; OS/2's 12-byte one is refused.
        {"biSize 0", fixture::withU32(good, fixture::at::biSize, 0), false},
        {"biSize 12", fixture::withU32(good, fixture::at::biSize, 12), false},
        {"biSize 39", fixture::withU32(good, fixture::at::biSize, 39), false},
        {"biSize 64", fixture::withU32(good, fixture::at::biSize, 64), true},
        {"biSize 108", fixture::withU32(good, fixture::at::biSize, 108), true},
        {"biSize 124", fixture::withU32(good, fixture::at::biSize, 124), true},
        {"biSize 2^32-1", fixture::withU32(good, fixture::at::biSize, 0xFFFFFFFFu), true},
        // Only plain rows: RLE8, RLE4, bit fields, JPEG, PNG, alpha bit fields.
        {"compression 1", fixture::withU32(good, fixture::at::biCompression, 1), false},
        {"compression 2", fixture::withU32(good, fixture::at::biCompression, 2), false},
        {"compression 3", fixture::withU32(good, fixture::at::biCompression, 3), false},
        {"compression 4", fixture::withU32(good, fixture::at::biCompression, 4), false},
        {"compression 5", fixture::withU32(good, fixture::at::biCompression, 5), false},
        {"compression 6", fixture::withU32(good, fixture::at::biCompression, 6), false},
        {"compression 2^24 (0 in its low byte)", fixture::withU32(good, fixture::at::biCompression, 1u << 24),
         false},
        {"width -1", fixture::withU32(good, fixture::at::biWidth, 0xFFFFFFFFu), false},
        {"width INT32_MIN", fixture::withU32(good, fixture::at::biWidth, 0x80000000u), false},
        {"width 0", fixture::withU32(good, fixture::at::biWidth, 0), true},
        {"top-down", fixture::withU32(good, fixture::at::biHeight, static_cast<std::uint32_t>(-2)), true},
    };
    // Through a file and through memory alike: both are byte sources.
    fixture::TempDir dir;
    // Every case rewrites the same file path, replacing the bytes of the case before it.
    for (const HeaderCase& c : cases) {
        const std::string path = dir.file("source.bmp");
        fixture::writeFile(path, c.bytes);
        tovrin::FileSource file(path.c_str());
        tovrin::MemorySource memory(c.bytes.data(), c.bytes.size());
        // A file source and a memory source over the same bytes must give the same verdict and the
        // same failure.
        for (tovrin::ByteSource* source : std::initializer_list<tovrin::ByteSource*>{&file, &memory}) {
            const char* from = source == &file ? " (file)" : " (memory)";
            // On acceptance, the source must be exhausted. On refusal, the failure must be
            // badFormat and the table must mark the case as refused.
            try {
                tovrin::readHeaderBlock(*source);
                EXPECT_TRUE(c.accepted) << c.name << from;
                // All 58 bytes were read: there is no 59th.
                std::uint8_t past;
                EXPECT_THROW(source->read(&past, 1), tovrin::Failure) << c.name << from;
            } catch (tovrin::Failure failure) {
                EXPECT_FALSE(c.accepted) << c.name << from;
                EXPECT_EQ(failure, tovrin::Failure::badFormat) << c.name << from;
            }
        }
    }
}

// The fixture writes a distinct value into each field, so a wrong byte order or offset shows up as
// a mismatch. bfOffBits has its top bit set and biHeight is negative, which together test both
// unsigned and signed 32-bit decoding.
TEST(ReadHeaderBlock, DecodesEveryFieldLittleEndian) {
    Bytes bytes = fixture::headerOnly(7, -123456, 24, 0x89ABCDEF);
    // biSizeImage is patched after the header is built, so it is checked as a value written at its
    // fixture offset.
    fixture::putU32(bytes, fixture::at::biSizeImage, 0x01020304);
    tovrin::MemorySource source(bytes.data(), bytes.size());
    const tovrin::HeaderBlock header = tovrin::readHeaderBlock(source);
    EXPECT_EQ(header.bfType, 0x4D42);
    EXPECT_EQ(header.bfReserved1, 0x1234);
    EXPECT_EQ(header.bfReserved2, 0x5678);
    EXPECT_EQ(header.bfOffBits, 0x89ABCDEFu);
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, 7);
    EXPECT_EQ(header.biHeight, -123456);
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(header.biSizeImage, 0x01020304u);
    EXPECT_EQ(header.biXPelsPerMeter, 2835);
    EXPECT_EQ(header.biYPelsPerMeter, 3780);
    EXPECT_EQ(header.biClrImportant, 0xC0FFEEu);
    EXPECT_EQ(header.bmiColors[0].rgbBlue, 0x10);
    EXPECT_EQ(header.bmiColors[0].rgbGreen, 0x20);
    EXPECT_EQ(header.bmiColors[0].rgbRed, 0x30);
    EXPECT_EQ(header.bmiColors[0].rgbReserved, 0x40);
}

// A colour in blue, green, red order, with the gray value both conversions must give.
struct Colour {
    std::uint8_t blue, green, red, gray;
};

// Both conversions must agree on each listed colour. For example, pure red is 0.30 * 255 = 76.5,
// plus 0.5 is 77; pure green is 150.45 + 0.5, which truncates to 150.
TEST(Luminance, ReferenceValues) {
    const Colour both[] = {
        {0, 0, 0, 0},       {255, 255, 255, 255}, {0, 0, 255, 77}, {0, 255, 0, 150},
        {255, 0, 0, 28},    {128, 128, 128, 128}, {1, 1, 1, 1},    {254, 254, 254, 254},
        // 0.59 * 5 + 0.11 * 5 + 0.5 is 4 exactly by the written rule; a fused
        // multiply-add lands just below it and truncates to 3.
        {5, 5, 0, 4},
    };
    for (const Colour& c : both) {
        EXPECT_EQ(tovrin::grayFromPixel(c.blue, c.green, c.red), c.gray);
        EXPECT_EQ(tovrin::grayFromPaletteEntry(c.blue, c.green, c.red), c.gray);
    }
    // red 1, green 4, blue 44 sums to exactly 7.5: the two addition orders part there.
    EXPECT_EQ(tovrin::grayFromPixel(44, 4, 1), 8);
    EXPECT_EQ(tovrin::grayFromPaletteEntry(44, 4, 1), 7);
}

// This test runs over all 16777216 colours. Away from exact halves, both functions must equal the
// integer half-up rounding. At halves, each may give that value or one less, and how often they
// part is fixed.
TEST(Luminance, EveryColourAgreesWithTheExactSumExceptAtHalves) {
    long halves = 0;
    long differing = 0;
    long higherAsPixel = 0;
    long higherAsEntry = 0;
    long wrong = 0;
    for (int red = 0; red < 256; ++red) {
        for (int green = 0; green < 256; ++green) {
            for (int blue = 0; blue < 256; ++blue) {
                const auto b = static_cast<std::uint8_t>(blue);
                const auto g = static_cast<std::uint8_t>(green);
                const auto r = static_cast<std::uint8_t>(red);
                const int asPixel = tovrin::grayFromPixel(b, g, r);
                const int asEntry = tovrin::grayFromPaletteEntry(b, g, r);
                // The exact sum in hundredths: 0.59 g + 0.30 r + 0.11 b.
                const int hundredths = 59 * green + 30 * red + 11 * blue;
                // Half-up rounding in integers: for example, 750 hundredths becomes 800 / 100 = 8.
                const int rounded = (hundredths + 50) / 100;
                // Only at an exact .50 may the floating-point results fall either side.
                if (hundredths % 100 == 50) {
                    ++halves;
                    // Only the last rounding step can go either way at a half.
                    if ((asPixel != rounded && asPixel != rounded - 1) ||
                        (asEntry != rounded && asEntry != rounded - 1)) {
                        ++wrong;
                    }
                    // These counters are updated only at halves, since away from them both
                    // functions are already required to match `rounded`.
                    differing += asPixel != asEntry;
                    higherAsPixel += asPixel > asEntry;
                    higherAsEntry += asEntry > asPixel;
                } else if (asPixel != rounded || asEntry != rounded) {
                    ++wrong;
                }
            }
        }
    }
    // differing must equal higherAsPixel plus higherAsEntry: 6696 + 19866 = 26562. So whenever the
    // two disagree, one is exactly the other's neighbour, with none left over.
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(halves, 167836);
    EXPECT_EQ(differing, 26562);
    EXPECT_EQ(higherAsPixel, 6696);
    EXPECT_EQ(higherAsEntry, 19866);
}

}  // namespace
