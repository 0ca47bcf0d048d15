#include "walk.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

namespace batch {

namespace fs = std::filesystem;

namespace {

// ASCII case only: a wide character is never one of the letters of "bmp".
template <typename Char>
bool isLetter(Char c, char lower) {
    return c == static_cast<Char>(lower) || c == static_cast<Char>(lower - 'a' + 'A');
}

bool endsWithBmp(const fs::path::string_type& name) {
    if (name.size() < 4) return false;
    const auto* tail = name.data() + name.size() - 4;
    return tail[0] == '.' && isLetter(tail[1], 'b') && isLetter(tail[2], 'm') && isLetter(tail[3], 'p');
}

// What an entry of a folder is to the walk.
enum class Kind { source, folder, other };

struct Entry {
    fs::path name;
    Kind kind;
};

}  // namespace

bool isSourceName(const fs::path& name, const std::string& suffix) {
    const fs::path::string_type& text = name.native();
    if (!endsWithBmp(text)) return false;
    if (suffix.empty()) return true;
    const fs::path::string_type tail = fs::path(suffix + ".bmp").native();
    // The suffix itself is matched exactly; only the extension may differ in case.
    const std::size_t stem = text.size() - 4;
    const std::size_t suffixLength = tail.size() - 4;
    return stem < suffixLength || text.compare(stem - suffixLength, suffixLength, tail, 0, suffixLength) != 0;
}

fs::path resultName(const fs::path& name, const std::string& suffix) {
    fs::path result = name.stem();
    result += suffix;
    result += ".bmp";
    return result;
}

Walker::Walker(const Options& options, SourceSink onSource, FailureSink onFailure)
    : options_(options), onSource_(std::move(onSource)), onFailure_(std::move(onFailure)) {}

bool Walker::walkArgument(const fs::path& argument) {
    // Paths named on the command line are followed, links included; anything
    // that is not a folder, even a missing file, is a source of its own and
    // fails with the message tovrin gives it.
    std::error_code error;
    if (!fs::is_directory(argument, error)) {
        return onSource_(sourceFor(argument, {}));
    }
    ancestors_.clear();
    if (options_.followLinks) {
        ancestors_.push_back(fs::weakly_canonical(argument, error));
    }
    return walkFolder(argument, {}, 0);
}

bool Walker::walkFolder(const fs::path& folder, const fs::path& relative, std::uint32_t depth) {
    if (options_.maxDepth && depth >= *options_.maxDepth) {
        return true;
    }
    // Read the whole folder, keeping only what the walk uses, then sort it.
    std::vector<Entry> entries;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        fs::path name = entry.path().filename();
        std::error_code typeError;
        // The type read with the folder, without a stat where the system gives it.
        const fs::file_type type = entry.symlink_status(typeError).type();
        Kind kind = Kind::other;
        if (type == fs::file_type::directory) {
            kind = Kind::folder;
        } else if (type == fs::file_type::regular) {
            kind = isSourceName(name, options_.suffix) ? Kind::source : Kind::other;
        } else if (type == fs::file_type::symlink) {
            // Only links cost a stat: a link to a folder is walked with -L, and
            // a link to a file, or to nothing, is a source like the file.
            const fs::file_type target = entry.status(typeError).type();
            if (target == fs::file_type::directory) {
                kind = options_.followLinks ? Kind::folder : Kind::other;
            } else if (target == fs::file_type::regular || target == fs::file_type::not_found) {
                kind = isSourceName(name, options_.suffix) ? Kind::source : Kind::other;
            }
        }
        if (kind != Kind::other) {
            entries.push_back({std::move(name), kind});
        }
    }
    if (error) {
        onFailure_(folder, "Error: Cannot open folder");
        // What was read before the failure is still converted.
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name.native() < b.name.native(); });

    for (const Entry& entry : entries) {
        const fs::path path = folder / entry.name;
        if (entry.kind == Kind::source) {
            if (!onSource_(sourceFor(path, relative))) return false;
            continue;
        }
        if (isOutputFolder(path)) continue;
        if (options_.followLinks) {
            // A link back to a folder on the current path would never end.
            fs::path canonical = fs::weakly_canonical(path, error);
            if (std::find(ancestors_.begin(), ancestors_.end(), canonical) != ancestors_.end()) continue;
            ancestors_.push_back(std::move(canonical));
        }
        const bool goOn = walkFolder(path, relative / entry.name, depth + 1);
        if (options_.followLinks) ancestors_.pop_back();
        if (!goOn) return false;
    }
    return true;
}

bool Walker::isOutputFolder(const fs::path& folder) const {
    // Results written inside the walked tree are not walked again.
    if (!options_.outputDir) return false;
    std::error_code error;
    return fs::equivalent(folder, *options_.outputDir, error);
}

Source Walker::sourceFor(const fs::path& file, const fs::path& relativeFolder) const {
    if (options_.inPlace) {
        return {file, file};
    }
    const fs::path name = resultName(file.filename(), options_.suffix);
    if (options_.outputDir) {
        return {file, fs::path(*options_.outputDir) / relativeFolder / name};
    }
    return {file, file.parent_path() / name};
}

}  // namespace batch
