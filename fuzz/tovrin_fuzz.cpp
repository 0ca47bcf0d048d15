// libFuzzer target: one whole run of tovrin on the fuzzed bytes.
//
// The first byte chooses the run (bit 0: the /r switch, bit 1: the source is
// also the destination); the rest is the source file. After each run the
// target checks what a user could see: one known message or none, status 0
// or -1, a destination of exactly the size its header implies on success,
// a source left alone unless it was also the destination, and no file in the
// folder but the source and the destination. The library's viewable form is
// checked against the same steps done in memory, and its TOVRIN_ANY_BMP
// conversions and refusal reasons against the plain ones.

#include "app/run.h"
#include "bitmap/any_bmp.h"
#include "bitmap/bmp_kind.h"
#include "bitmap/decoders.h"
#include "lib/conversions.h"
#include "lib/decoded_picture.h"

#include <tovrin/tovrin.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

const std::string badImageFormat = "Error: Bad image format\n";
const std::string memoryAllocationFailed = "Error: Memory allocation failed\n";

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "tovrin_fuzz: %s %s\n", what, detail.c_str());
    std::abort();
}

// One folder for the whole campaign, in memory where the system offers it,
// removed at exit. A plain array: it must outlive every static destructor.
char workFolder[64];

void removeWorkFolder() {
    std::remove((std::string(workFolder) + "/in.bmp").c_str());
    std::remove((std::string(workFolder) + "/out.bmp").c_str());
    std::remove(workFolder);
}

void makeWorkFolder() {
    std::snprintf(workFolder, sizeof workFolder, "%s/tovrin-fuzz-XXXXXX",
                  access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    if (mkdtemp(workFolder) == nullptr) {
        fail("cannot make a work folder");
    }
    std::atexit(removeWorkFolder);
}

std::uint32_t u32At(const std::uint8_t* bytes, std::size_t offset) {
    return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
           std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}

// The destination's length for a source that converted, worked out apart from
// the tool: 8-bit rows rounded up to 4 bytes, times the rows (a top-down
// bitmap has a negative height).
long expectedLength(const std::uint8_t* source, bool expand) {
    const auto width = static_cast<std::int64_t>(static_cast<std::int32_t>(u32At(source, 18)));
    const auto signedHeight = static_cast<std::int64_t>(static_cast<std::int32_t>(u32At(source, 22)));
    const std::int64_t height = signedHeight < 0 ? -signedHeight : signedHeight;
    const std::int64_t stride = ((width * 8 + 31) >> 3) & ~std::int64_t{3};
    return static_cast<long>((expand ? 1078 : 58) + stride * height);
}

bool writeWhole(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = size == 0 || std::fwrite(bytes, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

std::vector<std::uint8_t> readWhole(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return bytes;
    }
    std::uint8_t chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    std::fclose(file);
    return bytes;
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// A same-file run writes its result to a new file beside the source: that
// file must be gone after every run, successful or not.
void expectOnlyRunFiles() {
    DIR* folder = opendir(workFolder);
    if (folder == nullptr) {
        fail("cannot list the work folder");
    }
    std::string stray;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "in.bmp" && name != "out.bmp") {
            stray = name;
        }
    }
    closedir(folder);
    if (!stray.empty()) {
        fail("a file was left behind:", stray);
    }
}

// The library's conversion in memory must agree with the run on files: the
// same bytes on success, the same refusal otherwise (a source too short for
// its rows may be refused in memory before the file run's allocation fails).
void expectSameInMemory(const std::uint8_t* source, std::size_t size, bool expand,
                        const std::vector<std::uint8_t>* result, const std::string& line) {
    unsigned char* out = nullptr;
    std::size_t outSize = 0;
    const tovrin_status status = tovrin_convert_memory(source, size, expand ? TOVRIN_EXPAND_PALETTE : 0, &out, &outSize);
    const std::vector<std::uint8_t> bytes(out, out + outSize);
    tovrin_free(out);
    if (result != nullptr) {
        if (status != TOVRIN_OK || bytes != *result) {
            fail("the conversion in memory differs from the file's; status", std::to_string(status));
        }
    } else if (line == badImageFormat ? status != TOVRIN_BAD_FORMAT
                                      : status != TOVRIN_NO_MEMORY && status != TOVRIN_BAD_FORMAT) {
        fail("the conversion in memory is refused otherwise; status", std::to_string(status));
    }
}

tovrin_status convertInMemory(const std::uint8_t* bytes, std::size_t length, unsigned flags,
                              std::vector<std::uint8_t>& result) {
    unsigned char* out = nullptr;
    std::size_t outSize = 0;
    const tovrin_status status = tovrin_convert_memory(bytes, length, flags, &out, &outSize);
    result.assign(out, out + outSize);
    tovrin_free(out);
    return status;
}

// The viewable form must be the tool's two steps, done here in memory: the
// default run, then /r on its result; for a compact gray source (8 bits,
// biClrUsed 1), /r alone. A refusal is the first step's.
void expectViewableIsTwoSteps(const std::uint8_t* source, std::size_t size) {
    const auto convert = convertInMemory;
    const bool compactGray = size >= 58 && (source[28] | source[29] << 8) == 8 && u32At(source, 46) == 1;
    std::vector<std::uint8_t> first, second, viewable;
    const tovrin_status firstStatus = convert(source, size, compactGray ? TOVRIN_EXPAND_PALETTE : 0u, first);
    const tovrin_status status = convert(source, size, TOVRIN_VIEWABLE, viewable);
    if (firstStatus != TOVRIN_OK || compactGray) {
        if (status != firstStatus || viewable != first) {
            fail("the viewable form differs from the one step's; status", std::to_string(status));
        }
        return;
    }
    if (convert(first.data(), first.size(), TOVRIN_EXPAND_PALETTE, second) != TOVRIN_OK || status != TOVRIN_OK ||
        viewable != second) {
        fail("the viewable form differs from the two steps'; status", std::to_string(status));
    }
}

// The reason functions agree with the conversion under the same flags: a
// phrase exactly where it refuses the source as malformed, and "would read"
// exactly where the flag turns that refusal into a result.
void expectReasonsAgree(const std::uint8_t* source, std::size_t size, unsigned flags, tovrin_status status,
                        tovrin_status anyBmpStatus) {
    char reason[256];
    const int anyBmpReads = tovrin_refusal_reason(source, size, flags, reason, sizeof reason);
    const bool hasReason = reason[0] != '\0';
    if (status != TOVRIN_NO_MEMORY && hasReason != (status == TOVRIN_BAD_FORMAT)) {
        fail("a reason was given for a source converted, or none for one refused; flags", std::to_string(flags));
    }
    const bool flagReads = (flags & TOVRIN_ANY_BMP) == 0 && status == TOVRIN_BAD_FORMAT && anyBmpStatus == TOVRIN_OK;
    if (anyBmpStatus != TOVRIN_NO_MEMORY && (anyBmpReads == 1) != flagReads) {
        fail("the reason says otherwise whether TOVRIN_ANY_BMP reads the source; flags", std::to_string(flags));
    }
}

// An any-BMP result is the decoders' rows from the whole source, whether the
// conversion read it whole or decoded its rows as they arrived.
void expectTheWholeSourceDecoding(const std::uint8_t* source, std::size_t size, const std::vector<std::uint8_t>& result) {
    const tovrin::DecodeResult decoded = tovrin::decodeAnyBmp({source, size}, &tovrin::conversionGrayRule());
    if (decoded.failure != tovrin::DecodeFailure::none) {
        fail("TOVRIN_ANY_BMP converts what the decoders refuse:", decoded.reason);
    }
    const tovrin::DecodedBitmap& rows = decoded.bitmap;
    tovrin::MemorySink sink;
    tovrin::writeGrayRows(sink, tovrin::grayHeaderOf(rows), {rows.pixels.data(), rows.size}, tovrin::GrayForm::compact);
    const std::unique_ptr<std::uint8_t, decltype(&std::free)> block(sink.release(), &std::free);
    if (sink.size() != result.size() || !std::equal(result.begin(), result.end(), block.get())) {
        fail("the any-BMP result differs from the decoders' rows of the whole source");
    }
}

// Rows handed on a band at a time give the rows of the whole source's
// decoding, bands of one row or large ones, on one thread or two; and for a
// source the decoders refuse, the same reason and nothing handed on.
// Each band of a sound RLE stream, decoded alone from the start the check
// noted for it, last band first, gives the whole decoding's rows: bands of
// one row, of three, of 4096, and the picture as one band.
void expectBandsFromTheirStartsAgree(const std::uint8_t* source, std::size_t size, const tovrin::BmpKind& kind,
                                     const tovrin::DecodedBitmap& whole) {
    const std::span<const std::uint8_t> file{source, size};
    tovrin::IndexLevels levels;
    for (std::size_t index = 0; index < levels.size(); ++index) {
        levels[index] = tovrin::conversionGrayRule().entryLevel(whole.palette[index]);
    }
    tovrin::DecodedBitmap out;
    out.biWidth = whole.biWidth;
    out.rows = whole.rows;
    out.paletteEntries = whole.paletteEntries;
    out.stride = whole.stride;
    out.size = whole.size;
    out.pixels = tovrin::PixelBuffer::allocate(static_cast<std::int32_t>(whole.size));
    for (const std::int32_t bandRows : {1, 3, 4096, std::max(whole.rows, 1)}) {
        if (whole.rows / bandRows > 4096) {  // a band per row of a tall picture only costs the fuzzer time
            continue;
        }
        std::vector<tovrin::RleMark> starts;
        if (!tovrin::checkRleStream(kind, file, out, nullptr, bandRows, &starts).empty()) {
            fail("the check refuses a stream the decoder reads");
        }
        const std::int32_t bands = (whole.rows + bandRows - 1) / bandRows;
        if (starts.size() != static_cast<std::size_t>(std::max(bands, 1))) {
            fail("the check noted a start for", std::to_string(starts.size()) + " of " + std::to_string(bands) + " bands");
        }
        std::fill(out.pixels.data(), out.pixels.data() + out.size, std::uint8_t{0xA5});
        const tovrin::RowBands layout{bandRows, bands, {}};
        for (std::int32_t band = bands - 1; band >= 0; --band) {
            if (!tovrin::decodeRleBand(kind, file, out, levels, layout, band, starts[band]).empty()) {
                fail("a band alone is refused where the whole stream is read");
            }
        }
        if (!std::equal(out.pixels.data(), out.pixels.data() + out.size, whole.pixels.data())) {
            fail("bands decoded from their starts differ from the whole source's, bands of", std::to_string(bandRows));
        }
    }
}

void expectBandsAgree(const std::uint8_t* source, std::size_t size, const tovrin::BmpKind& kind) {
    const tovrin::DecodeResult whole = tovrin::decodeAnyBmp({source, size}, &tovrin::conversionGrayRule());
    if (whole.failure == tovrin::DecodeFailure::noMemory) {
        return;
    }
    const bool rle = kind.compression == tovrin::Compression::rle8 || kind.compression == tovrin::Compression::rle4;
    if (rle && whole.failure == tovrin::DecodeFailure::none && whole.bitmap.size > 0) {
        expectBandsFromTheirStartsAgree(source, size, kind, whole.bitmap);
    }
    std::vector<tovrin::BandLayout> layouts = {{1, 1, SIZE_MAX}, {tovrin::BandLayout{}.band, tovrin::BandLayout{}.ring, 0}};
    if (kind.rows <= 4096) {  // a hand-over between the threads for each row, in a ring of three
        const std::int64_t stride = (std::int64_t{kind.biWidth} + 3) / 4 * 4;
        layouts.push_back({1, 3 * stride, 0});
    }
    for (const tovrin::BandLayout& layout : layouts) {
        bool begun = false;
        std::vector<std::uint8_t> rows;
        const tovrin::DecodeResult banded = tovrin::decodeGrayBands(
            {source, size}, tovrin::conversionGrayRule(),
            {[&](const tovrin::DecodedBitmap&) { begun = true; },
             [&](std::span<const std::uint8_t> band) {
                 if (!begun) fail("a band was handed on before the rows were begun");
                 rows.insert(rows.end(), band.begin(), band.end());
             }},
            layout);
        if (banded.failure == tovrin::DecodeFailure::noMemory) {
            continue;
        }
        if (banded.failure != whole.failure || banded.reason != whole.reason) {
            fail("the rows in bands are refused otherwise than the whole source:", banded.reason);
        }
        if (whole.failure != tovrin::DecodeFailure::none) {
            if (begun || !rows.empty()) fail("rows were handed on for a refused source");
        } else if (rows.size() != whole.bitmap.size ||
                   !std::equal(rows.begin(), rows.end(), whole.bitmap.pixels.data())) {
            fail("the rows in bands differ from the whole source's");
        }
    }
}

// TOVRIN_ANY_BMP changes nothing where the plain conversion converts (nor
// anything with the expansion alone); where it converts what the plain one
// refuses, its viewable form is the expansion of its compact form.
void expectAnyBmpKeepsThePlainResults(const std::uint8_t* source, std::size_t size) {
    // Seven results are held at once here: a few bytes claiming a large
    // picture would exceed the fuzzer's memory limit, not the library's. A
    // tall one costs time for each of its rows in every conversion, which
    // this build's coverage counters, shared by the library's two threads,
    // make dearer still: past 65,536 rows the loops are those of fewer.
    const tovrin::BmpKind kind = tovrin::readBmpKind({source, size});
    if (std::int64_t{kind.biWidth} * kind.rows > (std::int64_t{1} << 22) || kind.rows > (1 << 16)) {
        return;
    }
    expectBandsAgree(source, size, kind);
    std::vector<std::uint8_t> plainCompact, plainViewable, anyCompact, anyViewable, plainExpanded, anyExpanded, second;
    const tovrin_status plainCompactStatus = convertInMemory(source, size, 0, plainCompact);
    const tovrin_status plainViewableStatus = convertInMemory(source, size, TOVRIN_VIEWABLE, plainViewable);
    const tovrin_status anyCompactStatus = convertInMemory(source, size, TOVRIN_ANY_BMP, anyCompact);
    const tovrin_status anyViewableStatus = convertInMemory(source, size, TOVRIN_ANY_BMP | TOVRIN_VIEWABLE, anyViewable);
    if (plainCompactStatus == TOVRIN_OK && (anyCompactStatus != TOVRIN_OK || anyCompact != plainCompact)) {
        fail("TOVRIN_ANY_BMP changes a compact result; status", std::to_string(anyCompactStatus));
    }
    if (plainViewableStatus == TOVRIN_OK && (anyViewableStatus != TOVRIN_OK || anyViewable != plainViewable)) {
        fail("TOVRIN_ANY_BMP changes a viewable result; status", std::to_string(anyViewableStatus));
    }
    const tovrin_status plainExpandedStatus = convertInMemory(source, size, TOVRIN_EXPAND_PALETTE, plainExpanded);
    if (convertInMemory(source, size, TOVRIN_ANY_BMP | TOVRIN_EXPAND_PALETTE, anyExpanded) != plainExpandedStatus ||
        anyExpanded != plainExpanded) {
        fail("TOVRIN_ANY_BMP changes the expansion alone");
    }
    if (plainViewableStatus != TOVRIN_OK && anyViewableStatus != TOVRIN_NO_MEMORY && anyCompactStatus != TOVRIN_NO_MEMORY) {
        if (anyViewableStatus != anyCompactStatus) {
            fail("the any-BMP viewable and compact forms are refused otherwise; status", std::to_string(anyViewableStatus));
        }
        if (anyCompactStatus == TOVRIN_OK) {
            expectTheWholeSourceDecoding(source, size, anyCompact);
        }
        if (anyCompactStatus == TOVRIN_OK &&
            (convertInMemory(anyCompact.data(), anyCompact.size(), TOVRIN_EXPAND_PALETTE, second) != TOVRIN_OK ||
             second != anyViewable)) {
            fail("the any-BMP viewable form is not the expansion of its compact form");
        }
    }
    expectReasonsAgree(source, size, 0, plainCompactStatus, anyCompactStatus);
    expectReasonsAgree(source, size, TOVRIN_VIEWABLE, plainViewableStatus, anyViewableStatus);
    expectReasonsAgree(source, size, TOVRIN_ANY_BMP, anyCompactStatus, anyCompactStatus);
    expectReasonsAgree(source, size, TOVRIN_ANY_BMP | TOVRIN_VIEWABLE, anyViewableStatus, anyViewableStatus);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool expand = (data[0] & 1) != 0;
    const bool inPlace = (data[0] & 2) != 0;
    const std::uint8_t* source = data + 1;
    const std::size_t sourceSize = size - 1;

    if (workFolder[0] == '\0') {
        makeWorkFolder();
    }
    const std::string sourcePath = std::string(workFolder) + "/in.bmp";
    const std::string destinationPath = inPlace ? sourcePath : std::string(workFolder) + "/out.bmp";
    std::remove(destinationPath.c_str());
    if (!writeWhole(sourcePath, source, sourceSize)) {
        fail("cannot write the source");
    }

    char* printed = nullptr;
    std::size_t printedSize = 0;
    std::FILE* messages = open_memstream(&printed, &printedSize);
    if (messages == nullptr) {
        fail("cannot open a message stream");
    }
    const char* arguments[] = {"tovrin", sourcePath.c_str(), destinationPath.c_str(), "/r"};
    const int status = tovrin::run({arguments, expand ? 4u : 3u}, messages);
    std::fclose(messages);
    const std::string line(printed, printedSize);
    std::free(printed);
    expectOnlyRunFiles();
    expectViewableIsTwoSteps(source, sourceSize);
    expectAnyBmpKeepsThePlainResults(source, sourceSize);

    if (!inPlace && readWhole(sourcePath) != std::vector<std::uint8_t>(source, source + sourceSize)) {
        fail("the source was changed");
    }
    if (status == 0) {
        if (!line.empty()) {
            fail("success printed", line);
        }
        // Only a source with a whole header block can have converted.
        if (sourceSize < 58) {
            fail("success on a source shorter than its header");
        }
        const std::vector<std::uint8_t> out = readWhole(destinationPath);
        const long want = expectedLength(source, expand);
        if (static_cast<long>(out.size()) != want) {
            fail("destination length", std::to_string(out.size()) + " want " + std::to_string(want));
        }
        if (u32At(out.data(), 2) != out.size() || u32At(out.data(), 10) != (expand ? 1078u : 58u)) {
            fail("destination header does not match its length");
        }
        if (u32At(out.data(), 14) != 40) {
            fail("destination information header is not 40 bytes");
        }
        expectSameInMemory(source, sourceSize, expand, &out, line);
        return 0;
    }
    if (status != -1) {
        fail("status", std::to_string(status));
    }
    // On a writable temporary folder only the source itself can be refused,
    // and every check on it comes before the destination is created.
    if (line != badImageFormat && line != memoryAllocationFailed) {
        fail("unexpected message", line);
    }
    expectSameInMemory(source, sourceSize, expand, nullptr, line);
    if (inPlace) {
        if (readWhole(sourcePath) != std::vector<std::uint8_t>(source, source + sourceSize)) {
            fail("a refused source was changed");
        }
    } else if (exists(destinationPath)) {
        fail("a refused source created the destination");
    }
    return 0;
}
