// Helpers shared by the codec's tests: whole runs over temporary files, the
// pieces of a stream, and inputs of known character.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_lz.h"
#include "support/codec_runs.h"
#include "support/test_files.h"

struct CodecRun {
    int ok;
    Bytes out;
};

// Compresses source (from a file) stating length, into a file, on the shared
// state; options, when given, add its key and filter to the run.
CodecRun compress_bytes(const Bytes& source, uint32_t length, const CodecIo* options = nullptr);
inline CodecRun compress_bytes(const Bytes& source) {
    return compress_bytes(source, uint32_t(source.size()));
}

// Expands the stream at the start of a file that holds file_bytes.
CodecRun expand_bytes(const Bytes& file_bytes, const CodecIo* options = nullptr);

// One step of the compressor: the symbol, the match position (-1 for a
// literal), the bits the step wrote and the length of its Huffman code.
struct LzStep {
    int symbol;
    int position;
    int bits;
    int code_bits;
    uint32_t bytes() const { return symbol < 256 ? 1 : uint32_t(symbol - 253); }
};

// Compresses source with the trace on; *stream receives the stream.
std::vector<LzStep> traced_compress(const Bytes& source, Bytes* stream);

// The code bytes of the plain coder (support/plain_coder.h) for input: the
// same bit stream, coded apart from the codec and without blocks.
Bytes plain_code_bytes(const Bytes& input);

// The code bytes of a stream: its data blocks' contents, concatenated.
Bytes code_bytes(const Bytes& stream);

// Offsets of the blocks of a well-formed stream (block 0 first).
std::vector<size_t> block_offsets(const Bytes& stream);

// English-like words, spaces and punctuation.
Bytes text_like(size_t size, uint32_t seed);

Bytes hex_bytes(const char* hex);
