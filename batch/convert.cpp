#include "convert.h"

#include "interrupt.h"
#include "bitmap/little_endian.h"
#include "lib/stream_conversion.h"
#include "tovrin/tovrin.h"

#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace batch {

namespace {

constexpr std::size_t headerSize = 54;

using tovrin::le::i32;
using tovrin::le::u16;
using tovrin::le::u32;

// A compact gray bitmap (8 bits, one palette entry) is what the reduction
// writes: taken as a source again, its pixels would be read as indices into
// that one entry.
bool isCompactGray(const std::uint8_t* header, std::size_t size) {
    return size >= 50 && header[0] == 'B' && header[1] == 'M' && u32(header + 14) >= 40 && u16(header + 28) == 8 &&
           u32(header + 46) == 1;
}

// What the pixel values of a source stand for, as far as gray goes.
enum class Levels {
    other,         // not an uncompressed 8-bit bitmap: the library judges it
    compactGray,   // 8 bits, one palette entry: the reduction's result
    grayRamp,      // every palette entry i is (i, i, i): the values are gray levels
    fullGrayRamp,  // the same with 256 entries: what the expansion and --view write
    colours,       // any other palette, or one cut short
};

Levels levelsOf(OpenFile& source, const std::uint8_t* header, std::size_t size) {
    if (size < headerSize || header[0] != 'B' || header[1] != 'M') return Levels::other;
    const std::uint32_t biSize = u32(header + 14);
    if (biSize < 40 || u16(header + 28) != 8 || u32(header + 30) != 0) return Levels::other;
    const std::uint32_t biClrUsed = u32(header + 46);
    if (biClrUsed == 1) return Levels::compactGray;
    // A byte reaches the first 256 entries only.
    const std::size_t entries = biClrUsed == 0 || biClrUsed > 256 ? 256 : biClrUsed;
    std::uint8_t palette[256 * 4];
    if (source.readAt(14 + std::uint64_t{biSize}, palette, entries * 4) != entries * 4) return Levels::colours;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = palette + 4 * i;
        if (entry[0] != i || entry[1] != i || entry[2] != i) return Levels::colours;
    }
    return entries == 256 ? Levels::fullGrayRamp : Levels::grayRamp;
}

// The whole source, for the library to say why it refuses it. Read through
// the descriptor the conversion used, never by name again: the name may lead
// elsewhere by now. Nothing for sources too large to hold just for a phrase.
std::optional<std::vector<std::uint8_t>> wholeOf(OpenFile& source) {
    constexpr std::uint64_t largest = std::uint64_t{1} << 30;
    const std::uint64_t size = source.size();
    if (size > largest) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    bytes.resize(source.readAt(0, bytes.data(), bytes.size()));
    return bytes;
}

struct Refusal {
    std::string phrase;  // "" when the library converts the source
    bool anyBmpReads = false;
};

Refusal refusalOf(const std::vector<std::uint8_t>& bytes, unsigned flags) {
    char phrase[256];
    Refusal refusal;
    refusal.anyBmpReads = tovrin_refusal_reason(bytes.data(), bytes.size(), flags, phrase, sizeof phrase) == 1;
    refusal.phrase = phrase;
    return refusal;
}

Outcome refused(std::string phrase) {
    std::string message = tovrin_status_message(TOVRIN_BAD_FORMAT);
    if (!phrase.empty()) message += " (" + phrase + ")";
    return {Outcome::Kind::failed, std::move(message)};
}

// A source refused under `flags`: the library's message, why, and the
// options that would read it. `why`, when given, replaces the library's
// phrase (the expansion refuses colour palettes before the library sees them).
Outcome refusedWithReason(OpenFile& source, unsigned flags, const char* why = nullptr) {
    const auto bytes = wholeOf(source);
    if (!bytes) return refused(why != nullptr ? why : "");
    const Refusal refusal = refusalOf(*bytes, flags);
    if ((flags & TOVRIN_EXPAND_PALETTE) == 0) {
        return refused(refusal.anyBmpReads ? refusal.phrase + ": --any-bmp reads it" : refusal.phrase);
    }
    // The expansion fits gray sources only; what the user wants of any other
    // is its viewable form.
    std::string phrase = why != nullptr ? why : refusal.phrase;
    const Refusal view = refusalOf(*bytes, TOVRIN_VIEWABLE);
    if (view.phrase.empty()) {
        phrase += ": --view converts it";
    } else if (view.anyBmpReads) {
        phrase += ": --view --any-bmp reads it";
    } else {
        phrase = view.phrase;  // bad in every form: say how
    }
    return refused(phrase);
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
    const std::int32_t width = i32(header + 18);
    const std::int32_t height = i32(header + 22);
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
    std::uint8_t own[50];
    const std::size_t got = result.readStart(own, sizeof own);
    if (got != sizeof own || u32(own + 2) != result.size()) return false;
    // A result of the other form under this name (a default run's, met by
    // -e) is not this run's result.
    const std::uint32_t entries = options_.expand || options_.view ? 256 : 1;
    if (u16(own + 28) != 8 || u32(own + 46) != entries) return false;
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
    // The default run's own results are never its sources; --view and -e
    // expand them.
    if (!options_.expand && !options_.view && isCompactGray(header, headerRead)) {
        return {Outcome::Kind::skipped};
    }
    if (job.namedAsResult || options_.expand) {
        const Levels levels = levelsOf(source, header, headerRead);
        // A gray result of the other mode found beside its source: converting
        // it again would only add NAME-view-gray.bmp clutter.
        if (job.namedAsResult &&
            (levels == Levels::fullGrayRamp || (levels == Levels::compactGray && !options_.expand))) {
            return {Outcome::Kind::skipped};
        }
        // Expanded, its indices would show as gray levels: nonsense that looks like a picture.
        if (options_.expand && levels == Levels::colours) {
            return refusedWithReason(source, TOVRIN_EXPAND_PALETTE, "colour palette");
        }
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
    const unsigned flags = conversionFlags(options_);
    const tovrin_status status = tovrin::convertStream(source.share(), flags, create);
    if (abandoned || (status == TOVRIN_OK && interrupt::requested() != 0)) return {Outcome::Kind::abandoned};
    if (status == TOVRIN_BAD_FORMAT) return refusedWithReason(source, flags);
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
    source.release();
    switch (file.commit(how)) {
    case tovrin::AtomicFile::Outcome::done: return {Outcome::Kind::converted};
    case tovrin::AtomicFile::Outcome::cannotRename: return failed(TOVRIN_CANNOT_CREATE);
    default: return failed(TOVRIN_CANNOT_WRITE);
    }
}

}  // namespace batch
