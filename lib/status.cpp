// The message line of each status, and the version.

#include "bitmap/messages.h"

#include <tovrin/tovrin.h>

#include <cstring>

extern "C" {

const char* tovrin_status_message(tovrin_status s) TOVRIN_NOEXCEPT {
    using namespace tovrin;
    // A C caller may pass any int, and in C++ reading an enum outside its
    // enumerators' range is undefined: read the bits as an int instead.
    int code = 0;
    static_assert(sizeof code == sizeof s);
    std::memcpy(&code, &s, sizeof code);
    switch (code) {
    case TOVRIN_OK: return "";
    case TOVRIN_CANNOT_OPEN: return message::cannotOpenFile;
    case TOVRIN_BAD_FORMAT: return message::badImageFormat;
    case TOVRIN_NO_MEMORY: return message::memoryAllocationFailed;
    case TOVRIN_CANNOT_CREATE: return message::cannotCreateFile;
    case TOVRIN_CANNOT_WRITE: return message::cannotWriteToFile;
    }
    return "Error: Unknown status";
}

const char* tovrin_version(void) TOVRIN_NOEXCEPT { return TOVRIN_VERSION_STRING; }

}  // extern "C"
