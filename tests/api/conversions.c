/* The whole conversion from files and from memory, every status and message.
   Bitmaps are built here byte by byte; where the tool is at hand
   (TOVRIN_TOOL), its results are the reference. */
#if defined(__linux__)
#define _POSIX_C_SOURCE 200809L /* fork and waitpid, under strict C99 */
#endif
#include "api_test.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

/* ---- bitmaps built in code */

typedef struct {
    unsigned char *bytes;
    size_t size;
} block;

static void put32(unsigned char *at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

static uint32_t get32(const unsigned char *at) {
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

/* A bitmap of `bits` 24 or 8 with pixels from a counter, padding 0xEE; an
   8-bit one carries a palette of 256 distinct colours from byte 54. */
static block make_bitmap(int bits, int32_t width, int32_t height) {
    const size_t stride = ((size_t)width * bits + 31) / 32 * 4;
    const size_t offset = bits == 8 ? 1078 : 54;
    block b = {calloc(offset + stride * (size_t)height, 1), offset + stride * (size_t)height};
    unsigned char *p = b.bytes;
    p[0] = 'B', p[1] = 'M';
    put32(p + 2, (uint32_t)b.size);
    put32(p + 10, (uint32_t)offset);
    put32(p + 14, 40);
    put32(p + 18, (uint32_t)width);
    put32(p + 22, (uint32_t)height);
    p[26] = 1, p[28] = (unsigned char)bits;
    for (int i = 0; bits == 8 && i < 256; ++i) {
        p[54 + 4 * i] = (unsigned char)(i * 7), p[55 + 4 * i] = (unsigned char)(255 - i);
        p[56 + 4 * i] = (unsigned char)(i * 13 + 1), p[57 + 4 * i] = 0;
    }
    for (size_t at = offset; at < b.size; ++at) {
        const size_t column = (at - offset) % stride;
        p[at] = column < (size_t)width * bits / 8 ? (unsigned char)(at * 37 + 11) : 0xEE;
    }
    return b;
}

static int write_file(const char *path, block b) {
    FILE *file = fopen(path, "wb");
    if (file == NULL) return 0;
    const int written = fwrite(b.bytes, 1, b.size, file) == b.size;
    return fclose(file) == 0 && written;
}

static block read_file(const char *path) {
    block b = {NULL, 0};
    FILE *file = fopen(path, "rb");
    if (file == NULL) return b;
    unsigned char chunk[65536];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, file)) > 0; b.size += got) {
        b.bytes = realloc(b.bytes, b.size + got);
        memcpy(b.bytes + b.size, chunk, got);
    }
    fclose(file);
    return b;
}

static int same(block a, const unsigned char *bytes, size_t size) {
    return a.size == size && (size == 0 || memcmp(a.bytes, bytes, size) == 0);
}

/* ---- the cases */

void messages(void) {
    static const struct {
        tovrin_status status;
        const char *line;
    } rows[] = {
        {TOVRIN_OK, ""},
        {TOVRIN_CANNOT_OPEN, "Error: Cannot open file"},
        {TOVRIN_BAD_FORMAT, "Error: Bad image format"},
        {TOVRIN_NO_MEMORY, "Error: Memory allocation failed"},
        {TOVRIN_CANNOT_CREATE, "Error: Cannot create file"},
        {TOVRIN_CANNOT_WRITE, "Error: Cannot write to file"},
        {(tovrin_status)99, "Error: Unknown status"},
        {(tovrin_status)-1, "Error: Unknown status"},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        CHECK(strcmp(tovrin_status_message(rows[i].status), rows[i].line) == 0);
    }
    CHECK(strcmp(tovrin_version(), TOVRIN_EXPECTED_VERSION) == 0);
}

/* Converts `source` through the file and the memory call (and the tool, when
   it is here) and checks that all give the same status and bytes. */
static void convert_all_ways(const char *name, block source, unsigned flags, tovrin_status want) {
    char in[96], out[96];
    snprintf(in, sizeof in, "api_%s_in.bmp", name);
    snprintf(out, sizeof out, "api_%s_out.bmp", name);
    remove(out);
    CHECK(write_file(in, source));
    const tovrin_status by_file = tovrin_convert_file(in, out, flags);
    block from_file = read_file(out);
    unsigned char *memory = (unsigned char *)1;
    size_t memory_size = 12345;
    const tovrin_status by_memory = tovrin_convert_memory(source.bytes, source.size, flags, &memory, &memory_size);
    if (by_file != want || by_memory != want) printf("%s: file %d, memory %d, want %d\n", name, by_file, by_memory, want);
    CHECK(by_file == want);
    CHECK(by_memory == want);
    if (want == TOVRIN_OK) {
        CHECK(same(from_file, memory, memory_size));
        CHECK(get32(memory + 2) == memory_size);
    } else {
        CHECK(from_file.bytes == NULL);  /* no destination for a refused source */
        CHECK(memory == NULL && memory_size == 0);
    }
#ifdef TOVRIN_TOOL
    char command[512], tool_out[96];
    snprintf(tool_out, sizeof tool_out, "api_%s_tool.bmp", name);
    remove(tool_out);
    if (flags & TOVRIN_VIEWABLE) {
        /* The viewable form is the tool's two steps; a failure is the first one's. */
        snprintf(command, sizeof command, "\"%s\" %s api_%s_tmp.bmp > api_%s_tool.txt && \"%s\" api_%s_tmp.bmp %s /r",
                 TOVRIN_TOOL, in, name, name, TOVRIN_TOOL, name, tool_out);
    } else {
        snprintf(command, sizeof command, "\"%s\" %s %s %s > api_%s_tool.txt", TOVRIN_TOOL, in, tool_out,
                 flags & TOVRIN_EXPAND_PALETTE ? "/r" : "", name);
    }
    const int status = system(command);
    block from_tool = read_file(tool_out);
    CHECK((status == 0) == (want == TOVRIN_OK));
    CHECK(want != TOVRIN_OK || same(from_tool, memory, memory_size));
    free(from_tool.bytes);
    snprintf(command, sizeof command, "api_%s_tool.txt", name);
    block printed = read_file(command);
    const char *line = tovrin_status_message(want);
    CHECK(want == TOVRIN_OK ? printed.size == 0
                            : printed.size > strlen(line) && memcmp(printed.bytes, line, strlen(line)) == 0);
    free(printed.bytes);
    remove(command);
    remove(tool_out);
    snprintf(command, sizeof command, "api_%s_tmp.bmp", name);
    remove(command);
#endif
    free(from_file.bytes);
    tovrin_free(memory);
    remove(in);
    remove(out);
}

void conversions(void) {
    block colour = make_bitmap(24, 7, 5), palette = make_bitmap(8, 9, 4);
    convert_all_ways("colour", colour, 0, TOVRIN_OK);
    convert_all_ways("palette", palette, 0, TOVRIN_OK);
    convert_all_ways("expand", palette, TOVRIN_EXPAND_PALETTE, TOVRIN_OK);
    convert_all_ways("colour_expand", colour, TOVRIN_EXPAND_PALETTE, TOVRIN_BAD_FORMAT);
    block sample = read_file(TOVRIN_SAMPLE);
    CHECK(sample.size > 0);
    convert_all_ways("sample", sample, 0, TOVRIN_OK);
    /* The viewable form; with the expansion as well, it decides. */
    convert_all_ways("viewable_colour", colour, TOVRIN_VIEWABLE, TOVRIN_OK);
    convert_all_ways("viewable_palette", palette, TOVRIN_VIEWABLE | TOVRIN_EXPAND_PALETTE, TOVRIN_OK);
    convert_all_ways("viewable_sample", sample, TOVRIN_VIEWABLE, TOVRIN_OK);
    /* Unknown flag bits change nothing. */
    convert_all_ways("flags", colour, ~(TOVRIN_VIEWABLE | TOVRIN_EXPAND_PALETTE), TOVRIN_OK);

    /* The gray bytes themselves: each pixel its rule, padding kept from the source. */
    unsigned char *out = NULL;
    size_t size = 0;
    CHECK(tovrin_convert_memory(colour.bytes, colour.size, 0, &out, &size) == TOVRIN_OK);
    CHECK(size == 58 + 8 * 5 && get32(out + 10) == 58 && out[28] == 8);
    for (size_t row = 0; out != NULL && row < 5; ++row) {
        for (size_t x = 0; x < 7; ++x) {
            const unsigned char *bgr = colour.bytes + 54 + row * 24 + 3 * x;
            CHECK(out[58 + row * 8 + x] == pixel_rule(bgr[0], bgr[1], bgr[2]));
        }
    }
    tovrin_free(out);
    free(colour.bytes), free(palette.bytes), free(sample.bytes);
}

void statuses(void) {
    block colour = make_bitmap(24, 3, 2);
    /* Each refusal of a source, by file and memory alike. */
    block cut = {colour.bytes, colour.size - 1};
    convert_all_ways("cut", cut, 0, TOVRIN_BAD_FORMAT);
    block header_only = {colour.bytes, 30};
    convert_all_ways("header_only", header_only, 0, TOVRIN_BAD_FORMAT);
    block empty = {colour.bytes, 0};
    convert_all_ways("empty", empty, 0, TOVRIN_BAD_FORMAT);
    colour.bytes[0] = 'X';
    convert_all_ways("not_bm", colour, 0, TOVRIN_BAD_FORMAT);
    colour.bytes[0] = 'B';
    colour.bytes[28] = 16;
    convert_all_ways("bit_count", colour, 0, TOVRIN_BAD_FORMAT);
    colour.bytes[28] = 24;

    unsigned char *out = (unsigned char *)1;
    size_t size = 1;
    CHECK(tovrin_convert_memory(NULL, 0, 0, &out, &size) == TOVRIN_BAD_FORMAT && out == NULL && size == 0);
    CHECK(tovrin_convert_memory(colour.bytes, colour.size, 0, NULL, &size) != TOVRIN_OK);
    CHECK(tovrin_convert_memory(colour.bytes, colour.size, 0, &out, NULL) != TOVRIN_OK);

    /* The destination's faults, after a source that passed. */
    CHECK(write_file("api_status_in.bmp", colour));
    CHECK(tovrin_convert_file("api_no_such_file.bmp", "api_status_out.bmp", 0) == TOVRIN_CANNOT_OPEN);
    CHECK(tovrin_convert_file("api_no_such_folder/in.bmp", "api_status_out.bmp", 0) == TOVRIN_CANNOT_OPEN);
    CHECK(tovrin_convert_file("api_status_in.bmp", "api_no_such_folder/out.bmp", 0) == TOVRIN_CANNOT_CREATE);
    CHECK(tovrin_convert_file(NULL, "api_status_out.bmp", 0) == TOVRIN_CANNOT_OPEN);
    CHECK(tovrin_convert_file("api_status_in.bmp", NULL, 0) == TOVRIN_CANNOT_CREATE);
#if defined(__linux__)
    /* A device on which every write fails, as on a full disk. */
    CHECK(tovrin_convert_file("api_status_in.bmp", "/dev/full", 0) == TOVRIN_CANNOT_WRITE);
#endif
    /* In place: the source is read whole before it is rewritten. */
    CHECK(tovrin_convert_file("api_status_in.bmp", "api_status_in.bmp", 0) == TOVRIN_OK);
    block in_place = read_file("api_status_in.bmp");
    CHECK(tovrin_convert_memory(colour.bytes, colour.size, 0, &out, &size) == TOVRIN_OK);
    CHECK(same(in_place, out, size));
    tovrin_free(out);
    tovrin_free(NULL);
    free(in_place.bytes);
    remove("api_status_in.bmp");

    /* A 2 GB claim whose rows the file lacks: the buffer for them comes
       first, so under a small address-space limit the heap refuses it. */
/* Not under an emulator, whose own memory the limit would count too. */
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(TOVRIN_EMULATED)
    put32(colour.bytes + 18, 32768);
    put32(colour.bytes + 22, 21000);
    CHECK(write_file("api_status_in.bmp", colour));
    const pid_t child = fork();
    if (child == 0) {
        const struct rlimit limit = {256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &limit);
        _exit(tovrin_convert_file("api_status_in.bmp", "api_status_out.bmp", 0));
    }
    int status = -1;
    CHECK(child > 0 && waitpid(child, &status, 0) == child);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == TOVRIN_NO_MEMORY);
    remove("api_status_in.bmp");
#endif
    free(colour.bytes);
}

#if defined(__linux__)
static long peak_kib(void) {
    FILE *status = fopen("/proc/self/status", "r");
    char line[256];
    long kib = -1;
    while (status != NULL && fgets(line, sizeof line, status) != NULL) {
        if (strncmp(line, "VmPeak:", 7) == 0) kib = atol(line + 7);
    }
    if (status != NULL) fclose(status);
    return kib;
}
#endif

/* A header that claims about 2 GB of rows over a 100-byte block: refused
   without reading past the block and without reserving room for the rows. */
void lying_header(void) {
    unsigned char source[100] = {'B', 'M'};
    put32(source + 10, 54);
    put32(source + 14, 40);
    put32(source + 18, 32768); /* 98304 bytes a row */
    put32(source + 22, 21000); /* 2,064,384,000 bytes of rows */
    source[26] = 1, source[28] = 24;
#if defined(__linux__)
    const long before = peak_kib();
#endif
    for (int flags = 0; flags < 2; ++flags) {
        unsigned char *out = (unsigned char *)1;
        size_t size = 1;
        source[28] = flags ? 8 : 24;
        /* A heap copy exactly as long as the source, so that a sanitizer sees any read past it. */
        unsigned char *copy = malloc(sizeof source);
        memcpy(copy, source, sizeof source);
        CHECK(tovrin_convert_memory(copy, sizeof source, (unsigned)flags, &out, &size) == TOVRIN_BAD_FORMAT);
        CHECK(out == NULL && size == 0);
        free(copy);
    }
#if defined(__linux__)
    const long after = peak_kib();
    if (before > 0 && after - before > 64 * 1024) printf("peak virtual size grew by %ld KiB\n", after - before);
    CHECK(before <= 0 || after - before <= 64 * 1024);
#endif
}

