/* One conversion through the library with the flags named on the command line,
   for scripts that hold other front ends and real encoders' files against it:
     tovrin_convert_with_flags SRC DST [any-bmp] [viewable] [expand]
   A failure prints the status message, and for a refused source the reason in
   parentheses, as the front ends show it: "Error: Bad image format (RLE run
   leaves the row)"; status 1.
     tovrin_convert_with_flags kind SRC
   prints the kind tovrin_bitmap_kind gives the file ("RLE-compressed 8-bit"). */
#include <tovrin/tovrin.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The kind of the file at `path`, read whole; status 2 where it cannot be. */
static int printKind(const char *path) {
    FILE *file = fopen(path, "rb");
    if (file == NULL) {
        perror(path);
        return 2;
    }
    size_t size = 0;
    size_t room = 1 << 16;
    unsigned char *bytes = malloc(room);
    while (bytes != NULL) {
        size += fread(bytes + size, 1, room - size, file);
        if (size < room) break;
        unsigned char *larger = room <= SIZE_MAX / 2 ? realloc(bytes, room * 2) : NULL;
        if (larger == NULL) free(bytes);
        bytes = larger;
        room *= 2;
    }
    const int failed = bytes == NULL || ferror(file);
    fclose(file);
    if (failed) {
        fprintf(stderr, "%s: cannot read it whole\n", path);
        free(bytes);
        return 2;
    }
    char kind[256];
    tovrin_bitmap_kind(bytes, size, kind, sizeof kind);
    free(bytes);
    puts(kind);
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "kind") == 0) return printKind(argv[2]);
    unsigned flags = 0;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "any-bmp") == 0) {
            flags |= TOVRIN_ANY_BMP;
        } else if (strcmp(argv[i], "viewable") == 0) {
            flags |= TOVRIN_VIEWABLE;
        } else if (strcmp(argv[i], "expand") == 0) {
            flags |= TOVRIN_EXPAND_PALETTE;
        } else {
            argc = 0;
        }
    }
    if (argc < 3) {
        fputs("usage: tovrin_convert_with_flags SRC DST [any-bmp] [viewable] [expand]\n"
              "       tovrin_convert_with_flags kind SRC\n",
              stderr);
        return 2;
    }
    const tovrin_status status = tovrin_convert_file(argv[1], argv[2], flags);
    if (status == TOVRIN_OK) return 0;
    char reason[256] = "";
    if (status == TOVRIN_BAD_FORMAT) tovrin_refusal_reason_file(argv[1], flags, reason, sizeof reason);
    if (reason[0] != '\0') {
        printf("%s (%s)\n", tovrin_status_message(status), reason);
    } else {
        puts(tovrin_status_message(status));
    }
    return 1;
}
