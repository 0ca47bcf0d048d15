/*
 * Runs the conversions on options.jobs worker threads fed by the walk. The walk's thread calls
 * submit, reportFailure and reportSkipped, and each call takes the next order number, so failure
 * lines kept in lines_ can be printed in walk order once nothing numbered before them is still
 * queued or in a worker's hands. Every wait is timed and looks at the signal flag each time it
 * wakes, since a signal handler cannot notify a condition variable. finish must follow the walk:
 * it closes the queue, joins the workers, then stops the progress and counting threads and prints
 * the lines still waiting.
 */
#include "scheduler.h"

#include "files.h"
#include "interrupt.h"

#include <algorithm>
#include <cinttypes>
#include <exception>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace batch {

namespace {

using namespace std::chrono_literals;

// Waits wake up this often to look for a signal: a handler cannot notify.
constexpr auto pollInterval = 50ms;

// Every caller holds mutex_, so a failure line and the progress line never interleave on standard
// error.
void writeAll(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Rounds to whole seconds: 89.6 becomes 90, shown as "1:30".
std::string minutesAndSeconds(double seconds) {
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

}  // namespace

// Bytes from 0x80 up are kept, so UTF-8 names stay readable; addLine appends the newline after
// escaping so that it survives.
std::string escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x20 || code == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", code);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

bool errorIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

Scheduler::Scheduler(const Options& options, bool withProgress)
    : options_(options), progress_(withProgress), capacity_(4 * std::size_t{options.jobs} + 16), mode_(creationMode()) {
    current_.assign(options.jobs, idle);
    for (std::size_t slot = 0; slot < options.jobs; ++slot) {
        workers_.emplace_back([this, slot] { work(slot); });
    }
    if (progress_) {
        countingThread_ = std::thread([this] {
            Walker counter(
                options_, [this] {
                    counted_.fetch_add(1, std::memory_order_relaxed);
                    // The counting walk stops once a signal arrives or finish has set
                    // stopCounting_, even before it has counted everything.
                    return interrupt::requested() == 0 && !stopCounting_.load(std::memory_order_relaxed);
                });
            for (const std::string& path : options_.paths) {
                if (!counter.walkArgument(path)) return;
            }
            countFinished_.store(true, std::memory_order_relaxed);
        });
        progressThread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!finished_) {
                // Redraws at most every 250 ms; finish notifies progressWake_ so the thread ends
                // without waiting out the interval.
                progressWake_.wait_for(lock, 250ms);
                if (!finished_ && interrupt::requested() == 0) showProgress();
            }
        });
    }
}

Scheduler::~Scheduler() {
    // finish empties workers_, so the destructor calls it only when the owner never did.
    if (!workers_.empty()) finish();
}

bool Scheduler::submit(Source job) {
    std::unique_lock lock(mutex_);
    while (queue_.size() >= capacity_ && interrupt::requested() == 0) {
        walkerWaits_ = true;
        roomReady_.wait_for(lock, pollInterval);
        walkerWaits_ = false;
    }
    if (interrupt::requested() != 0) return false;
    // Sources, walk failures and skips all draw on nextOrder_, so every line keeps its place in
    // the order the walk found things.
    queue_.push_back({std::move(job), nextOrder_++});
    ++totals_.found;
    // Waking a thread is a system call: only for a worker that sleeps.
    if (idleWorkers_ > 0) workReady_.notify_one();
    return true;
}

void Scheduler::reportFailure(const std::filesystem::path& path, const std::string& message) {
    std::lock_guard lock(mutex_);
    const std::uint64_t order = nextOrder_++;
    ++totals_.found;
    ++totals_.failed;
    addLine(order, path, message);
    printReadyLines();
}

void Scheduler::reportSkipped() {
    std::lock_guard lock(mutex_);
    ++nextOrder_;
    ++totals_.found;
    ++totals_.skipped;
}

void Scheduler::addLine(std::uint64_t order, const std::filesystem::path& path, const std::string& message) {
    lines_.emplace(order, escaped(printable(path) + ": " + message) + "\n");
}

void Scheduler::work(std::size_t slot) {
    Converter converter(options_, mode_);
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            while (queue_.empty() && !closed_ && interrupt::requested() == 0) {
                ++idleWorkers_;
                workReady_.wait_for(lock, pollInterval);
                --idleWorkers_;
            }
            // Without a signal a worker leaves only once the walk is closed and the queue is
            // empty; after one it leaves with jobs still queued, which finish counts as not
            // reached.
            if (queue_.empty() || interrupt::requested() != 0) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            // Set before unlocking, so printReadyLines holds back any later line until this job is
            // recorded.
            current_[slot] = job.order;
            // The walker sleeps on a full queue until half of it is free.
            if (walkerWaits_ && queue_.size() <= capacity_ / 2) roomReady_.notify_one();
        }
        // Converting outside the lock is what lets the workers run in parallel.
        const Outcome outcome = converter.convert(job.source);
        std::lock_guard lock(mutex_);
        current_[slot] = idle;
        record(job.order, outcome, job.source.source);
    }
}

void Scheduler::record(std::uint64_t order, const Outcome& outcome, const std::filesystem::path& source) {
    switch (outcome.kind) {
    case Outcome::Kind::converted: ++totals_.converted; break;
    case Outcome::Kind::skipped: ++totals_.skipped; break;
    // An abandoned file counts nowhere here, so finish reports it as not reached.
    case Outcome::Kind::abandoned: break;
    case Outcome::Kind::failed:
        ++totals_.failed;
        addLine(order, source, outcome.message);
        break;
    }
    printReadyLines();
}

void Scheduler::printReadyLines() {
    // A line is printed once every file found before it is done; only the
    // failures wait, so what waits is a handful of lines, not the tree.
    std::uint64_t firstOpen = queue_.empty() ? nextOrder_ : queue_.front().order;
    for (const std::uint64_t order : current_) firstOpen = std::min(firstOpen, order);
    while (!lines_.empty() && lines_.begin()->first < firstOpen) {
        clearProgress();
        writeAll(lines_.begin()->second);
        lines_.erase(lines_.begin());
    }
}

void Scheduler::showProgress() {
    const std::uint64_t done = totals_.converted + totals_.skipped + totals_.failed;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    char text[160];
    const bool known = closed_ || countFinished_.load(std::memory_order_relaxed);
    // The larger count: the counting walk runs ahead, but folders that fail
    // are counted by the real walk only.
    const std::uint64_t total = closed_ ? totals_.found : std::max(totals_.found, counted_.load());
    if (known) {
        // Taking min(total, done) keeps the subtraction from wrapping: 300 of 1000 done after 60 s
        // gives 5 files/s and 140 s left, shown as "2:20".
        const double left = rate > 0 ? static_cast<double>(total - std::min(total, done)) / rate : 0;
        std::snprintf(text, sizeof text, "\r%" PRIu64 "/%" PRIu64 " files, %.0f files/s, %s left\033[K", done, total,
                      rate, minutesAndSeconds(left).c_str());
    } else {
        // Still counting: the total is not known yet.
        std::snprintf(text, sizeof text, "\r%" PRIu64 "/%" PRIu64 "+ files, %.0f files/s\033[K", done, total, rate);
    }
    writeAll(text);
    progressShown_ = true;
}

void Scheduler::clearProgress() {
    if (progressShown_) {
        writeAll("\r\033[K");
        progressShown_ = false;
    }
}

Totals Scheduler::finish() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        workReady_.notify_all();
    }
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        progressWake_.notify_all();
    }
    stopCounting_.store(true, std::memory_order_relaxed);
    if (progressThread_.joinable()) progressThread_.join();
    if (countingThread_.joinable()) countingThread_.join();
    std::lock_guard lock(mutex_);
    // Files never started after a signal hold back no line.
    queue_.clear();
    // This counts abandoned files and the queued jobs dropped after a signal.
    totals_.notReached = totals_.found - totals_.converted - totals_.skipped - totals_.failed;
    // With the queue empty and every slot idle, firstOpen is nextOrder_, so every waiting line is
    // printed.
    printReadyLines();
    clearProgress();
    return totals_;
}

}  // namespace batch
