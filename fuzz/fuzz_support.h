// Shared by the fuzz targets: the input as a file the core can open.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes data to a per-process scratch file and returns its path.
const char* fuzz_write_input(const uint8_t* data, size_t size);
// A second scratch path for outputs.
const char* fuzz_output_path();
