#include "walk.h"

#include <algorithm>
#include <utility>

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
enum class Kind { source, linkedSource, folder, linkedFolder };

struct Found {
    LeafName name;
    Kind kind;
};

// 64 bits stand for a place or a file; two sources would have to meet one
// chance in 2^64 per pair to be taken for each other.
std::uint64_t mix(std::uint64_t seed, std::uint64_t value) {
    seed ^= value + 0x9E3779B97F4A7C15u + (seed << 6) + (seed >> 2);
    return seed * 0xBF58476D1CE4E5B9u;
}

std::uint64_t keyOf(FileId id) { return mix(mix(0, id.device), id.inode); }

std::uint64_t placeOf(FileId folder, const LeafName& name) {
#ifdef TOVRIN_ATOMIC_POSIX
    return mix(keyOf(folder), std::hash<LeafName>{}(name));
#else
    return mix(keyOf(folder), fs::hash_value(name));
#endif
}

const std::string cannotOpenFolder = "Error: Cannot open folder";

}  // namespace

const char* const linkLeftAsItIs = "Error: Symbolic link left as it is";

bool isResultName(const fs::path& name, const std::string& suffix) {
    const fs::path::string_type& text = name.native();
    if (!endsWithBmp(text)) return false;
    const fs::path::string_type tail = fs::path(suffix + ".bmp").native();
    // The suffix itself is matched exactly; only the extension may differ in case.
    const std::size_t stem = text.size() - 4;
    const std::size_t suffixLength = tail.size() - 4;
    return stem >= suffixLength && text.compare(stem - suffixLength, suffixLength, tail, 0, suffixLength) == 0;
}

bool isSourceName(const fs::path& name, const std::string& suffix) {
    return endsWithBmp(name.native()) && (suffix.empty() || !isResultName(name, suffix));
}

fs::path resultName(const fs::path& name, const std::string& suffix) {
    fs::path result = name.stem();
    result += suffix;
    result += ".bmp";
    return result;
}

Walker::Walker(const Options& options, Sinks sinks)
    : options_(options), counting_(false), sinks_(std::move(sinks)) {
    if (options_.outputDir) {
        outputRoot_ = openFolder(*options_.outputDir);
        if (outputRoot_) {
            std::vector<Entry> entries;
            listFolder(*outputRoot_, entries);
            removeLeftovers(*outputRoot_, entries);
        }
    }
}

Walker::Walker(const Options& options, std::function<bool()> onSource)
    : options_(options), counting_(true), onCount_(std::move(onSource)) {
    if (options_.outputDir) outputRoot_ = openFolder(*options_.outputDir);
}

bool Walker::walkArgument(const fs::path& argument) {
    // Paths named on the command line are followed, links included; anything
    // that is not a folder, even a missing file, is a source of its own and
    // fails with the message tovrin gives it.
    outputs_.clear();
    if (!isFolder(argument)) {
        const fs::path parent = argument.has_parent_path() ? argument.parent_path() : fs::path(".");
        return offer(openFolder(parent), argument.filename().native(), argument, isLink(argument), true);
    }
    const FolderPtr folder = openFolder(argument);
    if (!folder) {
        if (!counting_ && !stopped_) sinks_.failure(argument, cannotOpenFolder);
        return true;
    }
    ancestors_.assign(1, folder->id());
    return walkFolder(folder, argument, 0);
}

bool Walker::walkFolder(const FolderPtr& folder, const fs::path& shown, std::uint32_t depth) {
    if (options_.maxDepth && depth >= *options_.maxDepth) {
        return true;
    }
    // Read the whole folder, keeping only what the walk uses, then sort it.
    std::vector<Entry> entries;
    const bool complete = listFolder(*folder, entries);
    const bool working = !counting_ && !stopped_;
    if (!complete && working) {
        // What was read before the failure is still converted.
        sinks_.failure(shown, cannotOpenFolder);
    }
    if (working) removeLeftovers(*folder, entries);
    const bool deeper = !options_.maxDepth || depth + 1 < *options_.maxDepth;
    std::vector<Found> found;
    for (Entry& entry : entries) {
        switch (entry.kind) {
        case EntryKind::file:
            if (isSourceName(entry.name, options_.suffix)) found.push_back({std::move(entry.name), Kind::source});
            break;
        case EntryKind::folder:
            if (deeper) found.push_back({std::move(entry.name), Kind::folder});
            break;
        case EntryKind::link: {
            // Only links cost a stat: a link to a folder is walked with -L, and
            // a link to a file, or to nothing, is a source like the file.
            const bool named = isSourceName(entry.name, options_.suffix);
            if (!named && !(options_.followLinks && deeper)) break;
            const EntryKind target = linkTarget(*folder, entry.name);
            if (target == EntryKind::folder && options_.followLinks && deeper) {
                found.push_back({std::move(entry.name), Kind::linkedFolder});
            } else if (target != EntryKind::folder && named) {
                found.push_back({std::move(entry.name), Kind::linkedSource});
            }
            break;
        }
        case EntryKind::other:
            // A pipe, device or socket under a bitmap's name is a failure
            // line, not silence: opened without blocking, it is seen for what it is.
            if (isSourceName(entry.name, options_.suffix)) found.push_back({std::move(entry.name), Kind::source});
            break;
        }
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });

    for (const Found& entry : found) {
        const fs::path path = shown / entry.name;
        if (entry.kind == Kind::source || entry.kind == Kind::linkedSource) {
            if (!offer(folder, entry.name, path, entry.kind == Kind::linkedSource, false)) return false;
            continue;
        }
        const FolderPtr child = openChild(*folder, entry.name, entry.kind == Kind::linkedFolder);
        if (!child) {
            if (!counting_ && !stopped_) sinks_.failure(path, cannotOpenFolder);
            continue;
        }
        // Results written inside the walked tree are not walked again.
        if (outputRoot_ && child->id() == outputRoot_->id()) continue;
        if (options_.followLinks) {
            // A link back to a folder on the current path would never end.
            if (std::find(ancestors_.begin(), ancestors_.end(), child->id()) != ancestors_.end()) continue;
            ancestors_.push_back(child->id());
        }
        outputs_.push_back({entry.name, nullptr, false});
        const bool goOn = walkFolder(child, path, depth + 1);
        outputs_.pop_back();
        if (options_.followLinks) ancestors_.pop_back();
        if (!goOn) return false;
    }
    return true;
}

bool Walker::offer(const FolderPtr& folder, const LeafName& name, const fs::path& shown, bool throughLink,
                   bool named) {
    if (counting_) return onCount_();
    if (stopped_) {
        ++notReached_;
        return true;
    }
    if (options_.inPlace && throughLink) {
        // Never written through: the file it leads to may be anyone's.
        sinks_.failure(shown, linkLeftAsItIs);
        return true;
    }
    Source job{shown, shown, folder, name, folder, name, throughLink};
    job.namedAsResult = !named && (isResultName(fs::path(name), "-gray") || isResultName(fs::path(name), "-view"));
    if (!options_.inPlace) {
        const fs::path result = resultName(fs::path(name), options_.suffix);
        job.destinationName = result.native();
        if (options_.outputDir) {
            fs::path folders = *options_.outputDir;
            for (const OutputLevel& level : outputs_) folders /= level.name;
            job.destination = folders / result;
            job.destinationFolder = outputFolder();
        } else {
            job.destination = shown.parent_path() / result;
        }
    }
    if (!claim(job)) return true;
    if (!sinks_.source(std::move(job))) {
        stopped_ = true;
        ++notReached_;
    }
    return true;
}

bool Walker::claim(const Source& job) {
    FileId id;
    if (!job.sourceFolder || !identify(*job.sourceFolder, job.sourceName, id)) {
        return true;  // nothing there: the conversion says so
    }
    const std::uint64_t file = keyOf(id);
    if (options_.inPlace) {
        // Each file is replaced once, whatever names lead to it.
        if (!replaced_.insert(file).second) {
            sinks_.skipped();
            return false;
        }
        return true;
    }
    if (!job.destinationFolder) return true;
    const std::uint64_t source = placeOf(job.sourceFolder->id(), job.sourceName);
    const std::uint64_t result = placeOf(job.destinationFolder->id(), job.destinationName);
    const std::string resultShown = printable(job.destination);
    if (source == result) {
        sinks_.failure(job.source, "Error: Clash: the result would replace the source itself");
        return false;
    }
    if (const auto earlier = places_.find(result); earlier != places_.end()) {
        if (earlier->second.isSource) {
            sinks_.failure(job.source, "Error: Clash: the result " + resultShown + " would replace another source");
            return false;
        }
        if (earlier->second.source == file) {
            sinks_.skipped();  // the same file reached again
            return false;
        }
        sinks_.failure(job.source, "Error: Clash: " + resultShown + " is the result of another source too");
        return false;
    }
    if (const auto earlier = places_.find(source); earlier != places_.end() && earlier->second.isResult) {
        sinks_.failure(job.source, "Error: Clash: this file is the result of another source");
        return false;
    }
    places_[source].isSource = true;
    Place& place = places_[result];
    place.isResult = true;
    place.source = file;
    return true;
}

FolderPtr Walker::outputFolder() {
    // Made on the first result that needs it, so that folders without
    // sources are not mirrored.
    FolderPtr parent = outputRoot_;
    for (OutputLevel& level : outputs_) {
        if (!parent) return nullptr;
        if (!level.tried) {
            level.tried = true;
            bool existed = false;
            level.folder = makeChild(*parent, level.name, existed);
            if (level.folder && existed) {
                std::vector<Entry> entries;
                listFolder(*level.folder, entries);
                removeLeftovers(*level.folder, entries);
            }
        }
        parent = level.folder;
    }
    return parent;
}

void Walker::removeLeftovers(const Folder& folder, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        if (entry.kind == EntryKind::file && tovrin::isTemporaryName(entry.name)) {
            tovrin::removeLeftover(folder.handle(), entry.name);
        }
    }
}

}  // namespace batch
