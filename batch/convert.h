#pragma once

// One source to one result, never a partial result under the real name: the
// source is read through the descriptor its checks were made on, in pieces
// as tovrin reads it, and the result written through the library's one
// atomic writer (lib/atomic_file.h) into the folder the walk opened.

#include "options.h"
#include "walk.h"

#include <cstdint>
#include <string>

namespace batch {

struct Outcome {
    enum class Kind { converted, skipped, failed, abandoned } kind;  // abandoned: stopped by a signal
    std::string message{};  // for failed: the tool's message line, and why for a refused source
};

// A worker's converter.
class Converter {
public:
    // `mode`: the permission bits a new file gets (creationMode()).
    Converter(const Options& options, unsigned mode) : options_(options), mode_(mode) {}
    Outcome convert(const Source& job);

private:
    bool upToDate(const Source& job, const OpenFile& source, const std::uint8_t* header, std::size_t size) const;

    const Options& options_;
    const unsigned mode_;
};

}  // namespace batch
