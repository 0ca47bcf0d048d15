/* One conversion through the library, as compare.py times it end to end:
   tovrin_library_convert SRC DST compact|viewable [any-bmp]. The tool has no
   one-step viewable form, so this is how the two forms are timed alike; any-bmp
   adds TOVRIN_ANY_BMP, for the kinds only the library reads. */
#include <tovrin/tovrin.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    if ((argc != 4 && argc != 5) || (strcmp(argv[3], "compact") != 0 && strcmp(argv[3], "viewable") != 0) ||
        (argc == 5 && strcmp(argv[4], "any-bmp") != 0)) {
        fputs("usage: tovrin_library_convert SRC DST compact|viewable [any-bmp]\n", stderr);
        return 2;
    }
    const unsigned flags = (strcmp(argv[3], "viewable") == 0 ? TOVRIN_VIEWABLE : 0u) | (argc == 5 ? TOVRIN_ANY_BMP : 0u);
    const tovrin_status status = tovrin_convert_file(argv[1], argv[2], flags);
    if (status != TOVRIN_OK) {
        puts(tovrin_status_message(status));
        return 1;
    }
    return 0;
}
