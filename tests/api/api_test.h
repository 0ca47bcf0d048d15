/* The C tests of libtovrin: a tiny runner shared by the files in this
   folder. Each case is a ctest of its own: tovrin_api_test CASE. */
#ifndef TOVRIN_API_TEST_H
#define TOVRIN_API_TEST_H

#include <tovrin/tovrin.h>

extern int failures;
void check(int passed, const char *what, const char *file, int line);
#define CHECK(condition) check((condition), #condition, __FILE__, __LINE__)

/* The two rules as written, in IEEE double (compiled with -ffp-contract=off). */
static inline unsigned pixel_rule(unsigned b, unsigned g, unsigned r) {
    return (unsigned char)(((g * 0.59 + r * 0.30) + b * 0.11) + 0.5);
}
static inline unsigned palette_rule(unsigned b, unsigned g, unsigned r) {
    return (unsigned char)(((b * 0.11 + g * 0.59) + r * 0.30) + 0.5);
}

/* The cases: conversions.c */
void messages(void);
void conversions(void);
void statuses(void);
void lying_header(void);
/* pixels.c */
void every_colour(void);
void palette_table(void);
/* quiet.c */
void quiet(void);

#endif
