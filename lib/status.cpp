// The message line of each status, the only place the texts are written, and
// the version.

#include <tovrin/tovrin.h>

#include <cstring>

namespace {

constexpr const char* cannotOpenFile = "Error: Cannot open file";
constexpr const char* badImageFormat = "Error: Bad image format";
constexpr const char* memoryAllocationFailed = "Error: Memory allocation failed";
constexpr const char* cannotCreateFile = "Error: Cannot create file";
constexpr const char* cannotWriteToFile = "Error: Cannot write to file";

}  // namespace

extern "C" {

const char* tovrin_status_message(tovrin_status s) TOVRIN_NOEXCEPT {
    // A C caller may pass any int, and in C++ reading an enum outside its
    // enumerators' range is undefined: read the bits as an int instead.
    int code = 0;
    static_assert(sizeof code == sizeof s);
    std::memcpy(&code, &s, sizeof code);
    switch (code) {
    case TOVRIN_OK: return "";
    case TOVRIN_CANNOT_OPEN: return cannotOpenFile;
    case TOVRIN_BAD_FORMAT: return badImageFormat;
    case TOVRIN_NO_MEMORY: return memoryAllocationFailed;
    case TOVRIN_CANNOT_CREATE: return cannotCreateFile;
    case TOVRIN_CANNOT_WRITE: return cannotWriteToFile;
    }
    return "Error: Unknown status";
}

const char* tovrin_version(void) TOVRIN_NOEXCEPT { return TOVRIN_VERSION_STRING; }

}  // extern "C"
