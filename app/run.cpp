#include "app/run.h"

#include <tovrin/tovrin.h>

#include <cstring>

namespace tovrin {

namespace {

// What any argument count but two or three gets.
constexpr const char* usage = "usage: tovrin.exe \"image1.bmp\" \"image2.bmp\" [/r]";

}  // namespace

int run(std::span<const char* const> arguments, std::FILE* messages) {
    if (arguments.size() != 3 && arguments.size() != 4) {
        std::fprintf(messages, "%s\n", usage);
        return -1;
    }
    // Only an exact "/r" selects the expansion; /R, -r and the like are ignored.
    const bool expand = arguments.size() == 4 && std::strcmp(arguments[3], "/r") == 0;
    const tovrin_status status = tovrin_convert_file(arguments[1], arguments[2], expand ? TOVRIN_EXPAND_PALETTE : 0);
    // Standard output carries the tool's own message alone.
    if (const char* note = tovrin_kernel_note()) {
        std::fprintf(stderr, "tovrin: %s\n", note);
    }
    if (status != TOVRIN_OK) {
        std::fprintf(messages, "%s\n", tovrin_status_message(status));
        return -1;
    }
    return 0;
}

}  // namespace tovrin
