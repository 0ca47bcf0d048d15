/*
 * Prepares the process before anything is opened, and stops with -1 if that fails; otherwise the
 * run gets the arguments and standard output, and its result is the exit status.
 */
#include "app/process.h"
#include "app/run.h"

#include <cstdio>

int main(int argc, char* argv[]) {
    if (!tovrin::prepareProcess()) {
        return -1;
    }
    return tovrin::run({argv, static_cast<std::size_t>(argc)}, stdout);
}
