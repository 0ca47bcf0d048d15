#pragma once

// Finds the sources below the paths of the command line, one at a time, so
// that the first conversions start at once and memory stays flat however
// large the tree: it grows with the largest single folder on the current
// path, and with a few bytes per source for the claims below.
//
// Folders are walked through open folders (batch/files.h), never into a link
// without -L. Before a source is handed on, the walk claims its result: two
// sources that come to one result, or a result that would land on a source,
// are failures, and a file reached twice is done once (skipped the second
// time). Claims are made in walk order, so which one wins does not depend on
// the workers.

#include "files.h"
#include "options.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace batch {

// One conversion to do: the source and the name its result gets.
struct Source {
    std::filesystem::path source;       // as the messages name them
    std::filesystem::path destination;
    FolderPtr sourceFolder;  // null: the source cannot be reached
    LeafName sourceName;
    FolderPtr destinationFolder;  // null: the result cannot be made
    LeafName destinationName;
    bool throughLink = false;  // the source's name is a symbolic link
    // Found in a folder under a name either mode gives its results
    // (NAME-gray.bmp, NAME-view.bmp): skipped if it already holds gray levels.
    bool namedAsResult = false;
};

// The failure of a linked source in place.
extern const char* const linkLeftAsItIs;

// Whether a file met while walking is a source: a .bmp name (any case) that
// is not an earlier result, i.e. does not end in `suffix` + ".bmp".
bool isSourceName(const std::filesystem::path& name, const std::string& suffix);
// Whether `name` ends in `suffix` + ".bmp" (the extension in any case).
bool isResultName(const std::filesystem::path& name, const std::string& suffix);

// NAME SUFFIX.bmp for the source file name `name` (its last extension dropped).
std::filesystem::path resultName(const std::filesystem::path& name, const std::string& suffix);

class Walker {
public:
    struct Sinks {
        std::function<bool(Source)> source;  // false: stop converting
        std::function<void(const std::filesystem::path&, const std::string& message)> failure;
        std::function<void()> skipped;
    };
    // The walk that feeds the conversions, with every check and claim.
    Walker(const Options& options, Sinks sinks);
    // A walk that only counts: `onSource` returns false to end it.
    Walker(const Options& options, std::function<bool()> onSource);

    // Walks `argument`: the file itself, whatever its name, or the folder's
    // sources in path order. Once a sink has asked to stop, the rest is only
    // counted (notReached()). False when a counting walk was ended.
    bool walkArgument(const std::filesystem::path& argument);

    // Sources found after the conversions were stopped.
    std::uint64_t notReached() const { return notReached_; }

private:
    struct OutputLevel {
        LeafName name;
        FolderPtr folder;
        bool tried = false;
    };
    struct Place {
        std::uint64_t source = 0;  // the file whose result it is
        bool isSource = false;
        bool isResult = false;
    };

    bool walkFolder(const FolderPtr& folder, const std::filesystem::path& shown, std::uint32_t depth);
    // `named`: given on the command line, so converted whatever its name.
    bool offer(const FolderPtr& folder, const LeafName& name, const std::filesystem::path& shown, bool throughLink,
               bool named);
    // Whether the claim of the result goes through; if not, the source is reported.
    bool claim(const Source& job);
    FolderPtr outputFolder();
    void removeLeftovers(const Folder& folder, const std::vector<Entry>& entries);

    const Options& options_;
    const bool counting_;
    Sinks sinks_;
    std::function<bool()> onCount_;
    bool stopped_ = false;
    std::uint64_t notReached_ = 0;
    FolderPtr outputRoot_;
    std::vector<OutputLevel> outputs_;  // the output folders of the folders on the current path
    std::vector<FileId> ancestors_;     // with -L only: a loop ends the descent
    std::unordered_map<std::uint64_t, Place> places_;  // by folder and name, hashed
    std::unordered_set<std::uint64_t> replaced_;        // --in-place: files by identity, hashed
};

}  // namespace batch
