#include "interrupt.h"

#include "lib/atomic_file.h"

#include <atomic>
#include <csignal>

#if defined(__unix__) || defined(__APPLE__)
#define TOVRIN_BATCH_POSIX 1
#include <unistd.h>
#endif

namespace batch::interrupt {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

constinit std::atomic<int> stopSignal{0};

extern "C" void onSignal(int number) {
    int expected = 0;
    if (stopSignal.compare_exchange_strong(expected, number)) {
#ifndef TOVRIN_BATCH_POSIX
        // Windows resets the handler at each signal: keep catching.
        std::signal(number, onSignal);
#endif
        return;
    }
#ifdef TOVRIN_BATCH_POSIX
    // The second signal: nothing more is waited for. Both calls are
    // async-signal-safe.
    tovrin::removeUnfinishedFiles();
    _exit(128 + expected);
#endif
}

}  // namespace

void install() {
#ifdef TOVRIN_BATCH_POSIX
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Reads and writes in progress go on: a file cut short by a signal would
    // be reported as failed.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#else
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
#endif
}

int requested() { return stopSignal.load(std::memory_order_relaxed); }

}  // namespace batch::interrupt
