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

// What a test job does besides moving bytes: its engine, key and patch.
struct How {
    TransferEngine engine;
    uint8_t key;
    TransferKeyUse key_use;
    const TransferPatch* patch;
    TransferProgress progress;
};
const How kPlainCopy = {TRANSFER_COPY, 0, TRANSFER_KEY_ON_WRITE, nullptr, {}};
How with_key(uint8_t key, TransferKeyUse use, const TransferPatch* patch = nullptr) {
    return How{TRANSFER_COPY, key, use, patch, {}};
}
How engine(TransferEngine engine, const TransferPatch* patch = nullptr, uint8_t key = 0) {
    return How{engine, key, TRANSFER_KEY_ON_WRITE, patch, {}};
}

// The tests' one workspace, compression allowed as the packager allows it.
TransferWorkspace& workspace() {
    static TransferWorkspace w{};
    static const bool allowed = (transfer_allow_compression(&w), true);
    (void)allowed;
    return w;
}

// Runs a job of how from source to sink; returns transfer_run's result.
int run_job(TransferSource source, TransferSink sink, uint32_t length, const How& how,
            TransferOutcome* outcome, TransferWorkspace* on = nullptr) {
    TransferJob job{};
    job.source = source;
    job.sink = sink;
    job.length = length;
    job.engine = how.engine;
    job.key = how.key;
    job.key_use = how.key_use;
    job.patch = how.patch;
    job.progress = &how.progress;
    int ok = transfer_run(&job, on ? on : &workspace());
    if (outcome) *outcome = job.outcome;
    return ok;
}

// Memory to memory; *ok receives the result.
Bytes copy_in_memory(const Bytes& source, const How& how, int* ok,
                     TransferOutcome* outcome = nullptr) {
    Bytes out(source.size() + 1, 0xEE);
    *ok = run_job(transfer_from_memory(source.data()), transfer_to_memory(out.data()),
                  uint32_t(source.size()), how, outcome);
    EXPECT_EQ(out.back(), 0xEE) << "wrote past the length";
    out.pop_back();
    return out;
}

// File to file from the start of the source; returns the destination's bytes.
struct FileCopy {
    int ok;
    uint32_t length;
    Bytes out;
    int32_t marker_at;
};

FileCopy copy_files(const char* source_path, uint32_t length, const How& how,
                    TransferWorkspace* on = nullptr) {
    TempFile destination("transfer_out");
    FileHandle in = file_open_read(source_path);
    FileHandle out = file_create(destination.path(), FILE_CREATE_ALWAYS, nullptr);
    EXPECT_NE(in, kFileInvalid);
    EXPECT_NE(out, kFileInvalid);
    FileCopy result;
    TransferOutcome outcome;
    result.ok = run_job(transfer_from_file(in), transfer_to_file(out), length, how, &outcome, on);
    result.length = outcome.delivered;
    result.marker_at = outcome.marker_at;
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

    const TransferKeyUse on_write = TRANSFER_KEY_ON_WRITE, on_read = TRANSFER_KEY_ON_READ,
                         for_patch = TRANSFER_KEY_FOR_PATCH;
    struct Row {
        uint8_t key;
        TransferKeyUse use;
        bool scan;
        bool source_scrambled;
        bool ok;
        Bytes expected;
    } rows[] = {
        // without the patcher
        {k, on_write, false, false, true, scrambled},
        {k, on_write, false, true, true, plain},  // the same copy undoes itself
        {k, on_read, false, true, true, plain},
        {k, for_patch, false, true, true, scrambled},
        {0, on_write, false, false, true, plain},
        {0, for_patch, false, false, true, plain},
        // with the patcher: it sees the source bytes here...
        {k, on_write, true, false, true, xored(patched, k)},
        {k, on_write, true, true, false, plain},  // ...so a scrambled marker is missed
        // ...and the XORed bytes in the other two uses
        {k, on_read, true, true, true, patched},
        {k, for_patch, true, true, true, xored(patched, k)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "key " << int(row.key) << " use " << int(row.use)
                                        << (row.scan ? " scan" : "")
                                        << (row.source_scrambled ? " scrambled" : " plain"));
        const TransferPatch patch = {payload, 6, 0};
        int ok = -1;
        TransferOutcome outcome;
        Bytes out =
            copy_in_memory(row.source_scrambled ? scrambled : plain,
                           with_key(row.key, row.use, row.scan ? &patch : nullptr), &ok, &outcome);
        EXPECT_EQ(ok, row.ok ? 1 : 0);
        EXPECT_EQ(outcome.delivered, 3000u);
        EXPECT_EQ(outcome.patch_delivered, row.scan && row.ok ? 1 : 0);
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
        FileCopy copy =
            copy_files(source_.path(), uint32_t(row.size), with_key(0x11, TRANSFER_KEY_ON_WRITE));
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
    How counted = kPlainCopy;
    counted.progress = TransferProgress{count_chunk, count_tick, nullptr};
    FileCopy copy = copy_files(source_.path(), 40000, counted);
    int ok = 0;
    copy_in_memory(pattern_bytes(1000, 3), counted, &ok);
    copy_in_memory(pattern_bytes(1000, 3), kPlainCopy, &ok);  // another job's: none
    EXPECT_EQ(copy.ok, 1);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(g_counts, (std::vector<int32_t>{16384, 16384, 7232, 1000}));
    EXPECT_EQ(g_ticks, 4);
    // A chunk that is not written whole is not counted.
    g_counts.clear();
    file_fault_clear();
    counted.progress.tick = nullptr;
    file_fault_inject(FILE_OP_WRITE, 2, FILE_FAULT_SHORT);
    copy = copy_files(source_.path(), 40000, counted);
    file_fault_clear();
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
        FileCopy copy = copy_files(source_.path(), c.length, kPlainCopy);
        EXPECT_EQ(copy.ok, c.ok);
        EXPECT_EQ(copy.length, c.delivered);
        EXPECT_TRUE(copy.out == Bytes(bytes.begin(), bytes.begin() + c.delivered));
    }
}

TEST_F(TransferTest, LengthZero) {
    uint8_t in[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
    uint8_t payload[4] = {7, 7, 7, 7};
    const TransferPatch patch = {payload, 4, 0};
    for (const TransferPatch* scan : {(const TransferPatch*)nullptr, &patch}) {
        SCOPED_TRACE(scan ? "scan" : "copy");
        TransferOutcome outcome;
        int ok = run_job(transfer_from_memory(in), transfer_to_memory(out), 0,
                         with_key(0x33, TRANSFER_KEY_ON_WRITE, scan), &outcome);
        EXPECT_EQ(ok, scan ? 0 : 1);  // a scan that saw nothing never delivers
        EXPECT_EQ(outcome.delivered, 0u);
        EXPECT_EQ(outcome.marker_at, -1);
        EXPECT_EQ(out[0], 9);
    }
}

// A patch serves the one job it is given to: the next job on the same
// workspace neither writes it nor reports its marker; a patch that arms
// nothing delivers none.
TEST_F(TransferTest, APatchServesOnlyTheJobItIsGivenTo) {
    Bytes plain = pattern_bytes(200, 5);
    put_marker(plain, 50);
    uint8_t payload[3] = {0xA1, 0xA2, 0xA3};
    const TransferPatch patch = {payload, 3, 0};
    const TransferPatch empty = {payload, 0, 0};
    int ok = 0;
    TransferOutcome outcome;
    Bytes out = copy_in_memory(plain, with_key(0, TRANSFER_KEY_ON_WRITE, &patch), &ok, &outcome);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(outcome.marker_at, 50);
    EXPECT_EQ(outcome.patch_delivered, 1);
    EXPECT_TRUE(Bytes(out.begin() + 58, out.begin() + 61) == Bytes(payload, payload + 3));
    EXPECT_TRUE(copy_in_memory(plain, kPlainCopy, &ok, &outcome) == plain);  // no scan
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(outcome.marker_at, -1);
    out = copy_in_memory(plain, with_key(0, TRANSFER_KEY_ON_WRITE, &empty), &ok, &outcome);
    EXPECT_EQ(ok, 0);  // nothing to deliver: the scan fails, the marker is found
    EXPECT_EQ(outcome.marker_at, 50);
    EXPECT_TRUE(out == plain);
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
        FileCopy copy = copy_files(source_.path(), 40000, kPlainCopy);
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
Bytes compress_bytes(const Bytes& bytes, int* ok, const TransferPatch* patch = nullptr,
                     uint8_t key = 0) {
    TempFile source("transfer_plain");
    write_file(source.path(), bytes);
    FileCopy copy =
        copy_files(source.path(), uint32_t(bytes.size()), engine(TRANSFER_COMPRESS, patch, key));
    *ok = copy.ok;
    EXPECT_EQ(copy.length, copy.out.size());
    return copy.out;
}

FileCopy expand_bytes(const Bytes& stream, const TransferPatch* patch = nullptr, uint8_t key = 0) {
    TempFile source("transfer_packed");
    write_file(source.path(), stream);
    // Expanding ignores the length and the key.
    return copy_files(source.path(), 12345, engine(TRANSFER_EXPAND, patch, key));
}

TEST_F(TransferTest, CompressThenExpand) {
    Bytes bytes = pattern_bytes(30000, 7);
    for (size_t i = 0; i < bytes.size(); i += 7) bytes[i] = 'x';  // something to match
    int ok = 0;
    Bytes stream = compress_bytes(bytes, &ok);
    ASSERT_EQ(ok, 1);
    EXPECT_LT(stream.size(), bytes.size());
    for (uint8_t key : {0, 0x5A}) {
        SCOPED_TRACE(int(key));
        FileCopy copy = expand_bytes(stream, nullptr, key);
        EXPECT_EQ(copy.ok, 1);
        EXPECT_EQ(copy.length, bytes.size());
        EXPECT_TRUE(copy.out == bytes);
    }
}

// The installer never allows compression: a compressing job on its
// workspace fails without touching a file, and expanding still works.
TEST_F(TransferTest, CompressFailsUnlessAllowed) {
    Bytes bytes = pattern_bytes(5000, 9);
    int ok = 0;
    Bytes stream = compress_bytes(bytes, &ok);
    ASSERT_EQ(ok, 1);
    static TransferWorkspace expand_only{};
    TempFile source("transfer_plain");
    write_file(source.path(), bytes);
    file_fault_clear();
    FileCopy off =
        copy_files(source.path(), uint32_t(bytes.size()), engine(TRANSFER_COMPRESS), &expand_only);
    uint32_t touched = file_op_count(FILE_OP_READ) + file_op_count(FILE_OP_WRITE);
    write_file(source.path(), stream);
    FileCopy expanded = copy_files(source.path(), 0, engine(TRANSFER_EXPAND), &expand_only);
    EXPECT_EQ(off.ok, 0);
    EXPECT_EQ(off.length, 0u);
    EXPECT_EQ(touched, 0u);
    EXPECT_EQ(expanded.ok, 1);
    EXPECT_TRUE(expanded.out == bytes);
    transfer_allow_compression(&expand_only);
    write_file(source.path(), bytes);
    FileCopy on =
        copy_files(source.path(), uint32_t(bytes.size()), engine(TRANSFER_COMPRESS), &expand_only);
    EXPECT_EQ(on.ok, 1);
    EXPECT_EQ(on.out, stream);
}

TEST_F(TransferTest, CompressUnscramblesItsInputWithTheKeyByte) {
    Bytes bytes = pattern_bytes(5000, 8);
    int ok = 0;
    Bytes stream = compress_bytes(xored(bytes, 0x3C), &ok, nullptr, 0x3C);
    ASSERT_EQ(ok, 1);
    FileCopy copy = expand_bytes(stream);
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
    Bytes stream = compress_bytes(plain, &ok, &patch);
    EXPECT_EQ(ok, 1);
    FileCopy copy = expand_bytes(stream);
    EXPECT_TRUE(copy.out == patched);

    // Patched while expanding, the marker where the uncompressed side has it.
    stream = compress_bytes(plain, &ok);
    copy = expand_bytes(stream, &patch);
    EXPECT_EQ(copy.ok, 1);
    EXPECT_EQ(copy.marker_at, 12000);
    EXPECT_TRUE(copy.out == patched);

    // A patch that arms nothing expands in full, but the job fails.
    const TransferPatch empty = {payload, 0, 0};
    copy = expand_bytes(stream, &empty);
    EXPECT_EQ(copy.ok, 0);
    EXPECT_TRUE(copy.out == plain);
}

TEST_F(TransferTest, ExpandIntoMemory) {
    Bytes bytes = pattern_bytes(12000, 10);
    int ok = 0;
    Bytes stream = compress_bytes(bytes, &ok);
    TempFile source("transfer_packed");
    write_file(source.path(), stream);
    FileHandle in = file_open_read(source.path());
    Bytes out(bytes.size());
    TransferOutcome outcome;
    EXPECT_EQ(run_job(transfer_from_file(in), transfer_to_memory(out.data()), uint32_t(out.size()),
                      engine(TRANSFER_EXPAND), &outcome),
              1);
    file_close(in);
    EXPECT_EQ(outcome.delivered, bytes.size());
    EXPECT_TRUE(out == bytes);
}

TEST_F(TransferTest, CodecFailuresAreReported) {
    Bytes bytes = pattern_bytes(30000, 11);  // noise: several blocks of stream
    int ok = 0;
    Bytes stream = compress_bytes(bytes, &ok);
    ASSERT_GT(stream.size(), size_t(2 * CODEC_BLOCK_SIZE));

    file_fault_inject(FILE_OP_READ, 2, FILE_FAULT_SHORT);  // the first data block comes short
    FileCopy copy = expand_bytes(stream);
    file_fault_clear();
    EXPECT_EQ(copy.ok, 0);
    EXPECT_LT(copy.length, bytes.size());

    Bytes damaged = stream;
    damaged[10 + CODEC_BLOCK_SIZE + 100] ^= 1;  // inside the second data block
    copy = expand_bytes(damaged);
    EXPECT_EQ(copy.ok, 0);
    EXPECT_EQ(copy.length, copy.out.size());  // what the first block gave is still there
    EXPECT_GT(copy.length, 0u);
    EXPECT_LT(copy.length, bytes.size());
}

TEST_F(TransferTest, MemorySourceCannotFeedTheCodec) {
    Bytes bytes = pattern_bytes(100, 12);
    TempFile destination("transfer_out");
    FileHandle out = file_create(destination.path(), FILE_CREATE_ALWAYS, nullptr);
    for (TransferEngine codec : {TRANSFER_COMPRESS, TRANSFER_EXPAND}) {
        TransferOutcome outcome;
        file_fault_clear();
        EXPECT_EQ(run_job(transfer_from_memory(bytes.data()), transfer_to_file(out), 100,
                          engine(codec), &outcome),
                  0);
        EXPECT_EQ(outcome.delivered, 0u);
        EXPECT_EQ(file_op_count(FILE_OP_READ) + file_op_count(FILE_OP_WRITE), 0u);
    }
    file_close(out);
    EXPECT_TRUE(read_file(destination.path()).empty());
}

}  // namespace
