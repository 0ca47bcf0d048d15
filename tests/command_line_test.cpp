// The command line: two names and an optional third argument, which selects
// /r only when it is exactly "/r".

#include "support/tool_test.h"

#include <filesystem>

namespace {

using namespace fixture;
namespace fs = std::filesystem;

class CommandLine : public ToolTest {};

TEST_F(CommandLine, WrongArgumentCountsDrawTheUsageLineAndTouchNothing) {
    const std::string source = put("in.bmp", bitmap24(1, 1, {{255, 255, 255}}));
    const std::string destination = path("out.bmp");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {source},
        {source, destination, "/r", "/r"},
        {source, destination, "x", "y", "z"},
    };
    for (const auto& arguments : cases) {
        const RunResult result = runTool(arguments);
        expectFailure(result, text::usage);
        EXPECT_FALSE(fs::exists(destination)) << arguments.size() << " arguments";
    }
}

// Any other third argument runs the default conversion: a 24-bit source, which
// /r refuses, converts; a compact gray one stays compact instead of expanding.
TEST_F(CommandLine, ASwitchOtherThanExactlySlashRIsIgnored) {
    const Bytes colour = bitmap24(3, 2, randomPixels(6, 1));
    const Bytes gray = bitmap8(300, 4, {{0, 0, 0}}, std::vector<std::uint8_t>(1200, 0));
    struct Case {
        const char* name;
        Bytes source;
        Bytes expected;
    };
    const Case cases[] = {
        {"24-bit", colour, expectedFromColour(colour)},
        {"compact gray", gray, expectedFromPalette(gray)},
    };
    for (const Case& c : cases) {
        for (const char* flag : {"/R", "-r", "r", "/r ", "//r", ""}) {
            EXPECT_EQ(convertedByTool(c.source, {flag}), c.expected) << c.name << ", switch '" << flag << "'";
        }
    }
}

}  // namespace
