#pragma once

// For a program's handlers of the signals that end it; the library installs
// none of its own.

#include "bitmap/replacement_file.h"

namespace tovrin {

// Removes the hidden file of a same-file conversion still being written, if
// any, so that the folder is left as it was. Async-signal-safe.
inline void removeUnfinishedResult() noexcept { removePendingReplacement(); }

}  // namespace tovrin
