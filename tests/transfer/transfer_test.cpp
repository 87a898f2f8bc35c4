#include "transfer/transfer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "codec/codec.h"
#include "os/file.h"
#include "support/test_files.h"
#include "support/test_package.h"

namespace {

Bytes xored(Bytes bytes, uint8_t key) {
    for (uint8_t& b : bytes) b ^= key;
    return bytes;
}

// Memory to memory; *ok receives the result.
Bytes copy_in_memory(const Bytes& source, TransferFlags flags, int* ok, uint32_t* length_out,
                     const TransferPatch* patch = nullptr) {
    Bytes in = source;
    Bytes out(source.size() + 1, 0xEE);
    uint32_t length = uint32_t(source.size());
    *ok = transfer(in.data(), out.data(), &length,
                   flags | TRANSFER_MEMORY_SOURCE | TRANSFER_MEMORY_DESTINATION, patch);
    if (length_out) *length_out = length;
    EXPECT_EQ(out.back(), 0xEE) << "wrote past the length";
    out.pop_back();
    return out;
}

// File to file from the start of the source; returns the destination's bytes.
struct FileCopy {
    int ok;
    uint32_t length;
    Bytes out;
};

FileCopy copy_files(const char* source_path, uint32_t length, TransferFlags flags,
                    const TransferPatch* patch = nullptr) {
    TempFile destination("transfer_out");
    FileHandle in = file_open_read(source_path);
    FileHandle out = file_create(destination.path(), FILE_CREATE_ALWAYS, nullptr);
    EXPECT_NE(in, kFileInvalid);
    EXPECT_NE(out, kFileInvalid);
    FileCopy result;
    result.length = length;
    result.ok = transfer(in, out, &result.length, flags, patch);
    file_close(in);
    file_close(out);
    result.out = read_file(destination.path());
    return result;
}

class TransferTest : public ::testing::Test {
  protected:
    void SetUp() override { file_fault_clear(); }
    void TearDown() override { file_fault_clear(); }
    // Writes size pattern bytes of the seed to source_ and returns them.
    Bytes source_of(size_t size, uint32_t seed) {
        Bytes bytes = pattern_bytes(size, seed);
        write_file(source_.path(), bytes);
        return bytes;
    }

    TempFile source_{"transfer_in"};
};

// XOR placement in the plain copy, and what the filter sees: the plain bytes
// carry a marker; a scanning row succeeds only when the filter sees it.
TEST_F(TransferTest, XorPlacementTable) {
    const uint8_t k = 0x5A;
    Bytes plain = pattern_bytes(3000, 1);
    put_marker(plain, 1000);
    Bytes scrambled = xored(plain, k);
    uint8_t payload[6] = {1, 2, 3, 4, 5, 6};
    Bytes patched = plain;  // the plain bytes with the block written over the marker
    const uint8_t header[8] = {0x33, 0x55, 0x33, 0x47, 6, 0, 0, 0};
    memcpy(&patched[1000], header, 8);
    memcpy(&patched[1008], payload, 6);

    struct Row {
        TransferFlags flags;
        bool source_scrambled;
        bool ok;
        Bytes expected;
    } rows[] = {
        // without a filter
        {k, false, true, scrambled},
        {k, true, true, plain},  // the same copy undoes itself
        {k | TRANSFER_UNSCRAMBLE, true, true, plain},
        {k | TRANSFER_SCRAMBLED_VIEW, true, true, scrambled},
        {k | TRANSFER_UNSCRAMBLE | TRANSFER_SCRAMBLED_VIEW, true, true, plain},
        {0, false, true, plain},
        {TRANSFER_SCRAMBLED_VIEW, false, true, plain},
        // with the patcher: it sees the source bytes here...
        {k | TRANSFER_SCAN, false, true, xored(patched, k)},
        {k | TRANSFER_SCAN, true, false, plain},  // ...so a scrambled marker is missed
        // ...and the unscrambled bytes under either bit
        {k | TRANSFER_SCAN | TRANSFER_UNSCRAMBLE, true, true, patched},
        {k | TRANSFER_SCAN | TRANSFER_SCRAMBLED_VIEW, true, true, xored(patched, k)},
        {k | TRANSFER_SCAN | TRANSFER_UNSCRAMBLE | TRANSFER_SCRAMBLED_VIEW, true, true, patched},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << row.flags
                                        << (row.source_scrambled ? " scrambled" : " plain"));
        const TransferPatch patch = {payload, 6, 0};
        int ok = -1;
        uint32_t length = 0;
        Bytes out = copy_in_memory(row.source_scrambled ? scrambled : plain, row.flags, &ok,
                                   &length, &patch);
        EXPECT_EQ(ok, row.ok ? 1 : 0);
        EXPECT_EQ(length, 3000u);
        EXPECT_TRUE(out == row.expected);
    }
}

TEST_F(TransferTest, ChunkBoundaries) {
    struct Row {
        size_t size;
        uint32_t chunks;
    } rows[] = {{1, 1}, {16384, 1}, {16385, 2}, {32768, 2}, {40000, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        Bytes bytes = source_of(row.size, 2);
        file_fault_clear();
        FileCopy copy = copy_files(source_.path(), uint32_t(row.size), 0x11);
        EXPECT_EQ(copy.ok, 1);
        EXPECT_EQ(copy.length, row.size);
        EXPECT_TRUE(copy.out == xored(bytes, 0x11));
        EXPECT_EQ(file_op_count(FILE_OP_READ), row.chunks);
        EXPECT_EQ(file_op_count(FILE_OP_WRITE), row.chunks);
    }
}

// A plain copy moves a progress bar as an expansion does: each chunk's count
// once it is written, and a tick (so the installer's dialog keeps pumping
// messages while a large stored entry is copied).
std::vector<int32_t> g_counts;
int g_ticks;
void count_chunk(void*, int32_t count) { g_counts.push_back(count); }
void count_tick(void*) { g_ticks++; }

TEST_F(TransferTest, PlainCopiesReportEveryChunkToTheProgress) {
    source_of(40000, 2);
    g_counts.clear();
    g_ticks = 0;
    file_fault_clear();
    transfer_set_progress(count_chunk, count_tick, nullptr);
    FileCopy copy = copy_files(source_.path(), 40000, 0);
    int ok = 0;
    copy_in_memory(pattern_bytes(1000, 3), 0, &ok, nullptr);
    transfer_set_progress(nullptr, nullptr, nullptr);
    EXPECT_EQ(copy.ok, 1);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(g_counts, (std::vector<int32_t>{16384, 16384, 7232, 1000}));
    EXPECT_EQ(g_ticks, 4);
    // A chunk that is not written whole is not counted.
    g_counts.clear();
    file_fault_clear();
    transfer_set_progress(count_chunk, nullptr, nullptr);
    file_fault_inject(FILE_OP_WRITE, 2, FILE_FAULT_SHORT);
    copy = copy_files(source_.path(), 40000, 0);
    file_fault_clear();
    transfer_set_progress(nullptr, nullptr, nullptr);
    EXPECT_EQ(copy.ok, 0);
    EXPECT_EQ(g_counts, (std::vector<int32_t>{16384}));
}

// A copy takes the given length from a longer source; from a shorter one it
// fails at the chunk that comes short, having delivered the chunks before it.
TEST_F(TransferTest, CopiesTheGivenLengthOrFailsAtTheShortChunk) {
    Bytes bytes = source_of(20000, 3);
    struct Case {
        uint32_t length;
        int ok;
        uint32_t delivered;
    } cases[] = {{16385, 1, 16385}, {40000, 0, 16384}, {20001, 0, 16384}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        FileCopy copy = copy_files(source_.path(), c.length, 0);
        EXPECT_EQ(copy.ok, c.ok);
        EXPECT_EQ(copy.length, c.delivered);
        EXPECT_TRUE(copy.out == Bytes(bytes.begin(), bytes.begin() + c.delivered));
    }
}

TEST_F(TransferTest, LengthZero) {
    uint8_t in[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
    uint8_t payload[4] = {7, 7, 7, 7};
    for (TransferFlags scan : {0u, uint32_t(TRANSFER_SCAN)}) {
        SCOPED_TRACE(scan);
        const TransferPatch patch = {payload, 4, 0};
        uint32_t length = 0;
        int ok =
            transfer(in, out, &length,
                     scan | 0x33 | TRANSFER_MEMORY_SOURCE | TRANSFER_MEMORY_DESTINATION, &patch);
        EXPECT_EQ(ok, scan ? 0 : 1);  // a scan that saw nothing never delivers
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(out[0], 9);
    }
}

// A patch serves the one scanning transfer it is given to; one armed by hand
// beforehand is dropped by the next transfer, never written by it.
TEST_F(TransferTest, APatchServesOnlyTheScanItIsGivenTo) {
    Bytes plain = pattern_bytes(200, 5);
    put_marker(plain, 50);
    uint8_t payload[3] = {0xA1, 0xA2, 0xA3};
    const TransferPatch patch = {payload, 3, 0};
    int ok = 0;
    EXPECT_TRUE(copy_in_memory(plain, 0, &ok, nullptr, &patch) == plain);  // no scan
    EXPECT_EQ(ok, 1);
    patch_arm(payload, 3, 0, 0);
    Bytes out = copy_in_memory(plain, TRANSFER_SCAN, &ok, nullptr);
    EXPECT_EQ(ok, 0);  // a scan without a patch delivers none
    EXPECT_TRUE(out == plain);
    out = copy_in_memory(plain, TRANSFER_SCAN, &ok, nullptr, &patch);
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(Bytes(out.begin() + 58, out.begin() + 61) == Bytes(payload, payload + 3));
}

TEST_F(TransferTest, FaultSeamFailuresAreReported) {
    Bytes bytes = source_of(40000, 6);
    struct Row {
        FileOp op;
        uint32_t nth;
        FileFault fault;
        uint32_t delivered;
    } rows[] = {
        {FILE_OP_WRITE, 2, FILE_FAULT_SHORT, 16384 + 8192},  // short write mid-copy
        {FILE_OP_WRITE, 2, FILE_FAULT_FAIL, 16384},
        {FILE_OP_READ, 1, FILE_FAULT_SHORT, 0},
        {FILE_OP_READ, 3, FILE_FAULT_FAIL, 32768},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "op " << row.op << " nth " << row.nth);
        file_fault_inject(row.op, row.nth, row.fault);
        FileCopy copy = copy_files(source_.path(), 40000, 0);
        file_fault_clear();
        EXPECT_EQ(copy.ok, 0);
        EXPECT_EQ(copy.length, row.delivered);
        EXPECT_EQ(copy.out.size(), row.delivered);
        EXPECT_TRUE(copy.out == Bytes(bytes.begin(), bytes.begin() + row.delivered));
    }
}

TEST_F(TransferTest, XorBytesUsesTheLowByte) {
    uint8_t bytes[3] = {0x00, 0xFF, 0x5A};
    xor_bytes(bytes, 3, 0x1A5);
    EXPECT_EQ(bytes[0], 0xA5);
    EXPECT_EQ(bytes[1], 0x5A);
    EXPECT_EQ(bytes[2], 0xFF);
    xor_bytes(bytes, 3, 0x100);  // low byte 0: unchanged
    EXPECT_EQ(bytes[0], 0xA5);
}

// ---- Codec engines -----------------------------------------------------------

// Compresses bytes (file to file) and returns the stream.
Bytes compress_bytes(const Bytes& bytes, TransferFlags extra, int* ok,
                     const TransferPatch* patch = nullptr) {
    TempFile source("transfer_plain");
    write_file(source.path(), bytes);
    FileCopy copy =
        copy_files(source.path(), uint32_t(bytes.size()), TRANSFER_COMPRESS | extra, patch);
    *ok = copy.ok;
    EXPECT_EQ(copy.length, copy.out.size());
    return copy.out;
}

FileCopy expand_bytes(const Bytes& stream, TransferFlags flags,
                      const TransferPatch* patch = nullptr) {
    TempFile source("transfer_packed");
    write_file(source.path(), stream);
    return copy_files(source.path(), 12345, flags, patch);  // expanding ignores the length
}

TEST_F(TransferTest, CompressThenExpand) {
    Bytes bytes = pattern_bytes(30000, 7);
    for (size_t i = 0; i < bytes.size(); i += 7) bytes[i] = 'x';  // something to match
    int ok = 0;
    Bytes stream = compress_bytes(bytes, 0, &ok);
    ASSERT_EQ(ok, 1);
    EXPECT_LT(stream.size(), bytes.size());
    for (TransferFlags flags :
         {uint32_t(TRANSFER_EXPAND), uint32_t(TRANSFER_EXPAND | TRANSFER_COMPRESS | 0x5A)}) {
        SCOPED_TRACE(flags);
        FileCopy copy = expand_bytes(stream, flags);
        EXPECT_EQ(copy.ok, 1);
        EXPECT_EQ(copy.length, bytes.size());
        EXPECT_TRUE(copy.out == bytes);
    }
}

// The installer never calls transfer_enable_compression: a compressing
// transfer then fails without touching a file, and expanding still works.
TEST_F(TransferTest, CompressFailsUntilEnabled) {
    Bytes bytes = pattern_bytes(5000, 9);
    int ok = 0;
    Bytes stream = compress_bytes(bytes, 0, &ok);
    ASSERT_EQ(ok, 1);
    transfer_set_compressor(nullptr);
    TempFile source("transfer_plain");
    write_file(source.path(), bytes);
    file_fault_clear();
    FileCopy off = copy_files(source.path(), uint32_t(bytes.size()), TRANSFER_COMPRESS);
    uint32_t touched = file_op_count(FILE_OP_READ) + file_op_count(FILE_OP_WRITE);
    FileCopy expanded = expand_bytes(stream, TRANSFER_EXPAND);
    transfer_enable_compression();
    EXPECT_EQ(off.ok, 0);
    EXPECT_EQ(off.length, 0u);
    EXPECT_EQ(touched, 0u);
    EXPECT_EQ(expanded.ok, 1);
    EXPECT_TRUE(expanded.out == bytes);
    EXPECT_EQ(compress_bytes(bytes, 0, &ok), stream);
    EXPECT_EQ(ok, 1);
}

TEST_F(TransferTest, CompressUnscramblesItsInputWithTheKeyByte) {
    Bytes bytes = pattern_bytes(5000, 8);
    int ok = 0;
    Bytes stream = compress_bytes(xored(bytes, 0x3C), 0x3C, &ok);
    ASSERT_EQ(ok, 1);
    FileCopy copy = expand_bytes(stream, TRANSFER_EXPAND);
    EXPECT_EQ(copy.ok, 1);
    EXPECT_TRUE(copy.out == bytes);
}

TEST_F(TransferTest, CodecRunsPatchTheUncompressedSide) {
    Bytes plain = pattern_bytes(25000, 9);
    put_marker(plain, 12000);  // in the second 10240-byte buffer
    uint8_t payload[20];
    for (int i = 0; i < 20; i++) payload[i] = uint8_t(0xC0 + i);
    Bytes patched = plain;
    const uint8_t header[8] = {0x33, 0x55, 0x33, 0x47, 20, 0, 0, 0};
    memcpy(&patched[12000], header, 8);
    memcpy(&patched[12008], payload, 20);

    // Patched while compressing: the stream expands to the patched bytes.
    int ok = 0;
    const TransferPatch patch = {payload, 20, 0};
    Bytes stream = compress_bytes(plain, TRANSFER_SCAN, &ok, &patch);
    EXPECT_EQ(ok, 1);
    FileCopy copy = expand_bytes(stream, TRANSFER_EXPAND);
    EXPECT_TRUE(copy.out == patched);

    // Patched while expanding.
    stream = compress_bytes(plain, 0, &ok);
    copy = expand_bytes(stream, TRANSFER_EXPAND | TRANSFER_SCAN, &patch);
    EXPECT_EQ(copy.ok, 1);
    EXPECT_TRUE(copy.out == patched);

    // A patch given to a run that does not scan is not written; a scan
    // without one expands in full, but the transfer fails.
    copy = expand_bytes(stream, TRANSFER_EXPAND, &patch);
    EXPECT_EQ(copy.ok, 1);
    EXPECT_TRUE(copy.out == plain);
    copy = expand_bytes(stream, TRANSFER_EXPAND | TRANSFER_SCAN);
    EXPECT_EQ(copy.ok, 0);
    EXPECT_TRUE(copy.out == plain);
}

TEST_F(TransferTest, ExpandIntoMemory) {
    Bytes bytes = pattern_bytes(12000, 10);
    int ok = 0;
    Bytes stream = compress_bytes(bytes, 0, &ok);
    TempFile source("transfer_packed");
    write_file(source.path(), stream);
    FileHandle in = file_open_read(source.path());
    Bytes out(bytes.size());
    uint32_t length = uint32_t(out.size());
    EXPECT_EQ(transfer(in, out.data(), &length, TRANSFER_EXPAND | TRANSFER_MEMORY_DESTINATION), 1);
    file_close(in);
    EXPECT_EQ(length, bytes.size());
    EXPECT_TRUE(out == bytes);
}

TEST_F(TransferTest, CodecFailuresAreReported) {
    Bytes bytes = pattern_bytes(30000, 11);  // noise: several blocks of stream
    int ok = 0;
    Bytes stream = compress_bytes(bytes, 0, &ok);
    ASSERT_GT(stream.size(), size_t(2 * CODEC_BLOCK_SIZE));

    file_fault_inject(FILE_OP_READ, 2, FILE_FAULT_SHORT);  // the first data block comes short
    FileCopy copy = expand_bytes(stream, TRANSFER_EXPAND);
    file_fault_clear();
    EXPECT_EQ(copy.ok, 0);
    EXPECT_LT(copy.length, bytes.size());

    Bytes damaged = stream;
    damaged[10 + CODEC_BLOCK_SIZE + 100] ^= 1;  // inside the second data block
    copy = expand_bytes(damaged, TRANSFER_EXPAND);
    EXPECT_EQ(copy.ok, 0);
    EXPECT_EQ(copy.length, copy.out.size());  // what the first block gave is still there
    EXPECT_GT(copy.length, 0u);
    EXPECT_LT(copy.length, bytes.size());
}

TEST_F(TransferTest, MemorySourceCannotFeedTheCodec) {
    Bytes bytes = pattern_bytes(100, 12);
    TempFile destination("transfer_out");
    FileHandle out = file_create(destination.path(), FILE_CREATE_ALWAYS, nullptr);
    for (TransferFlags engine : {uint32_t(TRANSFER_COMPRESS), uint32_t(TRANSFER_EXPAND)}) {
        uint32_t length = 100;
        file_fault_clear();
        EXPECT_EQ(transfer(bytes.data(), out, &length, engine | TRANSFER_MEMORY_SOURCE), 0);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(file_op_count(FILE_OP_READ) + file_op_count(FILE_OP_WRITE), 0u);
    }
    file_close(out);
    EXPECT_TRUE(read_file(destination.path()).empty());
}

}  // namespace
