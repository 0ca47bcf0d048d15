// The whole conversion, between files or between memory blocks: both are byte
// sources and sinks of the bitmap layer, so they share every check and writer.

#include "bitmap/any_bmp.h"
#include "lib/conversions.h"
#include "lib/guarded.h"
#include "lib/output_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool isCompactGraySource(std::span<const std::uint8_t> file) {
    try {
        tovrin::MemorySource source(file.data(), file.size());
        return tovrin::isCompactGray(tovrin::readHeaderBlock(source));
    } catch (tovrin::Failure) {
        return false;
    }
}

// A phrase into a caller's buffer, cut to fit and NUL-terminated.
void copyPhrase(const std::string& phrase, char* out, std::size_t outSize) {
    if (out == nullptr || outSize == 0) return;
    const std::size_t length = std::min(phrase.size(), outSize - 1);
    std::memcpy(out, phrase.data(), length);
    out[length] = '\0';
}

// The verdict on a whole source under `flags`, as the reason functions give it.
int refusalReason(std::span<const std::uint8_t> file, unsigned flags, char* reason, std::size_t reasonSize) {
    const tovrin::GrayForm form = tovrin::formOf(flags);
    // A viewable run expands a compact gray source, and so reads what the expansion reads.
    const bool expand = form == tovrin::GrayForm::expanded ||
                        (form == tovrin::GrayForm::viewable && isCompactGraySource(file));
    const tovrin::SourceVerdict verdict = tovrin::judgeSource(file, expand);
    std::string phrase;
    int anyBmpWouldRead = 0;
    if ((flags & TOVRIN_ANY_BMP) != 0) {
        if (!verdict.anyBmpReads) {
            phrase = verdict.anyBmpReason.empty() ? verdict.phrase : verdict.anyBmpReason;
        }
    } else if (!verdict.plainReads) {
        phrase = verdict.phrase;
        anyBmpWouldRead = verdict.anyBmpReads ? 1 : 0;
    }
    copyPhrase(phrase, reason, reasonSize);
    return anyBmpWouldRead;
}

}  // namespace

extern "C" {

tovrin_status tovrin_convert_file(const char* src_path, const char* dst_path, unsigned flags) TOVRIN_NOEXCEPT {
    if (src_path == nullptr) return TOVRIN_CANNOT_OPEN;
    if (dst_path == nullptr) return TOVRIN_CANNOT_CREATE;
    return tovrin::guarded([&] {
        tovrin::FileSource source(src_path);
        // Naming the source lets the writer tell when the destination is the
        // source itself, which it then replaces only once the result is complete.
        tovrin::FileSink destination({dst_path, src_path});
        tovrin::convertWithFlags(source, destination, flags);
    });
}

tovrin_status tovrin_convert_memory(const unsigned char* src, size_t size, unsigned flags, unsigned char** out,
                                    size_t* out_size) TOVRIN_NOEXCEPT {
    if (out == nullptr || out_size == nullptr) return TOVRIN_CANNOT_CREATE;
    *out = nullptr;
    *out_size = 0;
    if (src == nullptr && size > 0) return TOVRIN_BAD_FORMAT;
    return tovrin::guarded([&] {
        tovrin::MemorySource source(src, src == nullptr ? 0 : size);
        tovrin::MemorySink destination;
        tovrin::convertWithFlags(source, destination, flags);
        *out_size = destination.size();
        *out = destination.release();
    });
}

int tovrin_refusal_reason(const unsigned char* src, size_t size, unsigned flags, char* reason,
                          size_t reason_size) TOVRIN_NOEXCEPT {
    if (reason != nullptr && reason_size > 0) reason[0] = '\0';
    int result = 0;
    tovrin::guarded([&] {
        result = refusalReason({src, src == nullptr ? 0 : size}, flags, reason, reason_size);
    });
    return result;
}

int tovrin_refusal_reason_file(const char* path, unsigned flags, char* reason, size_t reason_size) TOVRIN_NOEXCEPT {
    if (reason != nullptr && reason_size > 0) reason[0] = '\0';
    if (path == nullptr) return 0;
    int result = 0;
    tovrin::guarded([&] {
        tovrin::FileSource source(path);
        tovrin::WholeStorage storage;
        result = refusalReason(source.whole(storage), flags, reason, reason_size);
    });
    return result;
}

void tovrin_bitmap_kind(const unsigned char* src, size_t size, char* kind, size_t kind_size) TOVRIN_NOEXCEPT {
    if (kind != nullptr && kind_size > 0) kind[0] = '\0';
    tovrin::guarded([&] {
        const tovrin::BmpKind read = tovrin::readBmpKind({src, src == nullptr ? 0 : size});
        copyPhrase(read.problem.empty() ? tovrin::kindPhrase(read) : read.problem, kind, kind_size);
    });
}

void tovrin_free(void* block) TOVRIN_NOEXCEPT { std::free(block); }

}  // extern "C"
