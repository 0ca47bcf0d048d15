/* The library writes to no stream of its own: a TOVRIN_KERNEL it cannot
   follow is noted for the program to show (tovrin_kernel_note), and standard
   error stays empty. A case of its own, since the variant is chosen once per
   process, at the first conversion. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* setenv, under strict C99 */
#endif
#include "api_test.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void set_kernel(const char *value) {
#if defined(_WIN32)
    char setting[64];
    snprintf(setting, sizeof setting, "TOVRIN_KERNEL=%s", value);
    _putenv(setting);
#else
    setenv("TOVRIN_KERNEL", value, 1);
#endif
}

void quiet(void) {
    /* A 24-bit bitmap of 3 x 2 pixels: rows of 9 bytes padded to 12. */
    unsigned char bitmap[54 + 24] = {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                                     3,   0,   0,  0, 2, 0, 0, 0, 1, 0, 24, 0};
    for (int i = 54; i < 78; ++i) bitmap[i] = (unsigned char)(i * 29);
    static const char captured[] = "quiet-stderr.txt";

    set_kernel("no-such-kernel");
    CHECK(tovrin_kernel_note() == NULL); /* nothing chosen yet */
    CHECK(freopen(captured, "w", stderr) != NULL);
    unsigned char *out = NULL;
    size_t out_size = 0;
    CHECK(tovrin_convert_memory(bitmap, sizeof bitmap, 0, &out, &out_size) == TOVRIN_OK);
    tovrin_free(out);
    fflush(stderr);

    FILE *written = fopen(captured, "rb");
    CHECK(written != NULL);
    if (written != NULL) {
        CHECK(fgetc(written) == EOF);
        fclose(written);
    }
    const char *note = tovrin_kernel_note();
    CHECK(note != NULL);
    if (note != NULL) {
        static const char start[] = "TOVRIN_KERNEL=no-such-kernel: no such kernel here (";
        CHECK(strncmp(note, start, sizeof start - 1) == 0);
        CHECK(strchr(note, '\n') == NULL);
    }
}
