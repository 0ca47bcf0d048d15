#pragma once

// The library's one failure handler: no exception crosses the C interface.
// What the layers below throw, a Failure or bad_alloc, becomes its status.

#include "bitmap/failure.h"

#include <tovrin/tovrin.h>

#include <new>

namespace tovrin {

// Each failure of the layers below has exactly one status.
constexpr tovrin_status toStatus(Failure failure) {
    switch (failure) {
    case Failure::cannotOpen: return TOVRIN_CANNOT_OPEN;
    case Failure::badFormat: return TOVRIN_BAD_FORMAT;
    case Failure::noMemory: return TOVRIN_NO_MEMORY;
    case Failure::cannotCreate: return TOVRIN_CANNOT_CREATE;
    case Failure::cannotWrite: return TOVRIN_CANNOT_WRITE;
    }
    return TOVRIN_BAD_FORMAT;
}

// Runs `work`, turning what it throws into a status. Owners inside `work`
// have released the pixel buffer and closed every stream by the time a
// failure arrives here.
template <typename Work>
tovrin_status guarded(Work&& work) noexcept {
    try {
        work();
    } catch (Failure failure) {
        return toStatus(failure);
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
