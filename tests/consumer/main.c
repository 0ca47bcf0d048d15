/* Uses the library as an outside C program would: one header, the exact gray
   rule, and a conversion in memory. Exits 0 when every value is right. */
#include <tovrin/tovrin.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void expect(const char *what, long have, long want) {
    if (have != want) {
        printf("%s: have %ld, want %ld\n", what, have, want);
        ++failures;
    }
}

int main(void) {
    /* Red 1, green 4, blue 44 sums to exactly 7.5: 8 as a pixel, 7 as a palette entry. */
    const unsigned char bgr[6] = {44, 4, 1, 255, 255, 255};
    const unsigned char entry[4] = {44, 4, 1, 0};
    unsigned char gray[2], level;
    tovrin_gray_from_bgr(bgr, 2, gray);
    expect("pixel (44, 4, 1)", gray[0], 8);
    expect("pixel white", gray[1], 255);
    tovrin_gray_table(entry, 1, &level);
    expect("palette entry (44, 4, 1)", level, 7);
    expect("version", strcmp(tovrin_version(), "1.2.0"), 0);
    expect("message", strcmp(tovrin_status_message(TOVRIN_BAD_FORMAT), "Error: Bad image format"), 0);

    /* A 1 x 1 24-bit bitmap: a compact gray bitmap of 62 bytes comes back. */
    unsigned char bitmap[58] = {'B', 'M'};
    unsigned char *out = NULL;
    size_t out_size = 0;
    bitmap[10] = 54;                 /* bfOffBits */
    bitmap[14] = 40;                 /* biSize */
    bitmap[18] = bitmap[22] = 1;     /* biWidth, biHeight */
    bitmap[26] = 1;                  /* biPlanes */
    bitmap[28] = 24;                 /* biBitCount */
    bitmap[54] = 44, bitmap[55] = 4, bitmap[56] = 1;
    expect("status", tovrin_convert_memory(bitmap, sizeof bitmap, 0, &out, &out_size), TOVRIN_OK);
    expect("size", (long)out_size, 62);
    if (out != NULL && out_size == 62) expect("gray byte", out[58], 8);
    tovrin_free(out);
    /* Its viewable form: the same level behind the 256-entry gray palette. */
    expect("viewable status", tovrin_convert_memory(bitmap, sizeof bitmap, TOVRIN_VIEWABLE, &out, &out_size), TOVRIN_OK);
    expect("viewable size", (long)out_size, 1082);
    if (out != NULL && out_size == 1082) expect("viewable gray byte", out[1078], 8);
    tovrin_free(out);
    return failures == 0 ? 0 : 1;
}
