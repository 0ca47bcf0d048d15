#pragma once

namespace tovrin {

// Makes the process safe to write files from, before anything is opened:
// standard descriptors 0-2 that were closed are opened on /dev/null (else the
// destination could take descriptor 1 and get the message line written into
// it); a file-size limit or a closed reader is a failed write rather than a
// killing signal; SIGINT, SIGTERM and SIGHUP remove an unfinished same-file
// result, then end the program as they would have. False when the
// descriptors cannot be made safe: the run must not go on.
bool prepareProcess();

}  // namespace tovrin
