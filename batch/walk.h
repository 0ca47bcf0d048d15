#pragma once

// Finds the sources below the paths of the command line, one at a time, so
// that the first conversions start at once and memory stays flat however
// large the tree.

#include "options.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace batch {

// One conversion to do: the source and the name its result gets.
struct Source {
    std::filesystem::path source;
    std::filesystem::path destination;
};

// Whether a file met while walking is a source: a .bmp name (any case) that
// is not an earlier result, i.e. does not end in `suffix` + ".bmp".
bool isSourceName(const std::filesystem::path& name, const std::string& suffix);

// NAME SUFFIX.bmp for the source file name `name` (its last extension dropped).
std::filesystem::path resultName(const std::filesystem::path& name, const std::string& suffix);

class Walker {
public:
    using SourceSink = std::function<bool(Source)>;  // false: stop walking
    using FailureSink = std::function<void(const std::filesystem::path&, const char* message)>;

    Walker(const Options& options, SourceSink onSource, FailureSink onFailure);

    // Hands every source found under `argument` to the source sink: the file
    // itself, whatever its name, or the folder's sources in path order. Each
    // folder's entries are sorted by name before any is handed on, so memory
    // grows with the largest single folder on the current path, not the tree.
    // Returns false when a sink asked to stop.
    bool walkArgument(const std::filesystem::path& argument);

private:
    bool walkFolder(const std::filesystem::path& folder, const std::filesystem::path& relative, std::uint32_t depth);
    bool isOutputFolder(const std::filesystem::path& folder) const;
    Source sourceFor(const std::filesystem::path& file, const std::filesystem::path& relativeFolder) const;

    const Options& options_;
    SourceSink onSource_;
    FailureSink onFailure_;
    std::vector<std::filesystem::path> ancestors_;  // canonical, with -L only: a loop ends the descent
};

}  // namespace batch
