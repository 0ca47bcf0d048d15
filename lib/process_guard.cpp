#include "lib/process_guard.h"

#if defined(__unix__) || defined(__APPLE__)

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace tovrin {

bool reopenStandardDescriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor is the closed one.
        if (open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY) != descriptor) {
            return false;
        }
    }
    return true;
}

void ignoreWriteSignals() {
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace tovrin

#else

namespace tovrin {

// Windows has neither signal, and its standard handles cannot be taken by a
// file the way a descriptor number can.
bool reopenStandardDescriptors() { return true; }
void ignoreWriteSignals() {}

}  // namespace tovrin

#endif
