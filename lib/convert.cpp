// The whole conversion, between files or between memory blocks: both are byte
// sources and sinks of the bitmap layer, so they share every check and writer.

#include "lib/conversions.h"
#include "lib/guarded.h"
#include "lib/output_file.h"

#include <cstdlib>

namespace {

// TOVRIN_VIEWABLE decides over TOVRIN_EXPAND_PALETTE; other bits are ignored.
tovrin::GrayForm formOf(unsigned flags) {
    if ((flags & TOVRIN_VIEWABLE) != 0) return tovrin::GrayForm::viewable;
    if ((flags & TOVRIN_EXPAND_PALETTE) != 0) return tovrin::GrayForm::expanded;
    return tovrin::GrayForm::compact;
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
        tovrin::convertBitmap(source, destination, formOf(flags));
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
        tovrin::convertBitmap(source, destination, formOf(flags));
        *out_size = destination.size();
        *out = destination.release();
    });
}

void tovrin_free(void* block) TOVRIN_NOEXCEPT { std::free(block); }

}  // extern "C"
