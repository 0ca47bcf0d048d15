/* The pixel and palette rules over every colour, against the rules as
   written in api_test.h. */
#include "api_test.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Fills `count` pixels of every colour from `first` on, in the given order. */
static void fill(unsigned char *at, uint32_t first, size_t count, int rgb) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t colour = (first + (uint32_t)i) & 0xFFFFFF;
        const unsigned char b = (unsigned char)colour, g = (unsigned char)(colour >> 8), r = (unsigned char)(colour >> 16);
        at[3 * i] = rgb ? r : b, at[3 * i + 1] = g, at[3 * i + 2] = rgb ? b : r;
    }
}

/* All 2^24 colours through both pixel orders, in runs of odd lengths from
   unaligned starts, once into a separate block and once in place. */
void every_colour(void) {
    enum { most = 6007 };
    unsigned char *pixels = malloc(3 * most + 64), *gray = malloc(most + 64);
    size_t run = 1;
    for (uint32_t first = 0; first < (1u << 24); first += (uint32_t)run, run = run * 3 % most | 1) {
        const size_t count = first + run > (1u << 24) ? (1u << 24) - first : run;
        const size_t start = first % 7, out_start = first % 5 + 1;
        for (int rgb = 0; rgb < 2; ++rgb) {
            for (int in_place = 0; in_place < 2; ++in_place) {
                unsigned char *in = pixels + start, *out = in_place ? in : gray + out_start;
                unsigned char *past = in_place ? in + 3 * count : out + count; /* must stay as it is */
                fill(in, first, count, rgb);
                *past = 0x5A;
                (rgb ? tovrin_gray_from_rgb : tovrin_gray_from_bgr)(in, count, out);
                int wrong = *past != 0x5A;
                for (size_t i = 0; i < count && !wrong; ++i) {
                    const uint32_t colour = first + (uint32_t)i;
                    wrong = out[i] != pixel_rule(colour & 255, colour >> 8 & 255, colour >> 16);
                }
                if (wrong) printf("colours from %u, %zu of them, rgb %d, in place %d\n", (unsigned)first, count, rgb, in_place);
                CHECK(!wrong);
            }
        }
    }
    tovrin_gray_from_bgr(NULL, 0, NULL); /* no pixels: nothing touched */
    tovrin_gray_from_rgb(NULL, 0, NULL);
    free(pixels), free(gray);
}

void palette_table(void) {
    /* The half-way colour: 7 as a palette entry, 8 as a pixel. */
    const unsigned char entry[4] = {44, 4, 1, 0}, pixel[3] = {44, 4, 1};
    unsigned char level = 0, as_pixel = 0;
    tovrin_gray_table(entry, 1, &level);
    tovrin_gray_from_bgr(pixel, 1, &as_pixel);
    CHECK(level == 7 && as_pixel == 8);

    /* Every colour, the reserved byte ignored, in tables of 65536 from an unaligned start. */
    unsigned char *entries = malloc(4 * 65536 + 1), *table = malloc(65536 + 2);
    for (uint32_t red = 0; red < 256; ++red) {
        for (uint32_t i = 0; i < 65536; ++i) {
            unsigned char *at = entries + 1 + 4 * i;
            at[0] = (unsigned char)i, at[1] = (unsigned char)(i >> 8), at[2] = (unsigned char)red;
            at[3] = (unsigned char)(i * 31);
        }
        table[65537] = 0x5A;
        tovrin_gray_table(entries + 1, 65536, table + 1);
        int wrong = table[65537] != 0x5A;
        for (uint32_t i = 0; i < 65536 && !wrong; ++i) {
            wrong = table[1 + i] != palette_rule(i & 255, i >> 8, red);
        }
        CHECK(!wrong);
    }
    tovrin_gray_table(NULL, 0, NULL);
    free(entries), free(table);
}

