/*
 * Turns the argument words into a Parsed. Each word is a path, the "--" that ends the options, a
 * long option given by its full name or an unambiguous start of it, or a cluster of short letters.
 * Every option goes through Parser::apply, which sets its Options field or records a usage error.
 * Parsing stops at the first error, or right after help or version. After the loop, --view sets
 * the default suffix and the options that exclude each other are checked in a fixed order, so only
 * the first conflict is reported. conversionFlags turns the result into the library's TOVRIN_*
 * bits, and the text functions supply what main prints.
 */
#include "options.h"

#include <tovrin/tovrin.h>

#include <charconv>
#include <cstring>

namespace batch {

namespace {

// One row of the long-option table: key sends it to the same apply case as its short letter, or to
// one of the private codes below.
struct LongOption {
    const char* name;
    char key;  // the short form, or a private code for options without one
    bool takesValue;
};

// The private codes are control characters, never in shortWithValue or shortFlags, so only the
// long table can reach their cases in apply.
constexpr char keyInPlace = 1;
constexpr char keyMaxDepth = 2;
constexpr char keyHelp = 3;
constexpr char keyVersion = 4;
constexpr char keyView = 5;
constexpr char keyAnyBmp = 6;

// A start of a name must fit one row only: "--v" matches both version and view and is ambiguous,
// while "--vi" is taken as --view.
constexpr LongOption longOptions[] = {
    {"output", 'o', true},         {"suffix", 's', true}, {"in-place", keyInPlace, false},
    {"expand", 'e', false},        {"jobs", 'j', true},   {"force", 'f', false},
    {"follow", 'L', false},        {"max-depth", keyMaxDepth, true}, {"quiet", 'q', false},
    {"help", keyHelp, false},      {"version", keyVersion, false},  {"view", keyView, false},
    {"any-bmp", keyAnyBmp, false},
};

// A letter listed here takes a value; any letter in neither string is an invalid option.
constexpr const char* shortWithValue = "osj";
constexpr const char* shortFlags = "iefLqh";

// Accepts only a whole run of decimal digits that fits 32 bits: "", "-1", "4x" and "4294967296"
// all give nullopt.
std::optional<std::uint32_t> parseCount(const std::string& text) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

// suffixGiven is public so that the final checks can tell an explicit -s, even an empty one, from
// the default.
class Parser {
public:
    explicit Parser(Parsed& parsed) : parsed_(parsed) {}

    // Applies one option; false once the command line is known to be unusable.
    bool apply(char key, const std::string& shown, const std::string& value) {
        Options& o = parsed_.options;
        switch (key) {
        case 'o':
            // An empty -o is refused here, while an empty -s is accepted and only checked against
            // --output and --in-place after the loop.
            if (value.empty()) return fail("option '" + shown + "' needs a folder");
            o.outputDir = value;
            return true;
        case 's':
            o.suffix = value;
            suffixGiven = true;
            return true;
        case keyInPlace: o.inPlace = true; return true;
        case 'i': o.inPlace = true; return true;
        case 'e': o.expand = true; return true;
        case keyView: o.view = true; return true;
        case keyAnyBmp: o.anyBmp = true; return true;
        case 'f': o.force = true; return true;
        case 'L': o.followLinks = true; return true;
        case 'q': o.quiet = true; return true;
        case 'j': {
            const auto jobs = parseCount(value);
            // Zero is refused, so a job count of 0 only ever means the default, which runBatch
            // replaces with the processor count; "-j 2000" fails too.
            if (!jobs || *jobs == 0 || *jobs > 1024) {
                return fail("invalid number of jobs '" + value + "' (1 to 1024)");
            }
            o.jobs = *jobs;
            return true;
        }
        case keyMaxDepth: {
            const auto depth = parseCount(value);
            if (!depth) return fail("invalid depth '" + value + "'");
            // A depth of 0 is allowed: the walk then returns before reading any named folder, so
            // only files named on the command line are converted.
            o.maxDepth = *depth;
            return true;
        }
        case keyHelp:
        // Help and version only set the action; the caller returns right after them, so nothing
        // later on the line is parsed or checked.
        case 'h': parsed_.action = Parsed::Action::help; return true;
        case keyVersion: parsed_.action = Parsed::Action::version; return true;
        }
        return fail("invalid option -- '" + shown + "'");
    }

    // Always false, so a caller can return its result; the first error ends parsing, so its text
    // is the one reported.
    bool fail(std::string text) {
        parsed_.action = Parsed::Action::usageError;
        parsed_.error = std::move(text);
        return false;
    }

    bool suffixGiven = false;

private:
    Parsed& parsed_;
};

}  // namespace

Parsed parseArguments(const std::vector<std::string>& arguments) {
    Parsed parsed;
    Parser parser(parsed);
    bool optionsEnded = false;
    bool wantsText = false;  // --help or --version: they win over everything after them
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // A lone "-" is shorter than two characters and so is a path, as is every word after "--".
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            parsed.options.paths.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word[1] == '-') {
            // A long option, or any unambiguous start of one, as getopt_long takes them.
            const std::size_t equals = word.find('=');
            // The name runs from after "--" up to any '=': for "--jobs=4" the '=' sits at 6, so
            // the name is the 4 characters "jobs".
            const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const LongOption* match = nullptr;
            int matches = 0;
            // An exact name ends the search as a single match; "--=x" gives an empty name, which
            // starts every row and so is ambiguous.
            for (const LongOption& option : longOptions) {
                if (name == option.name) {
                    match = &option;
                    matches = 1;
                    break;
                }
                if (std::strncmp(option.name, name.c_str(), name.size()) == 0) {
                    match = &option;
                    ++matches;
                }
            }
            if (matches == 0) {
                parser.fail("unrecognized option '" + word + "'");
                return parsed;
            }
            if (matches > 1) {
                parser.fail("option '" + word + "' is ambiguous");
                return parsed;
            }
            // Messages use the full name even when the user typed an abbreviation.
            const std::string shown = std::string("--") + match->name;
            std::string value;
            if (match->takesValue) {
                if (equals != std::string::npos) {
                    value = word.substr(equals + 1);
                } else if (i + 1 < arguments.size()) {
                    value = arguments[++i];
                } else {
                    parser.fail("option '" + shown + "' requires an argument");
                    return parsed;
                }
            } else if (equals != std::string::npos) {
                parser.fail("option '" + shown + "' doesn't allow an argument");
                return parsed;
            }
            if (!parser.apply(match->key, shown, value)) return parsed;
            wantsText = wantsText || match->key == keyHelp || match->key == keyVersion;
            if (wantsText) return parsed;
            continue;
        }
        // A cluster of short options: -fq, -j4, -j 4, -oDIR.
        for (std::size_t at = 1; at < word.size(); ++at) {
            const char key = word[at];
            // A value letter takes the rest of the word, or else the next word, and ends the
            // cluster: "-fj4" sets force and then 4 jobs, while "-jf" reads "f" as the job count
            // and fails.
            if (std::strchr(shortWithValue, key) != nullptr) {
                std::string value;
                if (at + 1 < word.size()) {
                    value = word.substr(at + 1);
                } else if (i + 1 < arguments.size()) {
                    value = arguments[++i];
                } else {
                    parser.fail(std::string("option requires an argument -- '") + key + "'");
                    return parsed;
                }
                if (!parser.apply(key, std::string(1, key), value)) return parsed;
                break;
            }
            if (std::strchr(shortFlags, key) == nullptr) {
                parser.fail(std::string("invalid option -- '") + key + "'");
                return parsed;
            }
            // The result can be ignored: every letter of shortFlags has a case in apply.
            parser.apply(key, std::string(1, key), "");
            // Only 'h' needs this, since --version has no short form.
            if (key == 'h') return parsed;  // as --help: nothing after it counts
        }
    }

    Options& o = parsed.options;
    // Runs after the loop, so an explicit -s wins wherever it stands relative to --view.
    if (!parser.suffixGiven && o.view) o.suffix = "-view";
    // Each later check assumes the earlier ones passed; only the first problem found is reported.
    if (o.paths.empty()) {
        parser.fail("missing file or folder operand");
    } else if (o.inPlace && o.outputDir) {
        parser.fail("--in-place and --output exclude each other");
    } else if (o.view && o.expand) {
        // Two answers to one question: the viewable form of a colour source
        // is not its expansion, and for a gray one they agree.
        parser.fail("--view and --expand exclude each other");
    } else if (o.expand && o.anyBmp) {
        // The expansion reads uncompressed 8-bit sources only, as tovrin's /r.
        parser.fail("--expand and --any-bmp exclude each other (--view --any-bmp reads every kind)");
    } else if (o.inPlace && parser.suffixGiven) {
        // suffixGiven is set even for an empty suffix, so "-i -s ''" fails here too.
        parser.fail("--in-place and --suffix exclude each other");
    } else if (o.suffix.find_first_of("/\\") != std::string::npos) {
        parser.fail("the suffix '" + o.suffix + "' holds a folder separator");
    } else if (o.suffix.empty() && !o.outputDir && !o.inPlace) {
        // NAME.bmp would be its own destination.
        parser.fail("an empty suffix needs --output or --in-place");
    }
    return parsed;
}

// Each option sets one bit independently: --view --any-bmp gives TOVRIN_VIEWABLE | TOVRIN_ANY_BMP.
unsigned conversionFlags(const Options& options) {
    return (options.expand ? TOVRIN_EXPAND_PALETTE : 0u) | (options.view ? TOVRIN_VIEWABLE : 0u) |
           (options.anyBmp ? TOVRIN_ANY_BMP : 0u);
}

std::string helpText() {
    return R"(Usage: tovrin-batch [OPTION]... PATH...
Convert every bitmap in the given files and folders into an 8-bit gray bitmap,
with exactly the bytes tovrin writes for each.

A folder is walked recursively; every file whose name ends in .bmp (any case)
is converted, except names that end in the suffix plus .bmp (earlier results)
and gray results of the other mode found in a folder: NAME-gray.bmp or
NAME-view.bmp already holding gray levels. A file named on the command line
is converted whatever its name; compact gray bitmaps (what the default run
writes) are sources only for --view and -e.
A complete result not older than its source is left alone, so a stopped run
resumes. Two sources with one result are a failure, never an overwrite.

      --view            write the viewable form, the gray picture any viewer
                        shows (tovrin, then tovrin /r, in one step); results
                        are named NAME-view.bmp
  -e, --expand          expand the palette of 8-bit gray bitmaps (tovrin's /r);
                        colour palettes fail: --view converts them
      --any-bmp         read every kind of bitmap: RLE, 1 to 32 bits, bit
                        fields, OS/2 headers (not with -e)
  -o, --output=DIR      write the results below DIR, mirroring each folder's tree
  -s, --suffix=SUFFIX   name each result NAME SUFFIX.bmp (default: -gray, or
                        -view with --view)
  -i, --in-place        replace each source by its result (atomically)
  -j, --jobs=N          convert N files at once (default: the processors)
  -f, --force           convert every file, even where the result is up to date
  -L, --follow          walk into symbolic links to folders
      --max-depth=N     descend at most N levels below each folder (0: none)
  -q, --quiet           print no summary line
  -h, --help            display this help and exit
      --version         output version information and exit

Each failed file gets one line on standard error: PATH: Error: ..., with the
message tovrin gives, and for a refused bitmap why, in parentheses. A summary
line ends the run on standard output. A progress line is shown on standard
error when it is a terminal.

Exit status:
 0  every file converted or skipped
 1  some files failed
 2  a usage error, or no bitmap found
 130, 143  stopped by SIGINT or SIGTERM (no partial result is left)
)";
}

std::string versionText() {
    // The library's version: the batch tool is released with it.
    return std::string("tovrin-batch (tovrin) ") + tovrin_version() +
           "\n"
           "Every result is byte for byte the one tovrin writes.\n";
}

std::string usageHint() {
    return "Usage: tovrin-batch [OPTION]... PATH...\n"
           "Try 'tovrin-batch --help' for more information.\n";
}

}  // namespace batch
