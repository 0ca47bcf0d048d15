#include "convert.h"

#include "interrupt.h"
#include "tovrin/tovrin.h"

#include <exception>
#include <optional>
#include <system_error>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace batch {

namespace fs = std::filesystem;

namespace {

long processId() {
#if defined(_WIN32)
    static const long id = static_cast<long>(_getpid());
#else
    static const long id = static_cast<long>(getpid());
#endif
    return id;
}

// The library takes the platform's narrow file names. On Windows a name
// outside the code page has none, and the conversion throws.
std::optional<std::string> narrow(const fs::path& path) {
    try {
        return path.string();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Replaces `to` by `from` in one step, as rename does on POSIX.
bool replaceFile(const fs::path& from, const fs::path& to) {
#if defined(_WIN32)
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    std::error_code error;
    fs::rename(from, to, error);
    return !error;
#endif
}

}  // namespace

Converter::Converter(const Options& options, std::size_t slot) : options_(options), slot_(slot) {}

bool Converter::upToDate(const Source& job) const {
    // A result not older than its source is kept, as make keeps a target:
    // where times have whole seconds (FAT, some network and Windows
    // runtimes) a source and the result made from it in the same second
    // have equal times, and a strict rule would convert them again every run.
    std::error_code error;
    const auto result = fs::last_write_time(job.destination, error);
    if (error) return false;
    const auto source = fs::last_write_time(job.source, error);
    return !error && result >= source;
}

void Converter::makeFolder(const fs::path& folder) {
    // With -o the mirrored folders are made as needed. Files come folder by
    // folder, so remembering the last one saves a stat per file.
    if (folder.empty() || folder == lastFolder_) return;
    std::error_code error;
    fs::create_directories(folder, error);
    // A failure shows when the library creates the temporary file, after its
    // checks of the source, so the message is the one tovrin would give.
    if (!error) lastFolder_ = folder;
}

Outcome Converter::convert(const Source& job) {
    if (!options_.force && !options_.inPlace && upToDate(job)) {
        return {Outcome::Kind::skipped};
    }
    fs::path destination = job.destination;
    std::error_code error;
    if (options_.inPlace && fs::is_symlink(job.source, error)) {
        // Replace the file the link names, not the link.
        destination = fs::canonical(job.source, error);
        if (error) destination = job.source;
    }
    const fs::path folder = destination.parent_path();
    if (options_.outputDir) makeFolder(folder);

    const fs::path temporary =
        folder / (".tovrin-batch." + std::to_string(processId()) + "." + std::to_string(slot_) + "." +
                  std::to_string(made_++) + ".tmp");
    const std::optional<std::string> sourceName = narrow(job.source);
    const std::optional<std::string> temporaryName = narrow(temporary);
    if (!sourceName) return {Outcome::Kind::failed, tovrin_status_message(TOVRIN_CANNOT_OPEN)};
    if (!temporaryName) return {Outcome::Kind::failed, tovrin_status_message(TOVRIN_CANNOT_CREATE)};
    interrupt::track(slot_, temporaryName->c_str());
    const tovrin_status status = tovrin_convert_file(sourceName->c_str(), temporaryName->c_str(),
                                                     options_.expand ? TOVRIN_EXPAND_PALETTE : 0u);
    Outcome outcome{Outcome::Kind::converted};
    if (status != TOVRIN_OK) {
        outcome = {Outcome::Kind::failed, tovrin_status_message(status)};
    } else if (interrupt::requested() != 0) {
        outcome = {Outcome::Kind::abandoned};
    } else {
        if (options_.inPlace) {
            // The result takes the original's place, and its permission bits.
            const fs::perms mode = fs::status(job.source, error).permissions();
            if (!error) fs::permissions(temporary, mode, error);
        }
        if (!replaceFile(temporary, destination)) {
            outcome = {Outcome::Kind::failed, tovrin_status_message(TOVRIN_CANNOT_CREATE)};
        }
    }
    if (outcome.kind != Outcome::Kind::converted) {
        fs::remove(temporary, error);
    }
    interrupt::untrack(slot_);
    return outcome;
}

}  // namespace batch
