#pragma once

// One source to one result, never a partial result under the real name: the
// library writes into a temporary file in the destination's folder, which is
// renamed over the destination only once complete.

#include "options.h"
#include "walk.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace batch {

struct Outcome {
    enum class Kind { converted, skipped, failed, abandoned } kind;  // abandoned: stopped by a signal
    const char* message = "";  // for failed: the tool's message line
};

// A worker's converter; `slot` is its place in the interrupt's list of temporary files.
class Converter {
public:
    Converter(const Options& options, std::size_t slot);
    Outcome convert(const Source& job);

private:
    bool upToDate(const Source& job) const;
    void makeFolder(const std::filesystem::path& folder);

    const Options& options_;
    std::size_t slot_;
    unsigned long long made_ = 0;  // temporary files made so far, for their names
    std::filesystem::path lastFolder_;  // the last destination folder known to exist
};

}  // namespace batch
