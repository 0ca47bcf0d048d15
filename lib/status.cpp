// The message line of each status, and the version.

#include "bitmap/messages.h"

#include <tovrin/tovrin.h>

extern "C" {

const char* tovrin_status_message(tovrin_status s) TOVRIN_NOEXCEPT {
    using namespace tovrin;
    switch (s) {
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
