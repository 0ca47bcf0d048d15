/* One conversion through the library with the flags named on the command line,
   for scripts that hold other front ends and real encoders' files against it:
     tovrin_convert_with_flags SRC DST [any-bmp] [viewable] [expand]
   A failure prints the status message, and for a refused source the reason in
   parentheses, as the front ends show it: "Error: Bad image format (RLE run
   leaves the row)"; status 1. */
#include <tovrin/tovrin.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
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
        fputs("usage: tovrin_convert_with_flags SRC DST [any-bmp] [viewable] [expand]\n", stderr);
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
