/*
 * tovrin: exact gray levels for Windows bitmaps, as a C library.
 *
 * This header is the whole public interface and its reference. It is C99 and
 * C++ alike; link with `pkg-config --cflags --libs tovrin` or, from CMake,
 * `find_package(tovrin)` and the target `tovrin::tovrin`.
 *
 * The gray level of a colour (blue, green, red) is
 *
 *     truncate(((green * 0.59 + red * 0.30) + blue * 0.11) + 0.5)
 *
 * in IEEE double precision, each product and each sum rounded to the nearest
 * double on its own (no fused multiply-add, no wider intermediates). Palette
 * entries add in another order, (blue * 0.11 + green * 0.59) + red * 0.30,
 * which matters only where the exact weighted sum ends in one half: (red 1,
 * green 4, blue 44) gives 8 as a pixel and 7 as a palette entry.
 *
 * Threads: every function may be called from any number of threads at once.
 * Nothing is shared between calls but read-only tables and the processor
 * check made on first use.
 */
#ifndef TOVRIN_TOVRIN_H
#define TOVRIN_TOVRIN_H

#include <stddef.h>

#if defined(TOVRIN_STATIC)
#define TOVRIN_API
#elif defined(_WIN32) || defined(__CYGWIN__)
#if defined(TOVRIN_BUILDING_LIBRARY)
#define TOVRIN_API __declspec(dllexport)
#else
#define TOVRIN_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TOVRIN_API __attribute__((visibility("default")))
#else
#define TOVRIN_API
#endif

/* No exception leaves the library; C++ callers are told so. */
#ifdef __cplusplus
#define TOVRIN_NOEXCEPT noexcept
#else
#define TOVRIN_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What a conversion came to. Each failure has the tool's own message line. */
typedef enum tovrin_status {
    TOVRIN_OK = 0,
    TOVRIN_CANNOT_OPEN,   /* "Error: Cannot open file": the source cannot be read */
    TOVRIN_BAD_FORMAT,    /* "Error: Bad image format": refused or cut-short source */
    TOVRIN_NO_MEMORY,     /* "Error: Memory allocation failed" */
    TOVRIN_CANNOT_CREATE, /* "Error: Cannot create file": the destination cannot be made */
    TOVRIN_CANNOT_WRITE   /* "Error: Cannot write to file": a write, flush or close failed */
} tovrin_status;

/* Flags for the conversions; other bits are ignored.

   TOVRIN_EXPAND_PALETTE: the gray palette expansion, the tool's /r. An 8-bit
   source's pixel bytes, whatever they are, go behind the gray ramp: right for
   a compact gray bitmap, posterised nonsense for a colour palette.

   TOVRIN_VIEWABLE: the viewable form, the gray picture any viewer shows:
   exactly the bytes of /r applied to the default run's result
   (`tovrin src tmp && tovrin tmp dst /r`), that is the gray levels behind a
   256-entry gray palette, pixels at byte 1078. For a source that already is
   a compact gray bitmap (8 bits, biClrUsed 1) it is `tovrin src dst /r`.
   Made in one pass, with no second conversion; sources are accepted and
   refused as by that first run. With TOVRIN_EXPAND_PALETTE as well,
   TOVRIN_VIEWABLE decides.

   TOVRIN_ANY_BMP: besides what the tool reads, every kind of bitmap people's
   programs write: 1-, 2-, 4- and 8-bit palettes with any number of entries,
   RLE8 and RLE4 (skipped pixels take entry 0), 16- and 32-bit direct colour
   with or without bit fields (alpha ignored), OS/2 1.x and 2.x headers. Palette
   kinds get the gray table of their entries, direct kinds the pixel rule, a
   channel of n bits scaled first to round(v * 255 / (2^n - 1)). Their result
   has a 40-byte header, the source's width and height and its pixels per
   metre (0 where it has none). A source the tool reads gives the same bytes
   with the flag as without. Embedded JPEG or PNG, Huffman 1D, RLE24 and 64-bit
   stay TOVRIN_BAD_FORMAT, as does every malformed source; with
   TOVRIN_EXPAND_PALETTE alone the flag changes nothing. An RLE stream is
   checked whole before any of its rows is written; for rows of 4 MiB or
   more, where the machine has two processors, the call checks it on a
   thread of its own (from a file, while the file is still being read) and
   both threads decode and write, and the call joins that thread before it
   returns. On Linux that thread runs on another processor than the calling
   thread was on when the call began. */
#define TOVRIN_EXPAND_PALETTE 1u
#define TOVRIN_VIEWABLE 2u
#define TOVRIN_ANY_BMP 4u

/* The tool's message line for `s`, without a line break ("" for TOVRIN_OK,
   "Error: Unknown status" for a value outside the enum). Static storage. */
TOVRIN_API const char *tovrin_status_message(tovrin_status s) TOVRIN_NOEXCEPT;

/* The library's version, "MAJOR.MINOR.PATCH". Static storage. */
TOVRIN_API const char *tovrin_version(void) TOVRIN_NOEXCEPT;

/* The whole conversion of the file `src_path` into `dst_path`, byte for byte
   what `tovrin src dst` (flags 0) or `tovrin src dst /r` (TOVRIN_EXPAND_PALETTE)
   writes, with the same checks, or the viewable form (TOVRIN_VIEWABLE), of
   any kind of bitmap with TOVRIN_ANY_BMP. Every check on the source comes before the
   destination is touched: on TOVRIN_CANNOT_OPEN, TOVRIN_BAD_FORMAT and
   TOVRIN_NO_MEMORY an existing destination is left as it was. On
   TOVRIN_CANNOT_WRITE a new destination may hold a prefix of the result; when
   the destination is the source itself, the original is kept instead. A NULL
   src_path is TOVRIN_CANNOT_OPEN, a NULL dst_path TOVRIN_CANNOT_CREATE. */
TOVRIN_API tovrin_status tovrin_convert_file(const char *src_path, const char *dst_path, unsigned flags) TOVRIN_NOEXCEPT;

/* The same conversion between memory blocks. On TOVRIN_OK, *out receives a
   block of *out_size bytes from the library's allocator, to be released with
   tovrin_free; on any failure *out is NULL and *out_size 0. A source shorter
   than its header claims is TOVRIN_BAD_FORMAT: nothing past src + size is
   read, and nothing is allocated for rows that are not there (where the file
   conversion, which learns a file's length only by reading it, may first
   meet TOVRIN_NO_MEMORY for a claim the heap cannot hold). TOVRIN_NO_MEMORY
   here means the pixel buffer or the result's block could not be had; a NULL
   out or out_size is TOVRIN_CANNOT_CREATE. src is read only and may be NULL
   when size is 0. */
TOVRIN_API tovrin_status tovrin_convert_memory(const unsigned char *src, size_t size, unsigned flags,
                                               unsigned char **out, size_t *out_size) TOVRIN_NOEXCEPT;

/* Why tovrin_convert_memory(src, size, flags, ...) refuses a source, for a
   person: a short phrase such as "RLE-compressed 8-bit", "32 bits with alpha
   bit fields", "OS/2 1.x header", "cut short: 812 of 4,096 bytes" or "not a
   BMP", and "" for a source the call converts. The phrase goes into `reason`,
   cut to reason_size - 1 bytes and NUL-terminated (nothing is written when
   reason_size is 0). Returns 1 when the same call with TOVRIN_ANY_BMP added
   would convert the source, else 0. It may decode the whole source to know. */
TOVRIN_API int tovrin_refusal_reason(const unsigned char *src, size_t size, unsigned flags, char *reason,
                                     size_t reason_size) TOVRIN_NOEXCEPT;

/* The same for the file at `path`, read whole; a file that cannot be read
   gives "" and 0 (its conversion says TOVRIN_CANNOT_OPEN). */
TOVRIN_API int tovrin_refusal_reason_file(const char *path, unsigned flags, char *reason,
                                          size_t reason_size) TOVRIN_NOEXCEPT;

/* The kind of bitmap `src` is, read from its headers alone, for a person:
   "uncompressed 24-bit", "RLE-compressed 8-bit", "32 bits with alpha bit
   fields", "OS/2 1.x header, uncompressed 8-bit", or why the headers cannot be
   read ("not a BMP", "cut short: 20 of 54 bytes"). Written into `kind` as
   tovrin_refusal_reason writes its phrase; nothing past src + size is read. */
TOVRIN_API void tovrin_bitmap_kind(const unsigned char *src, size_t size, char *kind, size_t kind_size) TOVRIN_NOEXCEPT;

/* Releases a block from tovrin_convert_memory; NULL is ignored. */
TOVRIN_API void tovrin_free(void *block) TOVRIN_NOEXCEPT;

/* The gray level of each of `count` packed pixels of 3 bytes (blue, green,
   red, or red, green, blue) into `count` bytes at `gray`. Any alignment and
   any count; with count 0 nothing is read or written. `gray` may equal the
   pixel pointer (converted in place, packed at the front) but must not
   otherwise overlap it. */
TOVRIN_API void tovrin_gray_from_bgr(const unsigned char *bgr, size_t count, unsigned char *gray) TOVRIN_NOEXCEPT;
TOVRIN_API void tovrin_gray_from_rgb(const unsigned char *rgb, size_t count, unsigned char *gray) TOVRIN_NOEXCEPT;

/* The palette rule: `count` entries of 4 bytes (blue, green, red, reserved;
   the reserved byte is ignored) into `count` gray levels at `table`. */
TOVRIN_API void tovrin_gray_table(const unsigned char *entries, size_t count, unsigned char *table) TOVRIN_NOEXCEPT;

/* The environment variable TOVRIN_KERNEL forces one variant of the conversion
   loops. When a conversion has found that it names none this build has, or one
   the processor cannot run (the normal choice is used then), one line saying
   so, without a line break, for the program to show; NULL otherwise. The
   library itself writes nothing to any stream. Static storage. */
TOVRIN_API const char *tovrin_kernel_note(void) TOVRIN_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TOVRIN_TOVRIN_H */
