#include "app/process.h"

#include "lib/process_guard.h"

#if defined(__unix__) || defined(__APPLE__)

#include "lib/atomic_file.h"

#include <signal.h>

namespace tovrin {

namespace {

const int endingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler is reset to the default action on entry (SA_RESETHAND), so the
// signal raised again ends the program as if it had never been caught, and
// the parent sees which signal it was.
void endBySignal(int signal) {
    removeUnfinishedFiles();
    raise(signal);
}

void catchEnding(int signal) {
    struct sigaction current {};
    // A signal the caller has the program ignore (as a shell does for a
    // background job) stays ignored.
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = endBySignal;
    sigemptyset(&action.sa_mask);
    for (const int other : endingSignals) {
        sigaddset(&action.sa_mask, other);
    }
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
}

}  // namespace

bool prepareProcess() {
    if (!reopenStandardDescriptors()) {
        return false;
    }
    ignoreWriteSignals();
    for (const int ending : endingSignals) {
        catchEnding(ending);
    }
    return true;
}

}  // namespace tovrin

#else

namespace tovrin {

// Windows has none of these signals, and its standard handles cannot be taken
// by a file the way a descriptor number can.
bool prepareProcess() { return true; }

}  // namespace tovrin

#endif
