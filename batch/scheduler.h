#pragma once

// Hands the sources to the workers through a short queue, and reports: one
// line per failure on standard error, in the order the walk found the files
// whatever order they finish in, and a progress line while standard error is
// a terminal. For that line a second walk counts the sources ahead of the
// conversions, since the walk that feeds them waits while the queue is full;
// it reads the folders once more and holds nothing but the count.

#include "convert.h"
#include "options.h"
#include "walk.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace batch {

struct Totals {
    std::uint64_t converted = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    std::uint64_t found = 0;  // sources and unreadable folders handed in
    std::uint64_t notReached = 0;  // after a stop: sources found but neither converted nor skipped
};

class Scheduler {
public:
    Scheduler(const Options& options, bool withProgress);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Queues a source, waiting while the queue is full; false once a signal
    // has asked the run to stop.
    bool submit(Source job);
    // A failure found by the walk itself, reported in its place among the files'.
    void reportFailure(const std::filesystem::path& path, const std::string& message);
    // A source the walk found done already.
    void reportSkipped();
    // No more sources: waits for the workers and prints what is left.
    Totals finish();

private:
    struct Job {
        Source source;
        std::uint64_t order;
    };
    static constexpr std::uint64_t idle = UINT64_MAX;

    void work(std::size_t slot);
    void record(std::uint64_t order, const Outcome& outcome, const std::filesystem::path& source);
    void addLine(std::uint64_t order, const std::filesystem::path& path, const std::string& message);
    void printReadyLines();
    void showProgress();
    void clearProgress();

    const Options& options_;
    const bool progress_;
    const std::size_t capacity_;
    const unsigned mode_;  // of new files: read before the workers start
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

    std::mutex mutex_;  // guards everything below
    std::condition_variable workReady_;
    std::condition_variable roomReady_;
    std::condition_variable progressWake_;
    std::deque<Job> queue_;
    std::vector<std::uint64_t> current_;     // the order number each worker has in hand, or idle
    std::map<std::uint64_t, std::string> lines_;  // failure lines waiting for earlier files
    std::uint64_t nextOrder_ = 0;
    std::size_t idleWorkers_ = 0;  // workers asleep on an empty queue
    bool walkerWaits_ = false;     // the walker asleep on a full one
    bool closed_ = false;    // the walk is over
    bool finished_ = false;  // and so are the workers
    bool progressShown_ = false;
    std::atomic<std::uint64_t> counted_{0};  // sources the counting walk has found so far
    std::atomic<bool> countFinished_{false};
    std::atomic<bool> stopCounting_{false};  // the run is over before the count
    Totals totals_;

    std::vector<std::thread> workers_;
    std::thread progressThread_;
    std::thread countingThread_;
};

// `text` with its control characters escaped (\x0a), so that a name can
// neither break a message line in two nor move the cursor.
std::string escaped(const std::string& text);

// Whether standard error is a terminal, where a progress line belongs.
bool errorIsTerminal();

}  // namespace batch
