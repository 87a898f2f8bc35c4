// scrpack's process entry: the real streams, and whether stderr is a terminal.
#include <cstdio>
#include <iostream>
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "tools/scrpack/scrpack.h"

int main(int argc, char** argv) {
    return scrpack_main(argc, argv, std::cout, std::cerr, isatty(fileno(stderr)) != 0);
}
