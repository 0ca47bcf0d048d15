#include "lib/atomic_file.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#ifdef TOVRIN_ATOMIC_POSIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/random.h>
#endif
#else
#include <io.h>
#include <system_error>
#endif

namespace tovrin {

namespace {

constexpr std::size_t randomLength = 12;
constexpr char namePrefix[] = ".tovrin-";
constexpr char nameSuffix[] = ".tmp";
constexpr std::size_t nameLength = sizeof namePrefix - 1 + randomLength + sizeof nameSuffix - 1;
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Twelve characters of 6 random bits each: 72 bits no other user can guess,
// and a name short enough beside any other. `-` and `_` make the alphabet 64
// long, so each byte's low bits pick a character without bias.
std::array<char, randomLength> randomCharacters() {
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
    return std::string(namePrefix).append(characters.data(), characters.size()).append(nameSuffix);
}

// Enough tries that only a folder the user cannot write, not chance, ends them.
constexpr int attempts = 100;

template <typename Char>
bool matchesTemporaryName(const std::basic_string<Char>& name) {
    if (name.size() != nameLength) {
        return false;
    }
    const std::string prefix(namePrefix);
    const std::string suffix(nameSuffix);
    for (std::size_t i = 0; i < nameLength; ++i) {
        // Wide or narrow, signed or not: a code past ASCII is never one of ours.
        const auto code = static_cast<std::uint32_t>(name[i]);
        if (code == 0 || code > 127) {
            return false;
        }
        const char c = static_cast<char>(code);
        const bool fits = i < prefix.size()                 ? c == prefix[i]
                          : i < prefix.size() + randomLength ? std::strchr(alphabet, c) != nullptr
                                                             : c == suffix[i - prefix.size() - randomLength];
        if (!fits) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool isTemporaryName(const LeafName& name) {
#ifdef TOVRIN_ATOMIC_POSIX
    return matchesTemporaryName(name);
#else
    return matchesTemporaryName(name.native());
#endif
}

#ifdef TOVRIN_ATOMIC_POSIX

namespace {

// The temporary files a signal handler may have to remove: each one's folder
// descriptor, published last, and its name. Lock-free atomics and plain
// buffers are all a handler may touch. One slot per file written at once: the
// tool writes one, tovrin-batch one per worker (at most 1024).
struct Pending {
    std::atomic<bool> taken{false};
    std::atomic<int> folder{-1};
    char name[nameLength + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
// Constant-initialised: pages of slots never used are never touched.
constexpr std::size_t pendingSlots = 1024;
constinit Pending pending[pendingSlots];

int registerPending(int folder, const std::string& name) {
    for (std::size_t slot = 0; slot < pendingSlots; ++slot) {
        if (!pending[slot].taken.load(std::memory_order_relaxed) && !pending[slot].taken.exchange(true)) {
            std::memcpy(pending[slot].name, name.c_str(), nameLength + 1);
            pending[slot].folder.store(folder);
            return static_cast<int>(slot);
        }
    }
    return -1;
}

void unregisterPending(int& slot) {
    if (slot >= 0) {
        pending[slot].folder.store(-1);
        pending[slot].taken.store(false);
        slot = -1;
    }
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The lock says "being written": taken at once, it fails only while a remover
// holds it. Systems without locks on this file system still get their files.
bool lockForWriting(int descriptor) {
    return flock(descriptor, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EAGAIN);
}

}  // namespace

void removeUnfinishedFiles() noexcept {
    for (Pending& slot : pending) {
        const int folder = slot.folder.load();
        if (folder >= 0) {
            unlinkat(folder, slot.name, 0);
        }
    }
}

bool AtomicFile::create(const FolderHandle& folder, int& error) {
    folder_ = folder;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        name_ = hiddenName();
        // Known before it exists, so that no moment has a file a handler
        // would miss; a name it removes without the file is no harm.
        slot_ = registerPending(folder_, name_);
        // Never through a link someone put at the name, never a file that was
        // already there; the owner alone may read it until it is complete.
        const int descriptor =
            openat(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            error = errno;
            unregisterPending(slot_);
            if (error != EEXIST) {
                break;
            }
            continue;
        }
        // A remover of leftovers that came between the creation and the lock
        // holds the lock, or has already unlinked the name: another name then.
        struct stat held {};
        struct stat named {};
        if (!lockForWriting(descriptor) || fstat(descriptor, &held) != 0 ||
            fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(held, named)) {
            close(descriptor);
            unregisterPending(slot_);
            continue;
        }
        stream_.reset(fdopen(descriptor, "wb"));
        if (stream_) {
            return true;
        }
        error = errno;
        close(descriptor);
        unlinkat(folder_, name_.c_str(), 0);
        unregisterPending(slot_);
        break;
    }
    name_.clear();
    return false;
}

AtomicFile::~AtomicFile() {
    stream_.reset();
    if (!name_.empty()) {
        unlinkat(folder_, name_.c_str(), 0);
    }
    unregisterPending(slot_);
}

// A result that still sits in the stream's buffer is not written yet: a full
// disk shows only when it is flushed, so flushing and closing are checked
// too.
AtomicFile::Outcome AtomicFile::commit(const Commit& how) {
    std::FILE* stream = stream_.release();
    const int descriptor = fileno(stream);
    const bool flushed = std::fflush(stream) == 0;
    mode_t mode = static_cast<mode_t>(how.mode & 07777);
    if (how.ownerOf != nullptr) {
        // The owner and group where the user may give them, so that converting
        // another user's file leaves it theirs; then the bits, which a change
        // of owner may have cleared.
        [[maybe_unused]] const int owned = fchown(descriptor, how.ownerOf->st_uid, how.ownerOf->st_gid);
        mode = how.ownerOf->st_mode & 07777;
    }
    const bool moded = fchmod(descriptor, mode) == 0;
    const bool synced = !how.flush || fsync(descriptor) == 0;
    const bool closed = std::fclose(stream) == 0;
    if (!flushed || !moded || !synced || !closed) {
        return Outcome::cannotWrite;
    }
    // A name that leads to another file by now is not the one read: it stays.
    if (how.replacing != nullptr) {
        struct stat now {};
        if (fstatat(folder_, how.name->c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, *how.replacing)) {
            return Outcome::nameChanged;
        }
    }
    if (renameat(folder_, name_.c_str(), folder_, how.name->c_str()) != 0) {
        return Outcome::cannotRename;
    }
    name_.clear();
    unregisterPending(slot_);
    return Outcome::done;
}

void removeLeftover(const FolderHandle& folder, const LeafName& name) {
    const int descriptor = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return;
    }
    // Locked, it is a live run's; the name checked again under the lock, it
    // is still the file that was locked.
    struct stat held {};
    struct stat named {};
    if (fstat(descriptor, &held) == 0 && S_ISREG(held.st_mode) && flock(descriptor, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named)) {
        unlinkat(folder, name.c_str(), 0);
    }
    close(descriptor);
}

#else

namespace fs = std::filesystem;

void removeUnfinishedFiles() noexcept {}

// A name taken only while free. Windows keeps a file that is open from
// being removed, which is the lock here.
bool AtomicFile::create(const FolderHandle& folder, int& error) {
    folder_ = folder;
    std::error_code ignored;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const LeafName name = hiddenName();
        if (fs::exists(folder_ / name, ignored)) {
            continue;
        }
        stream_.reset(std::fopen((folder_ / name).string().c_str(), "wb"));
        if (!stream_) {
            error = errno;
            return false;
        }
        name_ = name;
        return true;
    }
    error = EEXIST;
    return false;
}

AtomicFile::~AtomicFile() {
    stream_.reset();
    if (!name_.empty()) {
        std::error_code ignored;
        fs::remove(folder_ / name_, ignored);
    }
}

AtomicFile::Outcome AtomicFile::commit(const Commit& how) {
    std::FILE* stream = stream_.release();
    const bool flushed = std::fflush(stream) == 0;
    const bool synced = !how.flush || _commit(_fileno(stream)) == 0;
    const bool closed = std::fclose(stream) == 0;
    if (!flushed || !synced || !closed) {
        return Outcome::cannotWrite;
    }
    std::error_code error;
    if (how.ownerOf != nullptr && how.ownerOf->permissions != fs::perms::unknown) {
        fs::permissions(folder_ / name_, how.ownerOf->permissions, error);
    }
    // Unlike std::rename here, this replaces a file that already has the name.
    fs::rename(folder_ / name_, folder_ / *how.name, error);
    if (error) {
        return Outcome::cannotRename;
    }
    name_.clear();
    return Outcome::done;
}

void removeLeftover(const FolderHandle& folder, const LeafName& name) {
    std::error_code ignored;
    fs::remove(folder / name, ignored);
}

#endif

}  // namespace tovrin
