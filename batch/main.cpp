// tovrin-batch: converts whole trees of bitmaps in one process, each file
// exactly as tovrin converts it, through the library's C interface.

#include "interrupt.h"
#include "options.h"
#include "scheduler.h"
#include "walk.h"
#include "lib/process_guard.h"
#include "tovrin/tovrin.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int exitUsage = 2;

int runBatch(batch::Options& options) {
    const auto start = std::chrono::steady_clock::now();
    if (options.jobs == 0) {
        options.jobs = std::max(1u, std::thread::hardware_concurrency());
    }
    if (options.outputDir) {
        // Made now so that a walk of a tree that holds it can recognise it.
        std::error_code ignored;
        std::filesystem::create_directories(*options.outputDir, ignored);
    }
    batch::interrupt::install();

    batch::Scheduler scheduler(options, batch::errorIsTerminal());
    batch::Walker walker(options, {[&](batch::Source job) { return scheduler.submit(std::move(job)); },
                                   [&](const std::filesystem::path& path, const std::string& message) {
                                       scheduler.reportFailure(path, message);
                                   },
                                   [&] { scheduler.reportSkipped(); }});
    for (const std::string& path : options.paths) {
        walker.walkArgument(path);
    }
    const batch::Totals totals = scheduler.finish();
    if (const char* note = tovrin_kernel_note()) {
        std::fprintf(stderr, "tovrin-batch: %s\n", note);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const int signal = batch::interrupt::requested();
    if (totals.found == 0 && signal == 0) {
        std::fputs("tovrin-batch: no bitmap found\n", stderr);
        return exitUsage;
    }
    if (!options.quiet) {
        std::printf("%" PRIu64 " converted, %" PRIu64 " skipped, %" PRIu64 " failed in %.2f s", totals.converted,
                    totals.skipped, totals.failed, seconds);
        if (signal != 0) {
            // The walk went on counting after the stop, converting nothing.
            std::printf(", interrupted: %" PRIu64 " not reached", totals.notReached + walker.notReached());
        }
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    if (signal != 0) return 128 + signal;
    return totals.failed > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before anything is opened: no result may take a closed standard
    // descriptor's place, and a file-size limit or a closed reader of the
    // messages fails a write instead of ending the run.
    if (!tovrin::reopenStandardDescriptors()) {
        return exitUsage;
    }
    tovrin::ignoreWriteSignals();
    batch::Parsed parsed = batch::parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    switch (parsed.action) {
    case batch::Parsed::Action::help: std::fputs(batch::helpText().c_str(), stdout); return 0;
    case batch::Parsed::Action::version: std::fputs(batch::versionText().c_str(), stdout); return 0;
    case batch::Parsed::Action::usageError:
        std::fprintf(stderr, "tovrin-batch: %s\n%s", parsed.error.c_str(), batch::usageHint().c_str());
        return exitUsage;
    case batch::Parsed::Action::run: break;
    }
    return runBatch(parsed.options);
}
