/*
 * Gives the fuzz targets two scratch file paths, named once per process: the input path is
 * rewritten on each call, and the output path is only named.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>

namespace {
char g_input[64];
char g_output[64];
}  // namespace

const char* fuzz_write_input(const uint8_t* data, size_t size) {
    // The process id in the name keeps parallel fuzzing processes apart.
    if (!g_input[0]) std::snprintf(g_input, sizeof g_input, "/tmp/ssfuzz-in-%d", int(getpid()));
    FILE* f = std::fopen(g_input, "wb");
    if (f) {
        // An empty input still leaves a truncated empty file; the path is returned even if opening
        // fails.
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return g_input;
}

const char* fuzz_output_path() {
    if (!g_output[0]) std::snprintf(g_output, sizeof g_output, "/tmp/ssfuzz-out-%d", int(getpid()));
    return g_output;
}
