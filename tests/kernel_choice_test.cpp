// TOVRIN_KERNEL as a user sets it: whatever it names, the tool writes the
// same bytes; a name this build lacks, or a variant this processor cannot
// run, costs one line on standard error and the normal choice runs.

#include "gray/gray_kernels.h"
#include "support/tool_test.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace fixture;

// Sets TOVRIN_KERNEL for the runs started while it lives (the tool, and an
// emulator running it, inherit the test's environment), then puts back what
// the suite was started with.
class KernelVariable {
public:
    explicit KernelVariable(const std::string& value) {
#ifdef _MSC_VER
#pragma warning(suppress : 4996)  // getenv: read once, before any run starts
#endif
        if (const char* before = std::getenv(name)) {
            before_ = before;
        }
        set(value.c_str());
    }
    ~KernelVariable() { set(before_ ? before_->c_str() : nullptr); }
    KernelVariable(const KernelVariable&) = delete;
    KernelVariable& operator=(const KernelVariable&) = delete;

private:
    static void set(const char* value) {
#ifdef _WIN32
        _putenv_s(name, value != nullptr ? value : "");  // "" removes it
#else
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
#endif
    }

    static constexpr const char* name = "TOVRIN_KERNEL";
    std::optional<std::string> before_;
};

const tovrin::KernelVariant* variantNamed(const std::string& name) {
    for (const tovrin::KernelVariant& variant : tovrin::kernelVariants()) {
        if (name == variant.name) {
            return &variant;
        }
    }
    return nullptr;
}

std::string widestSupported() {
    for (const tovrin::KernelVariant& variant : tovrin::kernelVariants()) {
        if (variant.supported()) {
            return variant.name;
        }
    }
    return "portable";
}

// What standard error must hold when TOVRIN_KERNEL is `value`: nothing when
// the variant is used (or the variable is empty), else one line naming the
// reason and the variant taken instead.
void expectNotice(const std::string& err, const std::string& value) {
    const tovrin::KernelVariant* named = variantNamed(value);
    if (value.empty() || (named != nullptr && named->supported())) {
        EXPECT_EQ(err, "") << "TOVRIN_KERNEL=" << value;
        return;
    }
    const std::string reason = named != nullptr ? "this processor cannot run it" : "no such kernel here";
    EXPECT_EQ(err.rfind("tovrin: TOVRIN_KERNEL=", 0), 0u) << err;
    EXPECT_NE(err.find(reason), std::string::npos) << err;
    EXPECT_NE(err.find("; using " + widestSupported()), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
    EXPECT_EQ(err.back(), '\n') << err;
}

class KernelChoice : public ToolTest {};

// Every name a build can have, whatever this one holds, and names no build has:
// a different case, a stray space, a line break that must not split the notice.
const std::vector<std::string> values = {
    "",       "portable", "ssse3",  "avx2",  "avx512vbmi",    "neon",
    "AVX2",   "portable ", "fastest", "a\nb", std::string(300, 'x'),
};

TEST_F(KernelChoice, AnyValueGivesTheSameBytesAndAtMostOneLineOnStandardError) {
    // Odd widths past a whole block, random colours (about one in a hundred a
    // half), so that each variant's blocks, tails and exact path all run.
    const int width = 203;
    const int height = 5;
    const Bytes colour = bitmap24(width, height, randomPixels(std::size_t{width} * height, 17));
    std::vector<Quad> palette;
    std::vector<std::uint8_t> indices;
    for (const Bgr& pixel : randomPixels(256, 18)) {
        palette.push_back({pixel.blue, pixel.green, pixel.red});
    }
    for (int i = 0; i < width * height; ++i) {
        indices.push_back(static_cast<std::uint8_t>(i * 37 + i / 7));
    }
    const Bytes indexed = bitmap8(width, height, palette, indices);
    const std::string colourSource = put("colour.bmp", colour);
    const std::string indexedSource = put("indexed.bmp", indexed);
    const std::string destination = path("out.bmp");

    for (const std::string& value : values) {
        const KernelVariable variable(value);
        for (const auto& [source, expected] : {std::pair{colourSource, expectedFromColour(colour)},
                                               std::pair{indexedSource, expectedFromPalette(indexed)}}) {
            const RunResult result = runTool({source, destination});
            EXPECT_EQ(result.out, "") << "TOVRIN_KERNEL=" << value;
            EXPECT_EQ(result.status, 0) << "TOVRIN_KERNEL=" << value;
            expectNotice(result.err, value);
            EXPECT_EQ(readFile(destination), expected) << "TOVRIN_KERNEL=" << value << ", " << source;
        }
    }
}

TEST_F(KernelChoice, ARunThatConvertsNothingSaysNothingOfTheVariable) {
    const KernelVariable variable("no-such-variant");
    // The usage line alone on standard output, and no notice: no loop ran.
    expectFailure(runTool({}), text::usage);
    // The expansion copies pixel bytes and uses no conversion loop either.
    const std::string source = put("gray.bmp", bitmap8(3, 2, grayRamp(), {1, 2, 3, 4, 5, 6}));
    expectSuccess(runTool({source, path("out.bmp"), "/r"}));
}

}  // namespace
