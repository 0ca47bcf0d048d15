/*
 * Runs one conversion from an open source stream into a stream that a callback supplies. The
 * source goes to a FileSource that owns it. The sink calls the callback only in begin(), writes
 * with fwrite, and in finish() flushes without closing, so the stream's owner puts the result in
 * place.
 */
#include "lib/stream_conversion.h"

#include "lib/conversions.h"
#include "lib/guarded.h"

namespace tovrin {

namespace {

class StreamSink final : public ByteSink {
public:
    explicit StreamSink(const std::function<std::FILE*()>& create) : create_(create) {}
    void begin(std::size_t) override {
        stream_ = create_();
        if (stream_ == nullptr) {
            throw Failure::cannotCreate;
        }
    }
    void write(const void* bytes, std::size_t size) override {
        if (size > 0 && std::fwrite(bytes, 1, size, stream_) != size) {
            throw Failure::cannotWrite;
        }
    }
    void finish() override {
        if (std::fflush(stream_) != 0) {
            throw Failure::cannotWrite;
        }
    }

private:
    // Held by reference: the callback passed to convertStream outlives the sink, since both live
    // for that one call.
    const std::function<std::FILE*()>& create_;
    std::FILE* stream_ = nullptr;
};

}  // namespace

tovrin_status convertStream(std::FILE* source, unsigned flags, const std::function<std::FILE*()>& create) noexcept {
    Stream owned(source);
    if (!owned) return TOVRIN_CANNOT_OPEN;
    return guarded([&] {
        FileSource from(std::move(owned));
        StreamSink to(create);
        convertWithFlags(from, to, flags);
    });
}

}  // namespace tovrin
