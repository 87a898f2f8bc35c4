// A plain, classic-style coder of the same bit stream: the codec tests' reference
// for its bytes and the benchmark's baseline.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes the 4-byte length and the code bytes of length bytes of in.
uint32_t plain_compress(FILE* in, FILE* out, uint32_t length);

// Reads what plain_compress wrote and writes the expanded bytes.
uint32_t plain_expand(FILE* in, FILE* out);
