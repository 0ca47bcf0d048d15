#include "convert.h"

#include "interrupt.h"
#include "lib/stream_conversion.h"
#include "tovrin/tovrin.h"

#include <functional>

namespace batch {

namespace {

constexpr std::size_t headerSize = 54;

std::uint32_t u32(const std::uint8_t* at) {
    return at[0] | static_cast<std::uint32_t>(at[1]) << 8 | static_cast<std::uint32_t>(at[2]) << 16 |
           static_cast<std::uint32_t>(at[3]) << 24;
}

std::uint16_t u16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

// A compact gray bitmap (8 bits, one palette entry) is what the reduction
// writes: taken as a source again, its pixels would be read as indices into
// that one entry.
bool isCompactGray(const std::uint8_t* header, std::size_t size) {
    return size >= 50 && header[0] == 'B' && header[1] == 'M' && u32(header + 14) >= 40 && u16(header + 28) == 8 &&
           u32(header + 46) == 1;
}

struct Dimensions {
    std::int64_t width = -1;
    std::int64_t height = -1;
    bool operator==(const Dimensions&) const = default;
};

// Width and height whatever the header's form, without their signs (the row order).
Dimensions dimensionsOf(const std::uint8_t* header, std::size_t size) {
    if (size < 26 || header[0] != 'B' || header[1] != 'M') return {};
    if (u32(header + 14) == 12) {
        return {u16(header + 18), u16(header + 20)};
    }
    const auto width = static_cast<std::int32_t>(u32(header + 18));
    const auto height = static_cast<std::int32_t>(u32(header + 22));
    return {width < 0 ? -std::int64_t{width} : width, height < 0 ? -std::int64_t{height} : height};
}

Outcome failed(tovrin_status status) { return {Outcome::Kind::failed, tovrin_status_message(status)}; }

}  // namespace

bool Converter::upToDate(const Source& job, const OpenFile& source, const std::uint8_t* header,
                         std::size_t size) const {
    // A result not older than its source is kept, as make keeps a target
    // (where times have whole seconds, a source and the result made from it
    // in the same second have equal times), but only a complete one: its
    // length the one its header gives, its size the source's. A crash or a
    // power loss can leave a result empty or cut short; the next run makes
    // it again.
    if (!job.destinationFolder) return false;
    OpenFile result;
    if (result.open(*job.destinationFolder, job.destinationName, true, false) != OpenFile::Opened::ok ||
        !result.notOlderThan(source)) {
        return false;
    }
    std::uint8_t own[26];
    const std::size_t got = result.readStart(own, sizeof own);
    if (got != sizeof own || u32(own + 2) != result.size()) return false;
    const Dimensions wanted = dimensionsOf(header, size);
    return wanted.width >= 0 && dimensionsOf(own, got) == wanted;
}

Outcome Converter::convert(const Source& job) {
    if (!job.sourceFolder) return failed(TOVRIN_CANNOT_OPEN);
    OpenFile source;
    switch (source.open(*job.sourceFolder, job.sourceName, options_.inPlace, options_.inPlace)) {
    case OpenFile::Opened::ok: break;
    case OpenFile::Opened::link: return {Outcome::Kind::failed, linkLeftAsItIs};
    default: return failed(TOVRIN_CANNOT_OPEN);
    }
    std::uint8_t header[headerSize];
    const std::size_t headerRead = source.readStart(header, headerSize);
    if (!options_.expand && isCompactGray(header, headerRead)) {
        return {Outcome::Kind::skipped};
    }
    if (!options_.force && !options_.inPlace && upToDate(job, source, header, headerRead)) {
        return {Outcome::Kind::skipped};
    }

    // The result's file is made only once the source has passed its
    // checks, so a failure is the one tovrin would report.
    tovrin::AtomicFile file;
    bool abandoned = false;
    const std::function<std::FILE*()> create = [&]() -> std::FILE* {
        abandoned = interrupt::requested() != 0;
        // As tovrin, a file the user may not write is not replaced.
        if (abandoned || (options_.inPlace && !source.writable()) || !job.destinationFolder) return nullptr;
        int error = 0;
        return file.create(job.destinationFolder->handle(), error) ? file.stream() : nullptr;
    };
    const tovrin_status status = tovrin::convertStream(source.release(), options_.expand ? TOVRIN_EXPAND_PALETTE : 0u, create);
    if (abandoned || (status == TOVRIN_OK && interrupt::requested() != 0)) return {Outcome::Kind::abandoned};
    if (status != TOVRIN_OK) return failed(status);
    tovrin::AtomicFile::Commit how;
    how.name = &job.destinationName;
    if (options_.inPlace) {
        // The file keeps its owner, group and mode, is on the disk before it
        // takes the name, and replaces only the file that was read.
        how.flush = true;
        how.ownerOf = &source.facts();
        how.replacing = &source.facts();
    } else if (job.throughLink) {
        // The file read may be anyone's: its result shows no more than it did.
        how.ownerOf = &source.facts();
    } else {
        how.mode = mode_ & source.permissionBits();
    }
    switch (file.commit(how)) {
    case tovrin::AtomicFile::Outcome::done: return {Outcome::Kind::converted};
    case tovrin::AtomicFile::Outcome::cannotRename: return failed(TOVRIN_CANNOT_CREATE);
    default: return failed(TOVRIN_CANNOT_WRITE);
    }
}

}  // namespace batch
