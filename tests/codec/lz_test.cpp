// The LZ coder: which matches the compressor chooses, and codes of any
// length round-tripping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "codec/codec_test_support.h"

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

uint32_t steps_bytes(const std::vector<LzStep>& steps) {
    uint32_t n = 0;
    for (const LzStep& s : steps) n += s.bytes();
    return n;
}

// Among matches of equal length the nearest wins: abcdeZ matches the abcde
// of abcdeY, 16 bytes back (position 15), not that of abcdeX.
TEST(LzCompressor, NearestOfEqualMatches) {
    Bytes input = cat({bytes_of("abcdeX"), Bytes(50, '.'), bytes_of("abcdeY"), Bytes(10, '-'),
                       bytes_of("abcdeZ")});
    std::vector<LzStep> steps = traced_compress(input, nullptr);
    uint32_t at = 0;
    const LzStep* found = nullptr;
    for (const LzStep& s : steps) {
        if (at == 72) found = &s;
        at += s.bytes();
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->symbol, 253 + 5);
    EXPECT_EQ(found->position, 15);
    EXPECT_EQ(steps.back().symbol, 'Z');
}

TEST(LzCompressor, ChoosesTheLongestMatchWithinTheLength) {
    struct Case {
        const char* name;
        Bytes input;
        std::vector<int> symbols;    // the first symbols
        std::vector<int> positions;  // and their positions
    };
    Bytes run(200, 'q');
    Case cases[] = {
        // The window starts as spaces: a match at once.
        {"leading spaces", cat({Bytes(10, ' '), bytes_of("x")}), {253 + 10, 'x'}, {0, -1}},
        // One literal, then 60-byte matches on the byte just written.
        {"a run", run, {'q', 313, 313, 313, 253 + 19}, {-1, 0, 0, 0, 0}},
        {"three literals, then the rest",
         bytes_of("abcabcabc"),
         {'a', 'b', 'c', 253 + 6},
         {-1, -1, -1, 2}},
        // Short of three bytes is no match.
        {"two repeated", bytes_of("abXab"), {'a', 'b', 'X', 'a', 'b'}, {-1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LzStep> steps = traced_compress(c.input, nullptr);
        ASSERT_EQ(steps.size(), c.symbols.size());
        for (size_t i = 0; i < steps.size(); i++) {
            EXPECT_EQ(steps[i].symbol, c.symbols[i]) << "step " << i;
            EXPECT_EQ(steps[i].position, c.positions[i]) << "step " << i;
        }
    }
}

// No match reaches past the end of the source, whatever stale bytes the
// look-ahead holds behind it.
TEST(LzCompressor, StepsCoverTheInputExactly) {
    std::vector<Bytes> inputs = {text_like(50000, 1), Bytes(4100, 'z'),
                                 cat({text_like(3000, 2), Bytes(59, ' ')}),
                                 cat({Bytes(4000, 'k'), Bytes(61, 'k')}), pattern_bytes(70, 3)};
    Bytes wrap = text_like(9000, 4);  // a later part repeats an early one across the wrap
    wrap.insert(wrap.end(), wrap.begin() + 5000, wrap.begin() + 8000);
    inputs.push_back(wrap);
    for (size_t cut = 1; cut <= 61; cut += 4) {  // the end in the middle of a long match
        Bytes repeat = text_like(500, 5);
        repeat.insert(repeat.end(), repeat.begin() + 100, repeat.begin() + 100 + long(cut));
        inputs.push_back(repeat);
    }
    for (const Bytes& input : inputs) {
        SCOPED_TRACE(input.size());
        Bytes stream;
        std::vector<LzStep> steps = traced_compress(input, &stream);
        EXPECT_EQ(steps_bytes(steps), input.size());
        uint64_t bits = 0;
        for (const LzStep& s : steps) bits += uint64_t(s.bits);
        EXPECT_EQ(code_bytes(stream).size(), (bits + 7) / 8);
        CodecRun back = expand_bytes(stream);
        EXPECT_EQ(back.ok, 1);
        EXPECT_TRUE(back.out == input);
    }
}

struct ModelCopy {
    uint16_t freq[HUFFMAN_NODES + 1];
    int16_t child[HUFFMAN_NODES];
    int16_t parent[HUFFMAN_NODES + HUFFMAN_SYMBOLS];
    ModelCopy() {
        memcpy(freq, huffman_counts(shared_codec()), sizeof freq);
        memcpy(child, huffman_children(shared_codec()), sizeof child);
        memcpy(parent, huffman_parents(shared_codec()), sizeof parent);
    }
    bool operator==(const ModelCopy& o) const {
        return memcmp(freq, o.freq, sizeof freq) == 0 &&
               memcmp(child, o.child, sizeof child) == 0 &&
               memcmp(parent, o.parent, sizeof parent) == 0;
    }
};

// The two directions update the model their own ways (the decoder from its
// table of the top levels); both end a run in the same state, also for input
// whose statistics keep changing, which moves nodes near the root.
TEST(LzCoder, BothDirectionsEndWithTheSameModel) {
    Bytes shifting;
    uint32_t x = 99;
    for (int part = 0; part < 60; part++) {
        int alphabet = 2 + part % 7 * 9;
        uint8_t base = uint8_t(part * 37);
        for (int i = 0; i < 2000; i++) {
            x = x * 1103515245u + 12345u;
            uint32_t a = (x >> 8) % uint32_t(alphabet), b = (x >> 20) % uint32_t(alphabet);
            shifting.push_back(uint8_t(base + (a < b ? a : b)));  // skewed towards base
        }
    }
    for (const Bytes& input : {shifting, text_like(60000, 3), pattern_bytes(70000, 4)}) {
        SCOPED_TRACE(input.size());
        CodecRun packed = compress_bytes(input);
        ModelCopy after_compress;
        CodecRun back = expand_bytes(packed.out);
        ModelCopy after_expand;
        EXPECT_EQ(back.ok, 1);
        EXPECT_TRUE(back.out == input);
        EXPECT_TRUE(after_compress == after_expand);
    }
}

// Match lengths whose counts grow like the Fibonacci numbers, over symbols
// left at count 1, build a tree deeper than 16 levels. The input is made of
// copies of earlier bytes whose next byte never extends the match.
TEST(LzCompressor, CodesLongerThan16Bits) {
    uint32_t x = 12345;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    };
    Bytes input;
    for (int i = 0; i < 256; i++) input.push_back(uint8_t(i));  // each literal once
    for (int i = 255; i > 0; i--) std::swap(input[size_t(i)], input[next() % uint32_t(i + 1)]);
    const double weights[9] = {220, 378, 616, 1024, 1689, 2794, 4618, 7636, 12624};
    double total = 0;
    for (double w : weights) total += w;
    int avoid = -1;
    // Enough matches to pass the first rebuild (the literals drop back to
    // count 1), then more to grow the counts again.
    for (int copies : {32454 - 256, 12000}) {
        std::vector<int> lengths;
        for (int k = 0; k < 9; k++)
            for (int j = 0; j < int(copies * weights[k] / total + 0.5); j++)
                lengths.push_back(5 + k);
        for (size_t i = lengths.size(); i > 1; i--) std::swap(lengths[i - 1], lengths[next() % i]);
        for (int length : lengths) {
            size_t span = std::min<size_t>(input.size() - size_t(length), 3900);
            size_t from;
            do from = input.size() - size_t(length) - next() % span;
            while (input[from] == avoid);
            avoid = from + size_t(length) < input.size() ? input[from + size_t(length)] : -1;
            for (int j = 0; j < length; j++) input.push_back(input[from + size_t(j)]);
        }
    }
    // A length unused so far, at a leaf of the deepest level.
    input.insert(input.end(), input.end() - 2000, input.end() - 1970);

    Bytes stream;
    std::vector<LzStep> steps = traced_compress(input, &stream);
    int longest = 0;
    for (const LzStep& s : steps) longest = std::max(longest, s.code_bits);
    EXPECT_GT(longest, 16);
    CodecRun back = expand_bytes(stream);
    EXPECT_EQ(back.ok, 1);
    EXPECT_TRUE(back.out == input);
}

// The code bytes equal those of the plain coder (the classic loops, one byte
// at a time) on inputs made to tie: one, two or four letters (or any byte),
// with copies of earlier stretches, so that many matches of one length
// compete and 60-byte matches are common.
TEST(LzCompressor, CodeBytesEqualThePlainCoders) {
    uint32_t x = 2024;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    const size_t sizes[] = {0, 1, 2, 3, 5, 8, 59, 60, 61, 200, 4095, 4096, 4097, 10250, 30000};
    const int alphabets[] = {1, 2, 4, 256};
    for (size_t size : sizes) {
        for (int alphabet : alphabets) {
            Bytes input(size);
            for (size_t i = 0; i < size; i++) {
                if (i > 8 && next() % 4 == 0)
                    input[i] = input[i - 1 - next() % std::min<size_t>(i, 4000)];
                else
                    input[i] = uint8_t('a' + next() % uint32_t(alphabet));
            }
            CodecRun run = compress_bytes(input);
            ASSERT_EQ(run.ok, 1);
            EXPECT_TRUE(code_bytes(run.out) == plain_code_bytes(input))
                << size << " bytes of " << alphabet << " letters";
        }
    }
}

}  // namespace
