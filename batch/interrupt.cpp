#include "interrupt.h"

#include <atomic>
#include <csignal>
#include <cstring>

#if defined(__unix__) || defined(__APPLE__)
#define TOVRIN_BATCH_POSIX 1
#include <unistd.h>
#endif

namespace batch::interrupt {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

// The paths are written before `ready` is set and read only after it, so the
// handler never sees half a path.
struct Slot {
    std::atomic<int> ready{0};
    char path[4096] = {};
};

// Constant-initialised, so the pages of slots never used are never touched:
// clearing 4 MiB at start-up would cost a thousand page faults per run.
constinit Slot slots[slotCount];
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
    // The second signal: nothing more is waited for. unlink and _exit are
    // async-signal-safe.
    for (Slot& slot : slots) {
        if (slot.ready.load(std::memory_order_acquire) != 0) {
            unlink(slot.path);
        }
    }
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

void track(std::size_t slot, const char* path) {
    if (slot >= slotCount || std::strlen(path) >= sizeof(slots[0].path)) return;
    std::strcpy(slots[slot].path, path);
    slots[slot].ready.store(1, std::memory_order_release);
}

void untrack(std::size_t slot) {
    if (slot >= slotCount) return;
    slots[slot].ready.store(0, std::memory_order_release);
}

}  // namespace batch::interrupt
