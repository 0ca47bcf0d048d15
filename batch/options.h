#pragma once

// The command line of tovrin-batch, GNU style: what the user asked for, or
// why the arguments cannot be used.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace batch {

struct Options {
    std::vector<std::string> paths;       // files and folders, in the order given
    std::optional<std::string> outputDir;  // -o: mirror the tree below it
    std::string suffix = "-gray";          // -s: NAME + suffix + ".bmp" (default: -view with --view)
    bool inPlace = false;                  // --in-place: replace each source
    bool expand = false;                   // -e: the /r conversion, for sources already gray
    bool view = false;                     // --view: the viewable form
    bool anyBmp = false;                   // --any-bmp: every kind of bitmap
    unsigned jobs = 0;                     // -j: 0 until defaulted to the processors
    bool force = false;                    // -f: convert even where the result is newer
    bool followLinks = false;              // -L: walk into symbolic links to folders
    std::optional<std::uint32_t> maxDepth;  // --max-depth
    bool quiet = false;                    // -q: no summary
};

// The library's flags (TOVRIN_*) for the conversion the options ask for.
unsigned conversionFlags(const Options& options);

// What the command line comes to: a run, a text to print and leave, or a usage error.
struct Parsed {
    enum class Action { run, help, version, usageError } action = Action::run;
    Options options;
    std::string error;  // for usageError: the first line, without the program name
};

Parsed parseArguments(const std::vector<std::string>& arguments);

// The texts of --help and --version, and the two-line hint after a usage error.
std::string helpText();
std::string versionText();
std::string usageHint();

}  // namespace batch
