#pragma once

// The conversion between open streams, for tovrin-batch, which opens its
// sources and creates its results itself (through open folders and the one
// atomic writer) and so cannot hand the library names. Internal: the same
// checks, conversions and writers as tovrin_convert_file, read in pieces as
// the tool reads, so a large source is never held whole.

#include <tovrin/tovrin.h>

#include <cstdio>
#include <functional>

namespace tovrin {

// Converts, as `flags` ask (TOVRIN_*), the bitmap read from `source` (open at its start; closed by this
// call) and writes the result to the stream that `create` gives once the
// source has passed its checks; a null stream fails the conversion with
// TOVRIN_CANNOT_CREATE. That stream is flushed, not closed: its owner puts
// the result in place.
tovrin_status convertStream(std::FILE* source, unsigned flags, const std::function<std::FILE*()>& create) noexcept;

}  // namespace tovrin
