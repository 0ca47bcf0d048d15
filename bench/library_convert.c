/* One conversion through the library, as compare.py times it end to end:
   tovrin_library_convert SRC DST compact|viewable. The tool has no one-step
   viewable form, so this is how the two forms are timed alike. */
#include <tovrin/tovrin.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc != 4 || (strcmp(argv[3], "compact") != 0 && strcmp(argv[3], "viewable") != 0)) {
        fputs("usage: tovrin_library_convert SRC DST compact|viewable\n", stderr);
        return 2;
    }
    const tovrin_status status = tovrin_convert_file(argv[1], argv[2], strcmp(argv[3], "viewable") == 0 ? TOVRIN_VIEWABLE : 0u);
    if (status != TOVRIN_OK) {
        puts(tovrin_status_message(status));
        return 1;
    }
    return 0;
}
