/* The runner: runs the case named on the command line, or every case. */
#include "api_test.h"

#include <stdio.h>
#include <string.h>

/* Shared by every case through check; main turns any nonzero count into exit status 1. */
int failures = 0;

/* Prints file:line and the text in `what` for a failed check, then carries on, so one run lists
   every failure of a case. */
void check(int passed, const char *what, const char *file, int line) {
    if (!passed) {
        printf("%s:%d: failed: %s\n", file, line, what);
        ++failures;
    }
}

static const struct {
    const char *name;
    void (*run)(void);
} cases[] = {
    {"messages", messages},     {"conversions", conversions},   {"statuses", statuses},
    {"lying_header", lying_header}, {"every_colour", every_colour}, {"palette_table", palette_table},
    {"quiet", quiet},
};

int main(int argc, char **argv) {
    int ran = 0;
    /* With no argument every case runs, in table order; with one, only the cases of that name. */
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        if (argc < 2 || strcmp(argv[1], cases[i].name) == 0) {
            cases[i].run();
            ++ran;
        }
    }
    /* Reached with ran at 0 only when a name was given and matched nothing, so argv[1] exists
       here. */
    if (ran == 0) {
        printf("no case %s\n", argv[1]);
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
