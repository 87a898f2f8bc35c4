// The stream framing: block layout and checksums, byte vectors, round trips,
// the end of a stream, failures, the filter, callbacks and destinations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include "codec/codec_test_support.h"
#include "os/file.h"

namespace {

uint16_t le16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// The block checksum written out plainly, a byte at a time: 26789 plus every
// data byte, kept to 16 bits. The tests hold the codec's sum to this one.
uint16_t reference_checksum(const uint8_t* data, size_t count) {
    uint32_t sum = 26789;
    for (size_t i = 0; i < count; i++) sum = (sum + data[i]) & 0xFFFF;
    return uint16_t(sum);
}

// A stream put together from the format's rules: block 0 holding the
// expanded length, then the code bytes in blocks of 10240 bytes, headers
// included, and a last block of the rest, which is always there (a bare
// header when the code filled the block before it).
Bytes framed(uint32_t length, const Bytes& code) {
    Bytes out;
    auto block = [&out](const uint8_t* data, size_t count) {
        uint16_t sum = reference_checksum(data, count);
        size_t whole = 6 + count;
        const uint8_t header[6] = {
            0x52, 0x43, uint8_t(sum), uint8_t(sum >> 8), uint8_t(whole), uint8_t(whole >> 8)};
        out.insert(out.end(), header, header + 6);
        out.insert(out.end(), data, data + count);
    };
    const uint8_t le[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                           uint8_t(length >> 24)};
    block(le, 4);
    size_t at = 0;
    for (; code.size() - at >= 10234; at += 10234) block(code.data() + at, 10234);
    block(code.data() + at, code.size() - at);
    return out;
}

// Checks every block of a stream written by the compressor; returns the
// expanded length it records.
uint32_t check_blocks(const Bytes& stream) {
    std::vector<size_t> offsets = block_offsets(stream);
    EXPECT_GE(offsets.size(), 2u);
    for (size_t i = 0; i < offsets.size(); i++) {
        size_t at = offsets[i];
        size_t length = le16(stream, at + 4);
        EXPECT_EQ(le16(stream, at), CODEC_BLOCK_MAGIC);
        if (i == 0) {
            EXPECT_EQ(length, 10u);
        } else if (i + 1 < offsets.size()) {
            EXPECT_EQ(length, size_t(CODEC_BLOCK_SIZE));
        } else {
            EXPECT_LT(length, size_t(CODEC_BLOCK_SIZE));
        }
        EXPECT_LE(at + length, stream.size());
        if (at + length > stream.size()) break;
        EXPECT_EQ(le16(stream, at + 2), reference_checksum(stream.data() + at + 6, length - 6));
        if (i + 1 == offsets.size()) {
            EXPECT_EQ(at + length, stream.size());
        }
    }
    return uint32_t(stream[6] | stream[7] << 8 | stream[8] << 16 | uint32_t(stream[9]) << 24);
}

Bytes repeated(size_t size, uint8_t value) { return Bytes(size, value); }

Bytes joined(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

class CodecStream : public ::testing::Test {
  protected:
    void SetUp() override {
        file_fault_clear();
        codec_set_progress(shared_codec(), nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        file_fault_clear();
        codec_set_progress(shared_codec(), nullptr, nullptr, nullptr);
    }
};

TEST_F(CodecStream, BlockChecksum) {
    EXPECT_EQ(codec_block_checksum(reinterpret_cast<const uint8_t*>("abc"), 3), 27083);
    EXPECT_EQ(codec_block_checksum(reinterpret_cast<const uint8_t*>("abc"), 0), 26789);
    EXPECT_EQ(codec_block_checksum(reinterpret_cast<const uint8_t*>("abc"), -4), 26789);
    Bytes ff(300, 0xFF);  // 26789 + 300 * 255 wraps past 65536
    EXPECT_EQ(codec_block_checksum(ff.data(), 300), uint16_t(26789 + 300 * 255));
    // Every length around the steps of a faster sum, up to a whole block's
    // data, of the highest byte value (the largest partial sums) and of
    // noise, from an even and an odd address.
    const Bytes noise = pattern_bytes(10240, 29);
    const Bytes high(10240, 0xFF);
    for (const Bytes* data : {&high, &noise}) {
        for (size_t from : {0, 1}) {
            for (size_t count : {1, 7, 8, 9, 15, 16, 17, 1023, 1024, 1025, 1031, 2047, 2048, 2049,
                                 2056, 4103, 10233, 10234}) {
                EXPECT_EQ(codec_block_checksum(data->data() + from, int32_t(count)),
                          reference_checksum(data->data() + from, count))
                    << count << " bytes from " << from
                    << (data == &high ? " of 0xFF" : " of noise");
            }
        }
    }
}

// A block's header: the magic, the checksum of what follows it, and a length
// from the header's own size to the bytes there are.
TEST_F(CodecStream, BlockHeaderBounds) {
    const uint16_t empty = 26789, one = uint16_t(26789 + 'x');
    struct Case {
        uint16_t magic, checksum, length;
        uint32_t got;  // the bytes read: the header, then 'x'
        CodecBlockCheck expected;
    } cases[] = {
        {CODEC_BLOCK_MAGIC, empty, 6, 6, CODEC_BLOCK_SOUND},
        {CODEC_BLOCK_MAGIC, empty, 5, 6, CODEC_BLOCK_BAD_HEADER},  // shorter than its header
        {CODEC_BLOCK_MAGIC, one, 7, 7, CODEC_BLOCK_SOUND},
        {CODEC_BLOCK_MAGIC, one, 7, 6, CODEC_BLOCK_BAD_HEADER},  // longer than what was read
        {CODEC_BLOCK_MAGIC, empty, 6, 5, CODEC_BLOCK_BAD_HEADER},
        {uint16_t(CODEC_BLOCK_MAGIC + 1), empty, 6, 6, CODEC_BLOCK_BAD_HEADER},
        {CODEC_BLOCK_MAGIC, uint16_t(one + 1), 7, 7, CODEC_BLOCK_BAD_CHECKSUM},
    };
    for (const Case& c : cases) {
        const uint8_t block[7] = {uint8_t(c.magic),
                                  uint8_t(c.magic >> 8),
                                  uint8_t(c.checksum),
                                  uint8_t(c.checksum >> 8),
                                  uint8_t(c.length),
                                  uint8_t(c.length >> 8),
                                  'x'};
        uint32_t length = 0;
        EXPECT_EQ(codec_check_block(block, c.got, &length), c.expected)
            << c.length << " of " << c.got;
    }
}

TEST_F(CodecStream, KnownStreams) {
    struct Case {
        const char* input;
        const char* stream;  // whole stream, or only the code bytes when code_only
        bool code_only;
    } cases[] = {
        // Nothing: block 0 (checksum 26789 = 0x68A5 over four zero bytes),
        // then the last block, bare.
        {"", "52 43 A5 68 0A 00 00 00 00 00 52 43 A5 68 06 00", false},
        // 'A' is leaf 65 of the start tree, whose node i has the parent
        // 314 + i / 2: the parities of 65, 346, 487, 557, 592, 610, 619, 623
        // and 625, read from the root down, give the code 111001101, padded
        // to E6 80; checksum 26789 + 0xE6 + 0x80 = 0x6A0B.
        {"A", "52 43 A6 68 0A 00 01 00 00 00 52 43 0B 6A 08 00 E6 80", false},
        {"abcabcabc", "52 43 AE 68 0A 00 09 00 00 00 52 43 44 6D 0C 00 F6 FB BD F1 E0 20", false},
        // The look-ahead starts as zeros on every run, so short inputs code alike.
        {"   ", "8C 00 00", true},
        {"ab   ", "F6 FB A3 00 80", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Bytes input = bytes_of(c.input);
        for (int twice = 0; twice < 2; twice++) {  // the same bytes after another run
            CodecRun run = compress_bytes(input);
            EXPECT_EQ(run.ok, 1);
            EXPECT_EQ(c.code_only ? code_bytes(run.out) : run.out, hex_bytes(c.stream));
            compress_bytes(pattern_bytes(5000, 9));
        }
        CodecRun back = expand_bytes(compress_bytes(input).out);
        EXPECT_EQ(back.ok, 1);
        EXPECT_EQ(back.out, input);
    }
}

// Whole streams of several blocks, byte for byte: the code bytes of the
// plain coder (written apart from the codec, without blocks), framed by the
// format's rules above. Text, noise, runs of one byte between repeats longer
// than a match (neighbours in one search tree, strings that replace their
// equals), and noise whose code fills its last block exactly (the stream
// then ends with a bare header).
TEST_F(CodecStream, MultiBlockStreamsAreWhatTheFormatDefines) {
    std::vector<Bytes> inputs = {text_like(70000, 27), pattern_bytes(25000, 28)};
    const Bytes noise = pattern_bytes(4096, 29);
    Bytes runs;
    for (size_t k = 0; runs.size() < 120000; k++) {
        runs.insert(runs.end(), 1 + noise[k] % 64u, noise[k + 1]);
        const uint8_t* phrase = noise.data() + (k * 37) % 4000;
        runs.insert(runs.end(), phrase, phrase + 61 + noise[k + 2] % 32u);
    }
    inputs.push_back(runs);
    for (size_t n = 10080; n < 10160; n++) {
        Bytes noise = pattern_bytes(n, 11);
        if (plain_code_bytes(noise).size() == 10234) {
            inputs.push_back(noise);
            break;
        }
    }
    ASSERT_EQ(inputs.size(), 4u);
    for (const Bytes& input : inputs) {
        SCOPED_TRACE(input.size());
        Bytes expected = framed(uint32_t(input.size()), plain_code_bytes(input));
        ASSERT_GE(expected.size(), 10u + CODEC_BLOCK_SIZE + 6);  // two data blocks at least
        CodecRun packed = compress_bytes(input);
        EXPECT_EQ(packed.ok, 1);
        EXPECT_TRUE(packed.out == expected);
        CodecRun back = expand_bytes(expected);
        EXPECT_EQ(back.ok, 1);
        EXPECT_TRUE(back.out == input);
    }
}

// The expanded length rules a match too: a stream that states fewer bytes
// than its code holds yields exactly the bytes it states, even when its last
// match is cut short.
TEST_F(CodecStream, TheStatedLengthCutsTheLastMatch) {
    const Bytes stream =  // abcabcabc: three literals and a match of six
        hex_bytes("52 43 AE 68 0A 00 09 00 00 00 52 43 44 6D 0C 00 F6 FB BD F1 E0 20");
    for (uint8_t stated = 4; stated <= 9; stated++) {
        SCOPED_TRACE(int(stated));
        Bytes patched = stream;
        patched[6] = stated;
        uint16_t sum = reference_checksum(&patched[6], 4);
        patched[2] = uint8_t(sum);
        patched[3] = uint8_t(sum >> 8);
        CodecRun back = expand_bytes(patched);
        EXPECT_EQ(back.ok, 1);
        const Bytes whole = bytes_of("abcabcabc");
        EXPECT_EQ(back.out, Bytes(whole.begin(), whole.begin() + stated));
    }
}

TEST_F(CodecStream, RoundTrips) {
    struct Case {
        const char* name;
        Bytes input;
    };
    std::vector<Case> cases;
    for (size_t n = 0; n <= 8; n++) cases.push_back({"short", pattern_bytes(n, uint32_t(n))});
    for (size_t n = 10233; n <= 10250; n++)
        cases.push_back({"near a block", text_like(n, uint32_t(n))});
    for (size_t k = 1; k <= 3; k++) {
        cases.push_back({"multiple of a block, text", text_like(k * CODEC_BLOCK_SIZE, 3)});
        cases.push_back({"multiple of a block, noise", pattern_bytes(k * CODEC_BLOCK_SIZE, 4)});
    }
    cases.push_back({"past the window", text_like(4097, 5)});
    cases.push_back({"text", text_like(100000, 6)});
    cases.push_back({"one byte value", repeated(70000, 'x')});
    cases.push_back({"spaces", repeated(5000, ' ')});
    cases.push_back({"zeros", repeated(65, 0)});
    // Literals only, one symbol per byte: several rebuilds of the model.
    cases.push_back({"noise", pattern_bytes(120000, 7)});
    Bytes mixed =
        joined(joined(text_like(20000, 8), pattern_bytes(20000, 9)), repeated(3000, 0xAA));
    cases.push_back({"mixed", mixed});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << c.input.size() << " bytes");
        CodecRun packed = compress_bytes(c.input);
        ASSERT_EQ(packed.ok, 1);
        EXPECT_EQ(check_blocks(packed.out), c.input.size());
        CodecRun back = expand_bytes(packed.out);
        EXPECT_EQ(back.ok, 1);
        EXPECT_TRUE(back.out == c.input);
    }
}

TEST_F(CodecStream, EmptyStreamExpandsToNothing) {
    static std::vector<int32_t> written;
    written.clear();
    codec_set_progress(
        shared_codec(), nullptr, [](void*, int32_t n) { written.push_back(n); }, nullptr);
    CodecRun run = expand_bytes(hex_bytes("52 43 A5 68 0A 00 00 00 00 00 52 43 A5 68 06 00"));
    EXPECT_EQ(run.ok, 1);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(written, std::vector<int32_t>{0});
}

// A stream whose code bytes fill its last data block exactly ends with a bare
// header. Noise codes to a little over a byte a byte: search the lengths near
// that case.
TEST_F(CodecStream, FullLastBlockIsFollowedByABareHeader) {
    Bytes input;
    Bytes stream;
    for (size_t n = 10080; n < 10160 && stream.empty(); n++) {
        Bytes candidate = pattern_bytes(n, 11);
        CodecRun run = compress_bytes(candidate);
        if (code_bytes(run.out).size() == CODEC_BLOCK_SIZE - CODEC_HEADER_SIZE) {
            input = candidate;
            stream = run.out;
        }
    }
    ASSERT_FALSE(stream.empty());
    ASSERT_EQ(stream.size(), size_t(10 + CODEC_BLOCK_SIZE + 6));
    EXPECT_EQ(check_blocks(stream), input.size());
    EXPECT_EQ(hex_bytes("52 43 A5 68 06 00"), Bytes(stream.end() - 6, stream.end()));
    for (const Bytes& file : {stream, joined(stream, pattern_bytes(20000, 12))}) {
        CodecRun back = expand_bytes(file);
        EXPECT_EQ(back.ok, 1);
        EXPECT_TRUE(back.out == input);
    }
}

// The decompressor reads ahead of the bits it needs; the stream's end must
// stop that reading whether the file ends there or goes on with other data.
TEST_F(CodecStream, StreamFollowedByOtherDataOrEndingItsFile) {
    struct Case {
        Bytes input;
        bool ends_with_match;
    };
    std::vector<Case> cases;
    for (size_t n = 1; n <= 7; n++) cases.push_back({pattern_bytes(n, uint32_t(n + 20)), false});
    cases.push_back({bytes_of("abcabcabc"), true});
    Bytes long_match = text_like(30000, 13);
    Bytes tail(long_match.end() - 3000, long_match.end() - 2940);
    long_match.insert(long_match.end(), tail.begin(), tail.end());
    cases.push_back({long_match, true});
    cases.push_back({pattern_bytes(25000, 14), false});
    // Trailing bytes that look like more blocks, and plain noise.
    Bytes fake_block = hex_bytes("52 43 A5 68 06 00 52 43 A5 68 06 00");
    for (const Case& c : cases) {
        const Bytes& input = c.input;
        SCOPED_TRACE(input.size());
        Bytes stream;
        std::vector<LzStep> steps = traced_compress(input, &stream);
        if (c.ends_with_match) {
            EXPECT_GE(steps.back().symbol, 256) << "the last symbol is a match";
        }
        for (const Bytes& trailer : {Bytes(), pattern_bytes(30000, 15), fake_block}) {
            CodecRun back = expand_bytes(joined(stream, trailer));
            EXPECT_EQ(back.ok, 1);
            EXPECT_TRUE(back.out == input);
        }
    }
}

// A changed byte anywhere in a block fails the run; what came out before is
// the input's start: all that the good blocks' bits hold, plus at most one
// symbol decoded from filler.
TEST_F(CodecStream, ChangedByteFailsTheRun) {
    Bytes input = joined(text_like(30000, 16), pattern_bytes(12000, 17));
    Bytes stream;
    std::vector<LzStep> steps = traced_compress(input, &stream);
    std::vector<size_t> offsets = block_offsets(stream);
    ASSERT_GE(offsets.size(), 4u);
    for (size_t block = 0; block < offsets.size(); block++) {
        size_t start = offsets[block];
        size_t end = block + 1 < offsets.size() ? offsets[block + 1] : stream.size();
        // Bytes that the good blocks fully determine.
        uint64_t good_bits = block == 0 ? 0 : uint64_t(block - 1) * (CODEC_BLOCK_SIZE - 6) * 8;
        size_t good_bytes = 0;
        uint64_t bit = 0;
        for (const LzStep& step : steps) {
            bit += uint64_t(step.bits);
            if (bit > good_bits) break;
            good_bytes += step.bytes();
        }
        for (size_t at : {start, start + 2, start + 4, start + 7, (start + end) / 2, end - 1}) {
            SCOPED_TRACE(testing::Message() << "block " << block << ", byte " << at);
            Bytes bad = stream;
            bad[at] ^= 0x10;
            CodecRun back = expand_bytes(bad);
            EXPECT_EQ(back.ok, 0);
            ASSERT_GE(back.out.size(), good_bytes);
            EXPECT_LE(back.out.size(), good_bytes + LZ_MAX_MATCH);
            EXPECT_TRUE(
                std::equal(back.out.begin(), back.out.begin() + long(good_bytes), input.begin()));
        }
    }
}

TEST_F(CodecStream, EmptyOrCutSourceFailsTheExpansion) {
    static int32_t written_total;
    written_total = 0;
    codec_set_progress(
        shared_codec(), nullptr, [](void*, int32_t n) { written_total += n; }, nullptr);
    CodecRun run = expand_bytes(Bytes());
    EXPECT_EQ(run.ok, 0);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(written_total, 0);

    Bytes input = text_like(40000, 18);
    Bytes stream = compress_bytes(input).out;
    for (size_t cut : {size_t(3), size_t(10), size_t(12), size_t(10 + CODEC_BLOCK_SIZE - 1),
                       stream.size() - 1}) {
        SCOPED_TRACE(cut);
        CodecRun back = expand_bytes(Bytes(stream.begin(), stream.begin() + long(cut)));
        EXPECT_EQ(back.ok, 0);
        EXPECT_LT(back.out.size(), input.size());
    }
}

// Only length bytes are coded, though a read takes up to a whole block; the
// filter sees the full count read.
TEST_F(CodecStream, SourceLongerThanTheLength) {
    static std::vector<uint32_t> seen;
    seen.clear();
    Bytes input = text_like(30000, 19);
    CodecIo options{};
    options.filter = [](void*, uint8_t*, uint32_t count) {
        seen.push_back(count);
        return 1;
    };
    file_fault_clear();
    CodecRun packed = compress_bytes(input, 5000, &options);
    EXPECT_EQ(packed.ok, 1);
    EXPECT_EQ(file_op_count(FILE_OP_READ), 1u);
    EXPECT_EQ(seen, std::vector<uint32_t>{CODEC_BLOCK_SIZE});
    EXPECT_EQ(check_blocks(packed.out), 5000u);
    CodecRun back = expand_bytes(packed.out);
    EXPECT_EQ(back.ok, 1);
    EXPECT_TRUE(back.out == Bytes(input.begin(), input.begin() + 5000));
}

// A source that yields fewer bytes than the length fails the run, and the
// run ends: a stream may never record more than it holds.
TEST_F(CodecStream, ShortSourceFailsTheCompression) {
    struct Case {
        size_t have;
        uint32_t length;
        uint32_t failing_read;  // 0: none
    } cases[] = {
        {0, 5, 0},         {0, 1, 0},
        {15000, 20000, 0}, {CODEC_BLOCK_SIZE, 2 * CODEC_BLOCK_SIZE, 0},
        {30000, 30000, 2},  // a read error part-way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.have << " of " << c.length);
        file_fault_clear();
        if (c.failing_read) file_fault_inject(FILE_OP_READ, c.failing_read, FILE_FAULT_FAIL);
        CodecRun run = compress_bytes(text_like(c.have, 20), c.length);
        file_fault_clear();
        EXPECT_EQ(run.ok, 0);
    }
}

TEST_F(CodecStream, FilterSeesUncompressedBuffersUntilItDeclines) {
    static std::vector<uint32_t> seen;
    static int calls_left;
    CodecIo options{};
    options.filter = [](void*, uint8_t* buffer, uint32_t count) {
        seen.push_back(count);
        for (uint32_t i = 0; i < count; i++)
            if (buffer[i] == 'e') buffer[i] = 'E';
        return --calls_left > 0 ? 1 : 0;
    };
    Bytes input = text_like(3 * CODEC_BLOCK_SIZE + 500, 21);

    // Compressing: the source buffers, changed in place before coding.
    seen.clear();
    calls_left = 2;
    CodecRun packed = compress_bytes(input, uint32_t(input.size()), &options);
    EXPECT_EQ(seen, (std::vector<uint32_t>{CODEC_BLOCK_SIZE, CODEC_BLOCK_SIZE}));
    Bytes expected = input;
    for (size_t i = 0; i < 2 * CODEC_BLOCK_SIZE; i++)
        if (expected[i] == 'e') expected[i] = 'E';
    CodecRun back = expand_bytes(packed.out);  // a run without a filter
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_TRUE(back.out == expected);

    // Expanding: every expanded buffer, the final one included.
    Bytes stream = compress_bytes(input).out;
    for (int limit : {100, 1}) {
        seen.clear();
        calls_left = limit;
        back = expand_bytes(stream, &options);
        std::vector<uint32_t> want = {CODEC_BLOCK_SIZE, CODEC_BLOCK_SIZE, CODEC_BLOCK_SIZE, 500};
        if (limit == 1) want.resize(1);
        EXPECT_EQ(seen, want);
        // Once the filter has declined, the blocks after it go out together;
        // their matches still read the bytes as expanded.
        expected = input;
        size_t changed = limit == 1 ? size_t(CODEC_BLOCK_SIZE) : input.size();
        for (size_t i = 0; i < changed; i++)
            if (expected[i] == 'e') expected[i] = 'E';
        EXPECT_TRUE(back.out == expected);
    }
}

// What the filter changes goes out as changed, but the matches that follow
// copy the bytes as they were expanded.
TEST_F(CodecStream, FilterChangesDoNotReachTheWindow) {
    Bytes input = text_like(5 * CODEC_BLOCK_SIZE + 77, 26);
    Bytes stream = compress_bytes(input).out;
    CodecIo options{};
    options.filter = [](void*, uint8_t* buffer, uint32_t count) {
        for (uint32_t i = 0; i < count; i++) buffer[i] ^= 0x01;
        return 1;
    };
    CodecRun back = expand_bytes(stream, &options);
    EXPECT_EQ(back.ok, 1);
    Bytes expected = input;
    for (uint8_t& b : expected) b ^= 0x01;
    EXPECT_TRUE(back.out == expected);
}

// The tick comes every 1024 bytes taken from the input buffer or put into
// the output buffer (the first byte of each read and the byte that fills a
// block aside), plus once per block read and once per block written.
TEST_F(CodecStream, ProgressCallbacks) {
    static uint32_t ticks;
    static std::vector<int32_t> written;
    codec_set_progress(
        shared_codec(), [](void*) { ticks++; }, [](void*, int32_t n) { written.push_back(n); },
        nullptr);
    for (size_t size :
         {size_t(0), size_t(1), size_t(5000), size_t(3 * CODEC_BLOCK_SIZE), size_t(50000)}) {
        SCOPED_TRACE(size);
        Bytes input = text_like(size, 22);
        ticks = 0;
        written.clear();
        CodecRun packed = compress_bytes(input);
        size_t blocks_written = block_offsets(packed.out).size();
        size_t code = packed.out.size() - 10 - 6 * (blocks_written - 1);
        size_t reads = (size + CODEC_BLOCK_SIZE - 1) / CODEC_BLOCK_SIZE;
        size_t counted = (size - reads) + (4 - 1) + (code - (blocks_written - 2));
        EXPECT_EQ(ticks, counted / 1024 + reads + blocks_written);
        int32_t sum = 0;
        for (int32_t n : written) sum += n;
        EXPECT_EQ(size_t(sum), packed.out.size());
        EXPECT_EQ(written.size(), blocks_written);

        ticks = 0;
        written.clear();
        CodecRun back = expand_bytes(packed.out);
        std::vector<int32_t> want(size / CODEC_BLOCK_SIZE, CODEC_BLOCK_SIZE);
        want.push_back(int32_t(size % CODEC_BLOCK_SIZE));
        EXPECT_EQ(written, want);
        // The decompressor reads a few bytes ahead: at most the rest of the
        // last block is taken beyond the code it needs.
        size_t blocks_read = size == 0 ? 1 : blocks_written;
        size_t out_counted = size - size / CODEC_BLOCK_SIZE;
        size_t in_low = size == 0 ? 3 : 3 + code - (blocks_read - 1);
        EXPECT_GE(ticks, (in_low + out_counted) / 1024 + blocks_read + want.size());
        EXPECT_LE(ticks, (in_low + 8 + out_counted) / 1024 + blocks_read + want.size());
    }
}

TEST_F(CodecStream, MemoryDestination) {
    Bytes input = text_like(25000, 23);
    Bytes stream = compress_bytes(input).out;

    // The same stream as a file destination, then the expansion into memory.
    for (int expand = 0; expand < 2; expand++) {
        SCOPED_TRACE(expand ? "expand" : "compress");
        const Bytes& want = expand ? input : stream;
        TempFile source("codec_mem_src");
        write_file(source.path(), expand ? stream : input);
        for (uint32_t limit : {uint32_t(want.size()), uint32_t(want.size() - 1), 6000u, 0u}) {
            Bytes memory(want.size() + 64, 0xEE);
            FileHandle in = file_open_read(source.path());
            int ok = expand ? expand_to_memory(in, memory.data(), limit)
                            : compress_to_memory(in, memory.data(), limit, uint32_t(input.size()));
            file_close(in);
            EXPECT_EQ(ok, limit == want.size() ? 1 : 0) << "a stream that did not fit failed";
            EXPECT_EQ(shared_codec_written(), limit);
            EXPECT_TRUE(std::equal(memory.begin(), memory.begin() + limit, want.begin()));
            EXPECT_TRUE(std::all_of(memory.begin() + limit, memory.end(),
                                    [](uint8_t b) { return b == 0xEE; }))
                << "wrote past the limit " << limit;
        }
    }
    // The state keeps no memory destination: the next run writes its file.
    CodecRun run = compress_bytes(input);
    EXPECT_EQ(run.out, stream);
}

TEST_F(CodecStream, InputKey) {
    Bytes input = text_like(12000, 24);
    Bytes scrambled = input;
    for (uint8_t& b : scrambled) b ^= 0x5A;
    Bytes plain_stream = compress_bytes(input).out;
    CodecIo options{};
    options.input_key = 0x5A;
    EXPECT_EQ(compress_bytes(scrambled, uint32_t(scrambled.size()), &options).out, plain_stream);
    EXPECT_NE(compress_bytes(scrambled).out, plain_stream) << "the key lasts one run";

    Bytes scrambled_stream = plain_stream;
    for (uint8_t& b : scrambled_stream) b ^= 0xC3;
    options.input_key = 0xC3;
    CodecRun back = expand_bytes(scrambled_stream, &options);
    EXPECT_EQ(back.ok, 1);
    EXPECT_TRUE(back.out == input);
}

// Output that did not arrive whole fails the run: a full disk must never
// pass for a good copy.
TEST_F(CodecStream, FailedOrShortWriteFailsTheRun) {
    Bytes input = pattern_bytes(30000, 25);
    Bytes stream = compress_bytes(input).out;
    for (FileFault fault : {FILE_FAULT_FAIL, FILE_FAULT_SHORT}) {
        file_fault_inject(FILE_OP_WRITE, 2, fault);
        CodecRun packed = compress_bytes(input);
        EXPECT_EQ(packed.ok, 0);
        EXPECT_LT(packed.out.size(), stream.size());
        file_fault_inject(FILE_OP_WRITE, 1, fault);
        CodecRun back = expand_bytes(stream);
        EXPECT_EQ(back.ok, 0);
        EXPECT_LT(back.out.size(), input.size());
    }
    file_fault_clear();
}

// Expanded blocks go out several to a write; when one comes short, each
// block is reported with the bytes of it that arrived.
TEST_F(CodecStream, ShortWriteOfSeveralBlocksReportsEachBlocksShare) {
    static std::vector<int32_t> written;
    written.clear();
    codec_set_progress(
        shared_codec(), nullptr, [](void*, int32_t n) { written.push_back(n); }, nullptr);
    Bytes input = text_like(30000, 27);  // three blocks, one write
    Bytes stream = compress_bytes(input).out;
    written.clear();
    file_fault_inject(FILE_OP_WRITE, 1, FILE_FAULT_SHORT);  // half of it arrives
    CodecRun back = expand_bytes(stream);
    EXPECT_EQ(back.ok, 0);
    const int32_t arrived = int32_t(input.size() / 2);
    EXPECT_EQ(written, (std::vector<int32_t>{CODEC_BLOCK_SIZE, arrived - CODEC_BLOCK_SIZE, 0}));
    EXPECT_EQ(codec_total_written(shared_codec()), uint32_t(arrived));
    EXPECT_TRUE(back.out == Bytes(input.begin(), input.begin() + arrived));
}

// A state fits the space that static storage gives it, and only aligned room
// of that size takes one.
TEST_F(CodecStream, StatePlacement) {
    EXPECT_LT(codec_state_size(), 64u * 1024);
    EXPECT_LE(codec_state_size(), sizeof(CodecStateSpace));
    std::unique_ptr<CodecStateSpace> space(new CodecStateSpace());
    memset(space->bytes, 0xA5, sizeof space->bytes);
    EXPECT_EQ(codec_state_place(space.get(), codec_state_size() - 1), nullptr);
    EXPECT_EQ(codec_state_place(space->bytes + 1, codec_state_size()), nullptr);
    EXPECT_EQ(codec_state_place(nullptr, codec_state_size()), nullptr);
    CodecState* state = codec_state_place(space.get(), codec_state_size());
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(codec_total_written(state), 0u) << "a placed state starts fresh";
}

// States of their own run at once on several threads, beside the shared
// one: each stream is the one the shared state makes alone, and expands back
// on another state.
TEST_F(CodecStream, StatesOfTheirOwnRunAtOnce) {
    const Bytes inputs[3] = {text_like(300000, 1), pattern_bytes(120000, 2), text_like(70000, 3)};
    Bytes alone[3];
    for (int i = 0; i < 3; i++) {
        CodecRun run = compress_bytes(inputs[i]);
        ASSERT_EQ(run.ok, 1);
        alone[i] = run.out;
    }
    struct Result {
        int compressed = 0, expanded = 0;
        Bytes stream, back;
    } results[2];
    auto work = [&](int i) {
        std::unique_ptr<CodecStateSpace> space(new CodecStateSpace()),
            other_space(new CodecStateSpace());
        CodecState* state = codec_state_place(space.get(), sizeof *space);
        CodecState* other = codec_state_place(other_space.get(), sizeof *other_space);
        TempFile src(i ? "ctx_src1" : "ctx_src0"), packed(i ? "ctx_packed1" : "ctx_packed0"),
            back(i ? "ctx_back1" : "ctx_back0");
        write_file(src.path(), inputs[i]);
        CodecIo io{};
        io.source = file_open_read(src.path());
        io.destination = file_create(packed.path(), FILE_CREATE_ALWAYS, nullptr);
        results[i].compressed = codec_compress(state, &io, uint32_t(inputs[i].size()));
        file_close(io.source);
        file_close(io.destination);
        results[i].stream = read_file(packed.path());
        io.source = file_open_read(packed.path());
        io.destination = file_create(back.path(), FILE_CREATE_ALWAYS, nullptr);
        results[i].expanded =
            codec_expand(other, &io) && codec_total_written(other) == inputs[i].size();
        file_close(io.source);
        file_close(io.destination);
        results[i].back = read_file(back.path());
    };
    std::thread a(work, 0), b(work, 1);
    CodecRun main_run = compress_bytes(inputs[2]);  // the shared state meanwhile
    a.join();
    b.join();
    EXPECT_EQ(main_run.out, alone[2]);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(results[i].compressed, 1) << i;
        EXPECT_EQ(results[i].stream, alone[i]) << i;
        EXPECT_EQ(results[i].expanded, 1) << i;
        EXPECT_EQ(results[i].back, inputs[i]) << i;
    }
}

}  // namespace
