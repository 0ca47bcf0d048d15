// The header forms everyday writers produce: top-down rows (a negative
// height) and information headers larger than 40 bytes (OS/2 2.x, V4, V5).
// Each must convert to exactly the file its plain bottom-up, 40-byte-header
// counterpart gives, save the height's sign, on every path.

#include "support/tool_test.h"

namespace {

using namespace fixture;

class HeaderForms : public ToolTest {
protected:
    // Runs the tool on `source` and returns the destination's bytes.
    Bytes convert(const Bytes& source, bool expand) const {
        return convertedByTool(source, expand ? std::vector<std::string>{"/r"} : std::vector<std::string>{});
    }
};

struct Source {
    std::string name;
    Bytes bytes;  // bottom-up, 40-byte information header
    bool expand;
};

// Small odd shapes, and large ones whose rows arrive in many pieces (rows
// longer than a piece, too) and go through the run-time chosen loops.
std::vector<Source> sources() {
    std::vector<Source> list;
    const std::pair<int, int> shapes24[] = {{1, 1}, {3, 2}, {5, 3}, {4, 4}, {1001, 700}, {2, 300000}, {200001, 6}};
    for (const auto& [width, height] : shapes24) {
        const auto count = static_cast<std::size_t>(width) * height;
        list.push_back({"24-bit " + std::to_string(width) + " x " + std::to_string(height),
                        bitmap24(width, height, randomPixels(count, static_cast<std::uint32_t>(width)), 0x3C), false});
    }
    const std::pair<int, int> shapes8[] = {{3, 2}, {5, 3}, {3001, 700}};
    for (const auto& [width, height] : shapes8) {
        const auto count = static_cast<std::size_t>(width) * height;
        const std::string size = std::to_string(width) + " x " + std::to_string(height);
        const Bytes palette = bitmap8(width, height, randomPalette(7), randomIndices(count, 8), 0x6D);
        list.push_back({"8-bit " + size, palette, false});
        list.push_back({"8-bit " + size + ", /r", palette, true});
    }
    return list;
}

TEST_F(HeaderForms, TopDownRowsConvertLikeTheSameRowsBottomUp) {
    for (const Source& s : sources()) {
        SCOPED_TRACE(s.name);
        const Bytes bottomUp = convert(s.bytes, s.expand);
        const Bytes result = convert(topDown(s.bytes), s.expand);
        // The rows keep their order, and the height its sign: the image stays upright.
        EXPECT_EQ(result, topDown(bottomUp));
        EXPECT_LT(static_cast<std::int32_t>(getU32(result, at::biHeight)), 0);
    }
}

TEST_F(HeaderForms, LargerInformationHeadersConvertLikeTheFortyByteOne) {
    // OS/2 2.x, V2, V3, V4 and V5 headers, and one of an odd size.
    const std::uint32_t sizes[] = {52, 56, 64, 108, 124, 125};
    for (const Source& s : sources()) {
        // One shape with padding per path is enough here: the large shapes
        // gain nothing, and each run is a process start (slow under emulators).
        if (s.name.find("5 x 3") == std::string::npos) {
            continue;
        }
        const Bytes plain = convert(s.bytes, s.expand);
        EXPECT_EQ(getU32(plain, at::biSize), 40u);
        for (const std::uint32_t size : sizes) {
            SCOPED_TRACE(s.name + ", biSize " + std::to_string(size));
            EXPECT_EQ(convert(withHeaderSize(s.bytes, size), s.expand), plain);
            EXPECT_EQ(convert(topDown(withHeaderSize(s.bytes, size)), s.expand), topDown(plain));
        }
    }
}

TEST_F(HeaderForms, ThePaletteIsReadFromJustAfterTheInformationHeader) {
    // Every index i shows palette entry i; behind a 124-byte header, bytes 54
    // on are header fields, which must not count as entries.
    std::vector<std::uint8_t> indices(256);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        indices[i] = static_cast<std::uint8_t>(i);
    }
    const std::vector<Quad> palette = randomPalette(9);
    const Bytes source = withHeaderSize(bitmap8(16, 16, palette, indices), 124, 0xFF);
    const Bytes out = convert(source, false);
    ASSERT_EQ(out.size(), 58u + 256u);
    EXPECT_EQ(getU32(out, at::biSize), 40u);
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(out[58 + i], paletteGray(palette[i].blue, palette[i].green, palette[i].red)) << "index " << i;
    }
    // /r keeps the first entry as the source has it, header bytes excepted.
    const Bytes expanded = convert(source, true);
    ASSERT_EQ(expanded.size(), 1078u + 256u);
    EXPECT_EQ(Bytes(expanded.begin() + 54, expanded.begin() + 58),
              (Bytes{palette[0].blue, palette[0].green, palette[0].red, palette[0].reserved}));
    EXPECT_EQ(getU32(expanded, at::biSize), 40u);
}

}  // namespace
