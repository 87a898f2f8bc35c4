/*
 * Test helpers that run the shared codec through real temporary files and inspect what it writes.
 * compress_bytes and expand_bytes both go through one file-to-file runner, which also checks the
 * codec's own written count against the output file size. traced_compress installs a per-step
 * trace hook around one compression and removes it afterwards. Other helpers split a compressed
 * stream into blocks and payload, run the plain coder for comparison, and build input from seeded
 * word-like text or from hex strings.
 */
#include "codec/codec_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "os/file.h"
#include "support/plain_coder.h"

namespace {
// One run from a file holding input into a file; what it wrote.
CodecRun run_between_files(bool expand, const Bytes& input, uint32_t length,
                           const CodecIo* options) {
    TempFile in_file("codec_in");
    TempFile out_file("codec_out");
    write_file(in_file.path(), input);
    // Copying the options keeps the caller's other fields, but source and destination are always
    // replaced with the temp file handles.
    CodecIo io = options ? *options : CodecIo{};
    io.source = file_open_read(in_file.path());
    io.destination = file_create(out_file.path(), FILE_CREATE_ALWAYS, nullptr);
    EXPECT_NE(io.source, kFileInvalid);
    EXPECT_NE(io.destination, kFileInvalid);
    CodecRun run;
    run.ok =
        expand ? codec_expand(shared_codec(), &io) : codec_compress(shared_codec(), &io, length);
    file_close(io.source);
    file_close(io.destination);
    run.out = read_file(out_file.path());
    // A mismatch between what the shared codec counted as written and what reached the file fails
    // the test.
    EXPECT_EQ(shared_codec_written(), run.out.size());
    return run;
}
}  // namespace

CodecRun compress_bytes(const Bytes& source, uint32_t length, const CodecIo* options) {
    return run_between_files(false, source, length, options);
}

CodecRun expand_bytes(const Bytes& file_bytes, const CodecIo* options) {
    // The length is 0 because only compression reads it.
    return run_between_files(true, file_bytes, 0, options);
}

namespace {
void record_step(void* steps, int symbol, int position, int bits) {
    uint32_t code;
    // Before the update: the code just sent.
    int code_bits = huffman_code(shared_codec(), symbol, &code);
    // The void pointer is the steps vector that traced_compress passes to lz_set_trace, so each
    // traced step appends one entry.
    static_cast<std::vector<LzStep>*>(steps)->push_back(LzStep{symbol, position, bits, code_bits});
}
}  // namespace

std::vector<LzStep> traced_compress(const Bytes& source, Bytes* stream) {
    std::vector<LzStep> steps;
    lz_set_trace(shared_codec(), record_step, &steps);
    CodecRun run = compress_bytes(source);
    // The hook must be cleared here because steps is a local vector, and later runs on the shared
    // codec would otherwise append to it after it is gone.
    lz_set_trace(shared_codec(), nullptr, nullptr);
    EXPECT_EQ(run.ok, 1);
    if (stream) *stream = run.out;
    return steps;
}

// Returns plain_compress output without its first four bytes; it returns empty if a file fails to
// open or the output is shorter than four bytes.
Bytes plain_code_bytes(const Bytes& input) {
    TempFile plain_in("plain_in"), plain_out("plain_out");
    write_file(plain_in.path(), input);
    FILE* in = fopen(plain_in.path(), "rb");
    FILE* out = fopen(plain_out.path(), "wb");
    EXPECT_TRUE(in && out);
    if (!in || !out) {
        if (in) fclose(in);
        if (out) fclose(out);
        return Bytes();
    }
    plain_compress(in, out, uint32_t(input.size()));
    fclose(in);
    fclose(out);
    Bytes plain = read_file(plain_out.path());
    EXPECT_GE(plain.size(), 4u);  // the length, then the code
    return plain.size() < 4 ? Bytes() : Bytes(plain.begin() + 4, plain.end());
}

std::vector<size_t> block_offsets(const Bytes& stream) {
    std::vector<size_t> offsets;
    size_t at = 0;
    // Offsets are 0, then 10, then steps of CODEC_BLOCK_SIZE; an offset is listed only while a
    // whole header fits before the stream ends.
    while (at + CODEC_HEADER_SIZE <= stream.size()) {
        offsets.push_back(at);
        at += offsets.size() == 1 ? 10 : size_t(CODEC_BLOCK_SIZE);
    }
    return offsets;
}

Bytes code_bytes(const Bytes& stream) {
    Bytes code;
    std::vector<size_t> offsets = block_offsets(stream);
    // Skips the block at offset 0 and, from each later block, keeps the bytes after its header up
    // to the block end or the stream end.
    for (size_t i = 1; i < offsets.size(); i++) {
        size_t from = offsets[i] + CODEC_HEADER_SIZE;
        size_t to = std::min(stream.size(), offsets[i] + CODEC_BLOCK_SIZE);
        code.insert(code.end(), stream.begin() + long(from), stream.begin() + long(to));
    }
    return code;
}

namespace {
std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}
}  // namespace

Bytes text_like(size_t size, uint32_t seed) {
    // Common English words and a few of the project's own, most common first.
    static const std::vector<std::string> words = split_words(
        "the of and a to in is you that it he was for on are as with his they at be this "
        "have from or one had by word but not what all were we when your can said there "
        "use an each which she do how their if will up other about out many then them "
        "these so some her would make like him into time has look two more write go see "
        "number no way could people my than first water been call who oil its now find "
        "long down day did get come made may part screensaver installer window settings "
        "display movie player archive compressed stream");
    const size_t count = words.size();
    Bytes out;
    out.reserve(size + 16);
    // A fixed seed always yields the same text; the three shift-xor steps below form an xorshift
    // generator.
    uint32_t x = seed * 2654435761u + 7;
    bool capital = true;
    while (out.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Skewed choice: low indices are common, as in real text.
        uint32_t a = x % count, b = (x >> 8) % count;
        // Taking the smaller of two draws means with a = 3 and b = 40 the word at 3 is used.
        const std::string& w = words[a < b ? a : b];
        for (size_t i = 0; i < w.size(); i++)
            out.push_back(uint8_t(capital && i == 0 ? w[i] - 'a' + 'A' : w[i]));
        capital = false;
        // A p of 0 (one in 16) ends the sentence and capitalises the next word; a p of 1 adds a
        // comma.
        uint32_t p = (x >> 20) % 16;
        if (p == 0) {
            out.push_back('.');
            capital = true;
        } else if (p == 1) {
            out.push_back(',');
        }
        out.push_back((x >> 24) % 11 == 0 ? '\n' : ' ');
    }
    // The loop can overshoot by one word plus punctuation, so the text is cut to exactly size.
    out.resize(size);
    return out;
}

Bytes hex_bytes(const char* hex) {
    Bytes out;
    // Each pair of hex digits becomes one byte, so "0a ff" gives 0x0A then 0xFF; spaces between
    // pairs are skipped.
    while (*hex) {
        if (*hex == ' ') {
            hex++;
            continue;
        }
        char pair[3] = {hex[0], hex[1], 0};
        out.push_back(uint8_t(std::strtoul(pair, nullptr, 16)));
        hex += 2;
    }
    return out;
}
