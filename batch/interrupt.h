#pragma once

// SIGINT and SIGTERM: the first asks the run to stop (no new file is started,
// the files in progress are finished and their temporary files removed); a
// second one removes the temporary files still listed and ends the process
// at once.

#include <cstddef>

namespace batch::interrupt {

void install();

// The signal that asked the run to stop, or 0.
int requested();

// Temporary files in progress, one slot per worker, kept where a signal
// handler can reach them without taking a lock.
void track(std::size_t slot, const char* path);
void untrack(std::size_t slot);
constexpr std::size_t slotCount = 1024;

}  // namespace batch::interrupt
