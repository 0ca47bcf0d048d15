#pragma once

// SIGINT and SIGTERM: the first asks the run to stop (no new file is started,
// the files in progress are finished and their temporary files removed, the
// rest only counted); a second one removes the temporary files still being
// written (lib/atomic_file.h keeps them where a handler can reach them) and
// ends the process at once.

namespace batch::interrupt {

void install();

// The signal that asked the run to stop, or 0.
int requested();

}  // namespace batch::interrupt
