#pragma once

// What makes a process safe to write files from, for tovrin and tovrin-batch
// alike, before anything is opened.

namespace tovrin {

// Opens standard descriptors 0-2 that were closed on /dev/null: a result
// must never take their place and get message lines written into it. False
// when that cannot be done, and the run must not go on.
bool reopenStandardDescriptors();

// A file-size limit, or a reader of the output that has gone, makes a write
// fail instead of killing the process.
void ignoreWriteSignals();

}  // namespace tovrin
