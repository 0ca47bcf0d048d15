#include "scheduler.h"

#include "interrupt.h"

#include <algorithm>
#include <cinttypes>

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

void writeAll(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string minutesAndSeconds(double seconds) {
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

}  // namespace

bool errorIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

Scheduler::Scheduler(const Options& options, bool withProgress)
    : options_(options), progress_(withProgress), capacity_(4 * std::size_t{options.jobs} + 16) {
    current_.assign(options.jobs, idle);
    for (std::size_t slot = 0; slot < options.jobs; ++slot) {
        workers_.emplace_back([this, slot] { work(slot); });
    }
    if (progress_) {
        progressThread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!finished_) {
                progressWake_.wait_for(lock, 250ms);
                if (!finished_ && interrupt::requested() == 0) showProgress();
            }
        });
    }
}

Scheduler::~Scheduler() {
    if (!workers_.empty()) finish();
}

bool Scheduler::submit(Source job) {
    std::unique_lock lock(mutex_);
    while (queue_.size() >= capacity_ && interrupt::requested() == 0) {
        roomReady_.wait_for(lock, pollInterval);
    }
    if (interrupt::requested() != 0) return false;
    queue_.push_back({std::move(job), nextOrder_++});
    ++totals_.found;
    workReady_.notify_one();
    return true;
}

void Scheduler::reportFailure(const std::filesystem::path& path, const char* message) {
    std::lock_guard lock(mutex_);
    const std::uint64_t order = nextOrder_++;
    ++totals_.found;
    ++totals_.failed;
    lines_.emplace(order, path.string() + ": " + message + "\n");
    printReadyLines();
}

void Scheduler::work(std::size_t slot) {
    Converter converter(options_, slot);
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            while (queue_.empty() && !closed_ && interrupt::requested() == 0) {
                workReady_.wait_for(lock, pollInterval);
            }
            if (queue_.empty() || interrupt::requested() != 0) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            current_[slot] = job.order;
            roomReady_.notify_one();
        }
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
    case Outcome::Kind::abandoned: break;
    case Outcome::Kind::failed:
        ++totals_.failed;
        lines_.emplace(order, source.string() + ": " + outcome.message + "\n");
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
    if (closed_) {
        const double left = rate > 0 ? static_cast<double>(totals_.found - done) / rate : 0;
        std::snprintf(text, sizeof text, "\r%" PRIu64 "/%" PRIu64 " files, %.0f files/s, %s left\033[K", done,
                      totals_.found, rate, minutesAndSeconds(left).c_str());
    } else {
        // The walk is still finding files: the total is not known yet.
        std::snprintf(text, sizeof text, "\r%" PRIu64 "/%" PRIu64 "+ files, %.0f files/s\033[K", done,
                      totals_.found, rate);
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
    if (progressThread_.joinable()) progressThread_.join();
    std::lock_guard lock(mutex_);
    // Files never started after a signal hold back no line.
    queue_.clear();
    printReadyLines();
    clearProgress();
    return totals_;
}

}  // namespace batch
