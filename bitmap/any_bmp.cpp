// The any-BMP decoding: every check on a source's kind and sizes in one block
// before anything is allocated, then the decoder of its kind; and the verdict
// a front end gives on a refused source.

#include "bitmap/any_bmp.h"

#include "bitmap/decoders.h"
#include "bitmap/failure.h"

#include <algorithm>
#include <climits>
#include <memory>
#ifndef __EMSCRIPTEN__
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#endif
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <pthread.h>
#include <sched.h>
#endif

namespace tovrin {

namespace {

bool isPaletteKind(const BmpKind& kind) { return kind.biBitCount <= 8; }

bool isRle(const BmpKind& kind) {
    return kind.compression == Compression::rle8 || kind.compression == Compression::rle4;
}

// Why the decoders cannot read `kind`, whatever the source's length, or an
// empty string; sets the output's geometry. Every size is computed in 64 bits
// and checked before use.
std::string checkKind(const BmpKind& kind, DecodedBitmap& out) {
    if (!kind.problem.empty()) {
        return kind.problem;
    }
    if (kind.biPlanes != 1) {
        return "biPlanes " + std::to_string(kind.biPlanes) + ", want 1";
    }
    if (kind.biWidth < 0) {
        return "negative width";
    }
    const std::uint16_t bits = kind.biBitCount;
    bool known = false;
    switch (kind.compression) {
    case Compression::none:
        known = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
        break;
    case Compression::rle8: known = bits == 8; break;
    case Compression::rle4: known = bits == 4; break;
    case Compression::bitFields:
    case Compression::alphaBitFields: known = bits == 16 || bits == 32; break;
    default: break;
    }
    if (!known) {
        return kindPhrase(kind);
    }
    if (isRle(kind) && kind.topDown) {
        return "top-down RLE";
    }
    if (bits == 16 || bits == 32) {
        if (std::string problem = checkBitFields(kind); !problem.empty()) {
            return problem;
        }
    }

    out.biWidth = kind.biWidth;
    out.rows = kind.rows;
    out.topDown = kind.topDown;
    out.biXPelsPerMeter = kind.biXPelsPerMeter;
    out.biYPelsPerMeter = kind.biYPelsPerMeter;
    out.bitsPerPixel = isPaletteKind(kind) ? 8 : 24;
    // As the plain conversion: a row's bit count and the rows' size must fit
    // the signed 32-bit range, whichever of the source's and the result's is larger.
    if (std::int64_t{kind.biWidth} * std::max<int>(bits, out.bitsPerPixel) + 31 > INT32_MAX) {
        return "width " + std::to_string(kind.biWidth) + " too large";
    }
    // The check above keeps rowStride within its range: it cannot throw here.
    const std::int64_t stride = std::int64_t{rowStride(kind.biWidth, out.bitsPerPixel)};
    const std::int64_t size = stride * kind.rows;  // below 2^31 * 2^31: no wrap
    if (size > INT32_MAX) {
        return "rows of " + std::to_string(size) + " bytes";
    }
    out.stride = static_cast<std::int32_t>(stride);
    out.size = static_cast<std::size_t>(size);
    return {};
}

// Why a source of `fileSize` bytes is too short for `kind` (checked by
// checkKind), or an empty string.
std::string checkExtent(const BmpKind& kind, std::uint64_t fileSize) {
    const std::int64_t have = static_cast<std::int64_t>(fileSize);  // below 2^32
    if (isPaletteKind(kind)) {
        const std::int64_t paletteEnd = kind.paletteOffset + std::int64_t{kind.paletteEntries} * kind.paletteEntrySize;
        if (paletteEnd > have) {
            return cutShortPhrase(fileSize, static_cast<std::uint64_t>(paletteEnd));
        }
    }
    // RLE streams end where their end-of-bitmap is, checked as they are read.
    const std::int64_t rowsEnd =
        std::int64_t{kind.bfOffBits} + (isRle(kind) ? 0 : std::int64_t{rowStride(kind.biWidth, kind.biBitCount)} * kind.rows);
    if (rowsEnd > have) {
        return cutShortPhrase(fileSize, static_cast<std::uint64_t>(rowsEnd));
    }
    return {};
}

void readPaletteEntries(const BmpKind& kind, std::span<const std::uint8_t> file, DecodedBitmap& out) {
    out.paletteEntries = kind.paletteEntries;
    const std::uint8_t* at = file.data() + kind.paletteOffset;
    for (std::uint32_t i = 0; i < kind.paletteEntries; ++i, at += kind.paletteEntrySize) {
        out.palette[i] = {at[0], at[1], at[2], kind.paletteEntrySize == 4 ? at[3] : std::uint8_t{0}};
    }
}

// Gray rows are never longer than the colour rows checkKind has sized.
void toGrayGeometry(DecodedBitmap& out) {
    if (out.bitsPerPixel == 24) {
        out.bitsPerPixel = 8;
        out.stride = rowStride(out.biWidth, 8);
        out.size = static_cast<std::size_t>(out.stride) * static_cast<std::size_t>(out.rows);
    }
    out.grayLevels = true;
}

DecodeResult failed(DecodeFailure failure, std::string reason) {
    DecodeResult result;
    result.failure = failure;
    result.reason = std::move(reason);
    return result;
}

// Every check that needs no decoding, the output's geometry and palette, and
// what each index becomes; an empty string when the rows can be decoded.
std::string prepare(const BmpKind& kind, std::span<const std::uint8_t> file, const GrayRule* gray,
                    DecodedBitmap& out, IndexLevels& levels) {
    std::string problem = checkKind(kind, out);
    if (problem.empty()) {
        problem = checkExtent(kind, file.size());
    }
    if (!problem.empty()) {
        return problem;
    }
    if (gray != nullptr) {
        toGrayGeometry(out);
    }
    if (isPaletteKind(kind)) {
        readPaletteEntries(kind, file, out);
        for (std::size_t index = 0; index < levels.size(); ++index) {
            levels[index] = gray != nullptr ? gray->entryLevel(out.palette[index]) : static_cast<std::uint8_t>(index);
        }
    }
    return {};
}

bool allocateRows(DecodedBitmap& out, std::size_t size) {
    try {
        out.pixels = PixelBuffer::allocate(static_cast<std::int32_t>(size));
        return true;
    } catch (Failure) {
        return false;
    }
}

}  // namespace

DecodeResult decodeAnyBmp(std::span<const std::uint8_t> file, const GrayRule* gray) {
    const BmpKind kind = readBmpKind(file);
    DecodeResult result;
    DecodedBitmap& out = result.bitmap;
    IndexLevels levels;
    if (std::string problem = prepare(kind, file, gray, out, levels); !problem.empty()) {
        return failed(DecodeFailure::badFormat, std::move(problem));
    }
    // Not cleared: every decoder sets each byte of its rows, padding included.
    if (!allocateRows(out, out.size)) {
        return failed(DecodeFailure::noMemory, "out of memory");
    }
    std::string problem;
    if (isPaletteKind(kind)) {
        // A width of 0 has no rows to go through, however many it claims.
        problem = isRle(kind) ? decodeRleRows(kind, file, out, levels)
                              : out.size == 0 ? std::string{} : decodePaletteRows(kind, file, out, levels);
    } else if (out.size != 0) {
        problem = decodeBitFieldRows(kind, file, out, gray);
    }
    if (!problem.empty()) {
        return failed(DecodeFailure::badFormat, std::move(problem));
    }
    return result;
}

namespace {

// Rows in a band: about layout.band bytes of them, one at least.
std::int64_t bandRowsOf(const DecodedBitmap& out, const BandLayout& layout) {
    return std::clamp<std::int64_t>(layout.band / std::max(out.stride, 1), 1, std::max(out.rows, 1));
}

// An RLE source's rows, a band at a time, on this thread alone: the stream
// is checked whole, then decoded into one band that goes out as it fills.
DecodeResult rleBandsInTurn(const BmpKind& kind, std::span<const std::uint8_t> file, DecodeResult result,
                            const IndexLevels& levels, std::int64_t bandRows, const GrayBands& bands) {
    DecodedBitmap& out = result.bitmap;
    // Nothing goes out before the whole stream is known to be sound.
    if (std::string problem = checkRleStream(kind, file, out); !problem.empty()) {
        return failed(DecodeFailure::badFormat, std::move(problem));
    }
    if (!allocateRows(out, static_cast<std::size_t>(bandRows * out.stride))) {
        return failed(DecodeFailure::noMemory, "out of memory");
    }
    bands.begin(out);
    const RowBands rowBands{static_cast<std::int32_t>(bandRows), 1, bands.band};
    if (std::string problem = decodeRleRows(kind, file, out, levels, &rowBands); !problem.empty()) {
        // The check went through the same bytes: this cannot be reached.
        return failed(DecodeFailure::badFormat, std::move(problem));
    }
    out.pixels = {};
    return result;
}

#ifndef __EMSCRIPTEN__

// A new thread starts on its creator's processor. On Linux it may wait
// there, while its creator runs on, until the next balancing of the load,
// milliseconds later, however idle the other processors are; and two
// threads that wait for each other drift onto one processor. So the helper,
// which lives only as long as one conversion, is kept from the start off the
// processor its creator is on. Elsewhere this does nothing.
void keepOffThisProcessor([[maybe_unused]] std::thread& helper) {
#ifdef __linux__
    cpu_set_t elsewhere;
    const int here = sched_getcpu();
    if (here >= 0 && here < CPU_SETSIZE && sched_getaffinity(0, sizeof elsewhere, &elsewhere) == 0) {
        CPU_CLR(here, &elsewhere);
        if (CPU_COUNT(&elsewhere) > 0) {
            pthread_setaffinity_np(helper.native_handle(), sizeof elsewhere, &elsewhere);
        }
    }
#endif
}

// The same on two threads, for a large picture. The second checks the
// stream, noting where each band starts, while this one decodes bands in
// turn into a ring of them. Once the check is done, that thread writes each
// band as it is complete, in order, and between writes decodes the next band
// not yet taken, from the start the check noted; this one takes bands the
// same way. Nothing goes out before the check is done, as above; the ring
// holds what is decoded meanwhile. The check may start while the source is
// still being read: it follows the bytes as they come, and nothing goes out
// before the whole source is read.
class RlePipeline {
public:
    // `sofar` is the source's first bytes, its headers among them; more of
    // them, from the same first byte, come with arrived() and run().
    RlePipeline(const BmpKind& kind, std::span<const std::uint8_t> sofar, DecodedBitmap& out, std::int64_t bandRows,
                std::int64_t slots, const GrayBands& bands)
        : kind_(kind), first_(sofar.data()), out_(out),
          layout_{static_cast<std::int32_t>(bandRows), static_cast<std::int32_t>(slots), {}},
          bandCount_((out.rows + bandRows - 1) / bandRows), bands_(bands), arrived_(sofar.size()),
          decoded_(static_cast<std::size_t>(bandCount_), false) {}

    // An unfinished run is abandoned: nothing has gone out.
    ~RlePipeline() { abandon(); }
    RlePipeline(const RlePipeline&) = delete;
    RlePipeline& operator=(const RlePipeline&) = delete;

    // Starts the check on the second thread; false when no thread could be started.
    bool start() {
        try {
            helper_ = std::thread([this] { checkThenWrite(); });
        } catch (const std::system_error&) {
            return false;
        }
        keepOffThisProcessor(helper_);
        return true;
    }

    // The first `size` bytes are in.
    void arrived(std::size_t size) {
        std::lock_guard lock(mutex_);
        arrived_ = size;
        changed_.notify_all();
    }

    // The rest of the bytes will not come where the first are: the check
    // stops, and nothing goes out.
    void abandon() {
        if (helper_.joinable()) {
            stop(abandoned_);
            helper_.join();
        }
    }

    // Reading is over, and `file` is the whole source: decodes its rows here.
    // The check's problem, or the decoders'; throws what writing threw.
    std::string run(std::span<const std::uint8_t> file, const IndexLevels& levels) {
        {
            std::lock_guard lock(mutex_);
            file_ = file;
            levels_ = &levels;
            arrived_ = file.size();
            read_ = true;
            changed_.notify_all();
        }
        std::string problem;
        try {
            std::int64_t next = -1;
            problem = decodeInTurn(next);
            if (problem.empty()) {
                problem = decodeTakenBands(next);
            }
        } catch (Stopped) {
            // The helper has stopped: its outcome is the answer.
        } catch (...) {
            stop(decoderStopped_);
            helper_.join();
            throw;
        }
        stop(decoderStopped_);
        helper_.join();
        if (writeFailure_) {
            std::rethrow_exception(writeFailure_);
        }
        return !checkProblem_.empty() ? checkProblem_ : !problem.empty() ? problem : helperProblem_;
    }

private:
    struct Stopped {};
    struct Abandoned {};
    struct LeftToOthers {};

    // From the stream's start, band after band, for as long as the next band
    // is this thread's: it is, until the check is done. Then `next` is the
    // band taken instead, if any.
    std::string decodeInTurn(std::int64_t& next) {
        std::int64_t current = 0;
        const RowBands inTurn{layout_.rows, layout_.slots, [&](std::span<const std::uint8_t>) {
            finished(current);
            if (current + 1 < bandCount_) {
                next = take();
                if (next != current + 1) {
                    throw LeftToOthers{};
                }
                current = next;
                next = -1;
            }
        }};
        try {
            return decodeRleRows(kind_, file_, out_, *levels_, &inTurn);
        } catch (LeftToOthers) {
            return {};
        }
    }

    // Once the check is done: `band`, if any, then each band not yet taken, from its start.
    std::string decodeTakenBands(std::int64_t band) {
        for (band = band >= 0 ? band : take(); band >= 0; band = take()) {
            if (std::string problem = decodeBand(band); !problem.empty()) {
                return problem;  // the check went through the same bytes: cannot be reached
            }
            finished(band);
        }
        return {};
    }

    // Band `band` alone, from where the check found it starts.
    std::string decodeBand(std::int64_t band) {
        return decodeRleBand(kind_, file_, out_, *levels_, layout_, band, starts_[static_cast<std::size_t>(band)]);
    }

    // The next band for this thread to decode, once its slot in the ring has
    // gone out; -1 when every band is taken.
    std::int64_t take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return helperStopped_ || taken_ >= bandCount_ || taken_ < written_ + layout_.slots; });
        if (taken_ >= bandCount_) {
            return -1;
        }
        if (helperStopped_) {
            throw Stopped{};
        }
        return taken_++;
    }

    void finished(std::int64_t band) {
        std::lock_guard lock(mutex_);
        decoded_[static_cast<std::size_t>(band)] = true;
        changed_.notify_all();
    }

    void stop(bool& stopped) {
        std::lock_guard lock(mutex_);
        stopped = true;
        changed_.notify_all();
    }

    // The bytes read so far, once there are `need` of them or reading is over.
    std::span<const std::uint8_t> waitFor(std::size_t need) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_ >= need || read_ || abandoned_; });
        if (abandoned_) {
            throw Abandoned{};
        }
        return {first_, arrived_};
    }

    // Until reading is over, and the whole source and its levels are here.
    void waitUntilRead() { waitFor(SIZE_MAX); }

    void checkThenWrite() {
        try {
            std::size_t sofar = 0;
            {
                std::lock_guard lock(mutex_);
                sofar = arrived_;
            }
            const MoreBytes more = [this](std::size_t need) { return waitFor(need); };
            checkProblem_ = checkRleStream(kind_, {first_, sofar}, out_, &more, layout_.rows, &starts_);
            if (checkProblem_.empty()) {
                // A sound stream, but the source may yet fail to be read to its end.
                waitUntilRead();
                writeBands();
            }
        } catch (Abandoned) {
            // Nothing has gone out.
        } catch (...) {
            writeFailure_ = std::current_exception();
        }
        stop(helperStopped_);
    }

    // Writes each band in turn as soon as it is decoded, and decodes the
    // next band not yet taken meanwhile, when the next to write is not.
    void writeBands() {
        bands_.begin(out_);
        const std::int64_t bandBytes = std::int64_t{layout_.rows} * out_.stride;
        std::unique_lock lock(mutex_);
        while (written_ < bandCount_) {
            const std::int64_t band = written_;
            if (decoded_[static_cast<std::size_t>(band)]) {
                lock.unlock();
                const std::int64_t rows = std::min<std::int64_t>(layout_.rows, out_.rows - band * layout_.rows);
                bands_.band({out_.pixels.data() + band % layout_.slots * bandBytes, static_cast<std::size_t>(rows * out_.stride)});
                lock.lock();
                ++written_;
                changed_.notify_all();
            } else if (taken_ < bandCount_ && taken_ < written_ + layout_.slots) {
                const std::int64_t mine = taken_++;
                lock.unlock();
                helperProblem_ = decodeBand(mine);
                lock.lock();
                if (!helperProblem_.empty()) {
                    return;  // as above: cannot be reached
                }
                decoded_[static_cast<std::size_t>(mine)] = true;
            } else {
                changed_.wait(lock, [&] { return decoded_[static_cast<std::size_t>(band)] || decoderStopped_; });
                if (!decoded_[static_cast<std::size_t>(band)]) {
                    return;  // the decoder failed after a sound check: cannot be reached
                }
            }
        }
    }

    const BmpKind kind_;
    const std::uint8_t* const first_;
    DecodedBitmap& out_;
    const RowBands layout_;  // bands of `rows` rows, `slots` of them in the ring
    const std::int64_t bandCount_;
    const GrayBands& bands_;
    std::thread helper_;
    std::vector<RleMark> starts_;  // where each band starts, once checked
    // The whole source and what each index becomes, from run() on.
    std::span<const std::uint8_t> file_;
    const IndexLevels* levels_ = nullptr;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t arrived_;
    bool read_ = false;  // reading is over: arrived_ is the whole source
    bool abandoned_ = false;
    std::int64_t taken_ = 1;  // bands taken to decode, in order; the first is this thread's
    std::vector<bool> decoded_;  // each band's, once complete in its slot
    std::int64_t written_ = 0;  // bands gone out, their slots free again
    bool decoderStopped_ = false;
    bool helperStopped_ = false;
    std::string checkProblem_;
    std::string helperProblem_;
    std::exception_ptr writeFailure_;
};

// A large RLE picture's rows on two threads, the check started on the bytes
// so far; none for a small picture, on one processor, or where no thread or
// memory is to be had.
std::unique_ptr<RlePipeline> startPipeline(const BmpKind& kind, std::span<const std::uint8_t> sofar, DecodedBitmap& out,
                                           const GrayBands& bands, const BandLayout& layout) {
    if (out.size < layout.pipelined || out.size == 0 || std::thread::hardware_concurrency() <= 1) {
        return nullptr;
    }
    const std::int64_t bandRows = bandRowsOf(out, layout);
    const std::int64_t bandCount = (out.rows + bandRows - 1) / bandRows;
    // The ring holds about what is decoded while the stream is checked.
    const std::int64_t slots = std::clamp<std::int64_t>(layout.ring / (bandRows * out.stride), 1, bandCount);
    if (!allocateRows(out, static_cast<std::size_t>(slots * bandRows * out.stride))) {
        return nullptr;
    }
    auto pipeline = std::make_unique<RlePipeline>(kind, sofar, out, bandRows, slots, bands);
    if (!pipeline->start()) {
        out.pixels = {};
        return nullptr;
    }
    return pipeline;
}

DecodeResult finishPipeline(RlePipeline& pipeline, std::span<const std::uint8_t> file, const IndexLevels& levels,
                            DecodeResult& result) {
    if (std::string problem = pipeline.run(file, levels); !problem.empty()) {
        return failed(DecodeFailure::badFormat, std::move(problem));
    }
    result.bitmap.pixels = {};
    return std::move(result);
}

#endif

}  // namespace

// What was started on a source's first bytes.
struct GrayBandsReader::Started {
    BmpKind kind;
    const std::uint8_t* first = nullptr;
    DecodeResult result;
    IndexLevels levels{};
#ifndef __EMSCRIPTEN__
    std::unique_ptr<RlePipeline> pipeline;
#endif
};

GrayBandsReader::GrayBandsReader(const GrayRule& gray, const GrayBands& bands, const BandLayout& layout)
    : gray_(gray), bands_(bands), layout_(layout) {}

GrayBandsReader::~GrayBandsReader() = default;

void GrayBandsReader::arrived([[maybe_unused]] std::span<const std::uint8_t> sofar) noexcept {
#ifndef __EMSCRIPTEN__
    if (started_) {
        started_->pipeline->arrived(sofar.size());
        return;
    }
    // Only the first bytes are looked at: an RLE source has its headers and
    // palette there, or is read whole first.
    if (looked_) {
        return;
    }
    looked_ = true;
    try {
        auto started = std::make_unique<Started>();
        started->kind = readBmpKind(sofar);
        started->first = sofar.data();
        DecodedBitmap& out = started->result.bitmap;
        if (!isRle(started->kind) || !prepare(started->kind, sofar, &gray_, out, started->levels).empty()) {
            return;
        }
        started->pipeline = startPipeline(started->kind, sofar, out, bands_, layout_);
        if (started->pipeline) {
            started_ = std::move(started);
        }
    } catch (...) {
        // Out of memory: the whole source is decoded once read, as without this.
    }
#endif
}

void GrayBandsReader::moving() noexcept { started_.reset(); }

DecodeResult GrayBandsReader::finish(std::span<const std::uint8_t> file) {
    const BmpKind kind = readBmpKind(file);
    if (!isRle(kind)) {
        started_.reset();
        DecodeResult result = decodeAnyBmp(file, &gray_);
        if (result.failure == DecodeFailure::none) {
            const DecodedBitmap& out = result.bitmap;
            bands_.begin(out);
            bands_.band({out.pixels.data(), out.size});
        }
        result.bitmap.pixels = {};
        return result;
    }
    DecodeResult result;
    DecodedBitmap& out = result.bitmap;
    IndexLevels levels;
    if (std::string problem = prepare(kind, file, &gray_, out, levels); !problem.empty()) {
        started_.reset();
        return failed(DecodeFailure::badFormat, std::move(problem));
    }
#ifndef __EMSCRIPTEN__
    if (started_) {
        // The whole source's headers must say what its first bytes said.
        Started& started = *started_;
        const DecodedBitmap& early = started.result.bitmap;
        if (file.data() == started.first && kind.compression == started.kind.compression &&
            kind.bfOffBits == started.kind.bfOffBits && levels == started.levels && out.biWidth == early.biWidth &&
            out.rows == early.rows && out.stride == early.stride && out.size == early.size &&
            out.paletteEntries == early.paletteEntries && out.biXPelsPerMeter == early.biXPelsPerMeter &&
            out.biYPelsPerMeter == early.biYPelsPerMeter) {
            DecodeResult decoded = finishPipeline(*started.pipeline, file, started.levels, started.result);
            started_.reset();
            return decoded;
        }
        started_.reset();
    }
    if (std::unique_ptr<RlePipeline> pipeline = startPipeline(kind, file, out, bands_, layout_)) {
        return finishPipeline(*pipeline, file, levels, result);
    }
#endif
    return rleBandsInTurn(kind, file, std::move(result), levels, bandRowsOf(out, layout_), bands_);
}

DecodeResult decodeGrayBands(std::span<const std::uint8_t> file, const GrayRule& gray, const GrayBands& bands,
                             const BandLayout& layout) {
    GrayBandsReader reader(gray, bands, layout);
    return reader.finish(file);
}

bool readsAsRowsArrive(const BmpKind& kind, DecodedBitmap& out) {
    if (!kind.problem.empty() || kind.biBitCount < 16 || kind.biBitCount == 24 || !checkKind(kind, out).empty()) {
        return false;
    }
    toGrayGeometry(out);
    return out.size != 0;
}

namespace {

// Why the plain conversion refuses a source of kind `kind`, in the order it
// checks: the header's form, then the kind, then the sizes; empty when it
// reads it. It reads 14 + 44 bytes first, then 256 palette entries (one with
// the expansion) from just behind the information header, then the rows.
std::string plainProblem(const BmpKind& kind, std::span<const std::uint8_t> file, bool expand) {
    if (!kind.problem.empty()) {
        return kind.problem;
    }
    if (kind.os2Core) {
        return "OS/2 1.x header";
    }
    if (kind.biSize < 40) {
        return "OS/2 2.x header of " + std::to_string(kind.biSize) + " bytes";
    }
    if (kind.biPlanes != 1) {
        return "biPlanes " + std::to_string(kind.biPlanes) + ", want 1";
    }
    if (kind.biCompression != 0) {
        return kindPhrase(kind);
    }
    if (kind.biWidth < 0) {
        return "negative width";
    }
    if (expand ? kind.biBitCount != 8 : kind.biBitCount != 8 && kind.biBitCount != 24) {
        return kindPhrase(kind);
    }
    // The plain conversion's own limits: width * bits + 31, and the rows'
    // size, within the signed 32-bit range.
    if (std::int64_t{kind.biWidth} * kind.biBitCount + 31 > INT32_MAX) {
        return "width " + std::to_string(kind.biWidth) + " too large";
    }
    const std::int64_t size = std::int64_t{rowStride(kind.biWidth, kind.biBitCount)} * kind.rows;
    if (size > INT32_MAX) {
        return "rows of " + std::to_string(size) + " bytes";
    }
    const std::int64_t have = static_cast<std::int64_t>(file.size());
    const std::int64_t headerWant = 14 + 44;
    const std::int64_t paletteWant = kind.biBitCount == 8 ? 14 + std::int64_t{kind.biSize} + (expand ? 4 : 1024) : 0;
    // No rows, no offset to reach: the plain conversion reads nothing there.
    const std::int64_t rowsWant = size == 0 ? 0 : std::int64_t{kind.bfOffBits} + size;
    if (kind.bfOffBits > INT32_MAX || paletteWant > INT32_MAX) {
        return "offset beyond 2 GiB";
    }
    if (have < headerWant || have < rowsWant) {
        return cutShortPhrase(file.size(), static_cast<std::uint64_t>(std::max({headerWant, paletteWant, rowsWant})));
    }
    if (have < paletteWant) {
        // The rows are all there: what is missing is the rest of 256 entries.
        return "palette of " + std::to_string(kind.paletteEntries) + " entries";
    }
    return {};
}

}  // namespace

SourceVerdict judgeSource(std::span<const std::uint8_t> file, bool expand) {
    const BmpKind kind = readBmpKind(file);
    SourceVerdict verdict;
    verdict.phrase = plainProblem(kind, file, expand);
    if (verdict.phrase.empty()) {
        verdict.phrase = kindPhrase(kind);
        verdict.plainReads = true;
        verdict.anyBmpReads = true;
        return verdict;
    }
    if (expand) {
        // An uncompressed 8-bit source the expansion refuses is refused for
        // what the plain phrase says (cut short, say), not for its kind.
        const bool plainKind = kind.problem.empty() && !kind.os2Core && kind.biSize >= 40 &&
                               kind.compression == Compression::none && kind.biBitCount == 8;
        if (!plainKind) {
            verdict.anyBmpReason = "the palette expansion reads uncompressed 8-bit sources only";
        }
        return verdict;
    }
    const DecodeResult decoded = decodeAnyBmp(file);
    verdict.anyBmpReads = decoded.failure == DecodeFailure::none;
    verdict.anyBmpReason = decoded.reason;
    return verdict;
}

}  // namespace tovrin
