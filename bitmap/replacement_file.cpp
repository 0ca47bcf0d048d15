#include "bitmap/replacement_file.h"

#include "bitmap/failure.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/random.h>
#endif
#else
#include <system_error>
#endif

namespace tovrin {

namespace {

constexpr std::size_t randomLength = 12;

// Twelve characters of 6 random bits each: 72 bits no other user can guess,
// and a name short enough beside any other. `-` and `_` make the alphabet 64
// long, so each byte's low bits pick a character without bias.
std::array<char, randomLength> randomCharacters() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::array<unsigned char, randomLength> bytes{};
#if defined(__linux__) || defined(__APPLE__)
    const bool random = getentropy(bytes.data(), bytes.size()) == 0;
#else
    const bool random = false;
#endif
    if (!random) {
        // No entropy source: the clock and a counter still make names differ,
        // and creation stays exclusive, so a guessed name costs only a retry.
        static std::atomic<std::uint64_t> counter{0};
        std::uint64_t state = static_cast<std::uint64_t>(
                                  std::chrono::high_resolution_clock::now().time_since_epoch().count()) +
                              0x9E3779B97F4A7C15u * ++counter;
        for (unsigned char& byte : bytes) {
            state = (state ^ (state >> 31)) * 0xBF58476D1CE4E5B9u;
            byte = static_cast<unsigned char>(state >> 56);
        }
    }
    std::array<char, randomLength> characters{};
    for (std::size_t i = 0; i < randomLength; ++i) {
        characters[i] = alphabet[bytes[i] & 63];
    }
    return characters;
}

std::string hiddenName() {
    const std::array<char, randomLength> characters = randomCharacters();
    return std::string(".tovrin-").append(characters.data(), characters.size()).append(".tmp");
}

// Enough tries that only a folder the user cannot write, not chance, ends them.
constexpr int attempts = 100;

}  // namespace

#if defined(__unix__) || defined(__APPLE__)

namespace {

// The one replacement a signal handler may have to remove: its folder's
// descriptor, published last, and its name. Lock-free atomics and a plain
// buffer are all a handler may touch.
std::atomic<bool> pendingTaken{false};
std::atomic<int> pendingFolder{-1};
char pendingName[32];
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

bool registerPending(int folder, const std::string& name) {
    if (name.size() >= sizeof pendingName || pendingTaken.exchange(true)) {
        return false;
    }
    std::memcpy(pendingName, name.c_str(), name.size() + 1);
    pendingFolder.store(folder);
    return true;
}

void unregisterPending() {
    pendingFolder.store(-1);
    pendingTaken.store(false);
}

// A descriptor that only names the folder: enough to create, rename and
// remove in it, and it needs no right to list it.
int openFolder(const std::string& folder) {
#if defined(O_PATH)
    constexpr int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
    constexpr int flags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    return open(folder.c_str(), flags);
}

}  // namespace

void removePendingReplacement() noexcept {
    const int folder = pendingFolder.load();
    if (folder >= 0) {
        unlinkat(folder, pendingName, 0);
    }
}

bool ReplacementFile::create(const FileName& replaced, int& error) {
    const std::size_t slash = replaced.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : replaced.substr(0, slash);
    leaf_ = slash == std::string::npos ? replaced : replaced.substr(slash + 1);
    folder_ = openFolder(folder);
    if (folder_ < 0 || fstatat(folder_, leaf_.c_str(), &original_, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return false;
    }
    for (int attempt = 0; attempt < attempts; ++attempt) {
        name_ = hiddenName();
        // Known before it exists, so that no moment has a file a handler
        // would miss; a name it removes without the file is no harm.
        registered_ = registerPending(folder_, name_);
        // Never through a link someone put at the name, never a file that was
        // already there; the owner alone may read it until it is complete.
        const int descriptor =
            openat(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            stream_.reset(fdopen(descriptor, "wb"));
            if (stream_) {
                return true;
            }
            error = errno;
            close(descriptor);
            unlinkat(folder_, name_.c_str(), 0);
            break;
        }
        error = errno;
        if (registered_) {
            unregisterPending();
            registered_ = false;
        }
        if (error != EEXIST) {
            break;
        }
    }
    name_.clear();
    return false;
}

ReplacementFile::~ReplacementFile() {
    stream_.reset();
    if (!name_.empty()) {
        unlinkat(folder_, name_.c_str(), 0);
    }
    if (registered_) {
        unregisterPending();
    }
    if (folder_ >= 0) {
        close(folder_);
    }
}

// A result that still sits in the stream's buffer is not written yet: a full
// disk shows only when it is flushed, so flushing and closing are checked
// too. The result is also on the disk before it takes the original's name.
void ReplacementFile::commit() {
    std::FILE* stream = stream_.release();
    const int descriptor = fileno(stream);
    const bool flushed = std::fflush(stream) == 0;
    // The owner and group where the user may give them, so that converting
    // another user's file leaves it theirs; then the bits, which a change of
    // owner may have cleared.
    [[maybe_unused]] const int owned = fchown(descriptor, original_.st_uid, original_.st_gid);
    const bool moded = fchmod(descriptor, original_.st_mode & 07777) == 0;
    const bool synced = fsync(descriptor) == 0;
    const bool closed = std::fclose(stream) == 0;
    if (!flushed || !moded || !synced || !closed) {
        throw Failure::cannotWrite;
    }
    // A name that leads to another file by now is not the one read: it stays.
    struct stat now {};
    if (fstatat(folder_, leaf_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != original_.st_dev ||
        now.st_ino != original_.st_ino) {
        throw Failure::cannotWrite;
    }
    if (renameat(folder_, name_.c_str(), folder_, leaf_.c_str()) != 0) {
        throw Failure::cannotWrite;
    }
    name_.clear();
    if (registered_) {
        unregisterPending();
        registered_ = false;
    }
}

#else

namespace fs = std::filesystem;

void removePendingReplacement() noexcept {}

// Without a descriptor for the folder: a name taken only while free.
bool ReplacementFile::create(const FileName& replaced, int& error) {
    std::error_code ignored;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const FileName name = replaced.parent_path() / hiddenName();
        if (fs::exists(name, ignored)) {
            continue;
        }
        stream_.reset(std::fopen(name.string().c_str(), "wb"));
        if (!stream_) {
            error = errno;
            return false;
        }
        name_ = name;
        replaced_ = replaced;
        return true;
    }
    error = EEXIST;
    return false;
}

ReplacementFile::~ReplacementFile() {
    stream_.reset();
    if (!name_.empty()) {
        std::error_code ignored;
        fs::remove(name_, ignored);
    }
}

void ReplacementFile::commit() {
    std::FILE* stream = stream_.release();
    const bool flushed = std::fflush(stream) == 0;
    const bool closed = std::fclose(stream) == 0;
    if (!flushed || !closed) {
        throw Failure::cannotWrite;
    }
    std::error_code error;
    fs::permissions(name_, fs::status(replaced_, error).permissions(), error);
    // Unlike std::rename here, this replaces a file that already has the name.
    fs::rename(name_, replaced_, error);
    if (error) {
        throw Failure::cannotWrite;
    }
    name_.clear();
}

#endif

}  // namespace tovrin
