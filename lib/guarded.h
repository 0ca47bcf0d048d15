#pragma once

// The library's one failure handler: no exception crosses the C interface.
// What the layers below throw, a message text or bad_alloc, becomes its status.

#include "bitmap/messages.h"

#include <tovrin/tovrin.h>

#include <cstring>
#include <new>

namespace tovrin {

// By text, not by address: each object file may hold its own copy of a
// literal, and not every linker merges them (none does on Windows).
inline tovrin_status statusOf(const char* text) {
    const auto is = [text](const char* message) { return std::strcmp(text, message) == 0; };
    if (is(message::cannotOpenFile)) return TOVRIN_CANNOT_OPEN;
    if (is(message::memoryAllocationFailed)) return TOVRIN_NO_MEMORY;
    if (is(message::cannotCreateFile)) return TOVRIN_CANNOT_CREATE;
    if (is(message::cannotWriteToFile)) return TOVRIN_CANNOT_WRITE;
    return TOVRIN_BAD_FORMAT;
}

// Runs `work`, turning what it throws into a status. Owners inside `work`
// have released the pixel buffer and closed every stream by the time a
// failure arrives here.
template <typename Work>
tovrin_status guarded(Work&& work) noexcept {
    try {
        work();
    } catch (const char* text) {
        return statusOf(text);
    } catch (const std::bad_alloc&) {
        return TOVRIN_NO_MEMORY;
    } catch (...) {
        // Only the file system's own library throws anything else, and only
        // while a destination is being put in place.
        return TOVRIN_CANNOT_WRITE;
    }
    return TOVRIN_OK;
}

}  // namespace tovrin
