/*
 * Tests the marker patcher that a scanning transfer runs: it finds the first eight-byte marker in
 * the stream, writes an eight-byte header and the payload over it, and reports where the marker
 * was and whether the whole payload went out. The helpers build pattern sources with markers at
 * chosen offsets, pass them through scan_copy, and compare slices of the output with the expected
 * blocks. Scrambled rows are checked against a one-run cipher encryption and read back with
 * descramble_config. The last tests drive MarkerPatcher directly, where marker_patcher_start must
 * come before marker_patcher_run and the patcher's state carries a split payload into the next
 * buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cipher/cipher.h"
#include "config/config_block.h"
#include "os/file.h"
#include "support/codec_runs.h"
#include "support/test_files.h"
#include "transfer/transfer.h"

namespace {

// Each word goes in little-endian, low byte first: byte i is the word shifted right by 8*i, so
// bytes 0..3 come from the first word and bytes 4..7 from the second.
void put_marker(uint8_t* at) {
    for (int i = 0; i < 4; i++) {
        at[i] = uint8_t(PATCH_MARKER_WORD_0 >> (8 * i));
        at[4 + i] = uint8_t(PATCH_MARKER_WORD_1 >> (8 * i));
    }
}

// Just the marker, for checking that later markers come out unchanged.
Bytes marker_bytes() {
    Bytes m(8);
    put_marker(m.data());
    return m;
}

// Needs at + 8 <= size, or put_marker writes past the vector.
Bytes with_marker(size_t size, size_t at, uint32_t seed) {
    Bytes bytes = pattern_bytes(size, seed);
    put_marker(&bytes[at]);
    return bytes;
}

// Needs at + count <= bytes.size(); nothing checks it.
Bytes slice(const Bytes& bytes, size_t at, size_t count) {
    return Bytes(bytes.begin() + at, bytes.begin() + at + count);
}

// The scrambled rows expect the payload exactly as this single encrypting run over a copy leaves
// it.
Bytes encrypted(Bytes bytes) {
    cipher_run_once(nullptr, bytes.data(), uint32_t(bytes.size()), CIPHER_ENCRYPT);
    return bytes;
}

// Distinct bytes 0x40..0x53, so a payload landing one place off shows in the compare.
Bytes twenty_bytes() {
    Bytes payload(20);
    for (int i = 0; i < 20; i++) payload[i] = uint8_t(0x40 + i);
    return payload;
}

// A scanning file-to-file job over the whole source with patch, as an
// archive addition runs it; every scan delivers all its bytes, and says it
// delivered its patch exactly when it succeeds.
struct Scan {
    int ok;
    Bytes out;
    // Offset of the first marker seen, or -1 when the scan saw none.
    int32_t marker_at;
};

Scan scan_file(const Bytes& source, const TransferPatch* patch) {
    ScanRun run = scan_copy(source, patch);
    // Holds even when patching fails: the source is always copied through in full.
    EXPECT_EQ(run.outcome.delivered, source.size());
    EXPECT_EQ(run.outcome.patch_delivered, run.ok);
    return Scan{run.ok, run.out, run.outcome.marker_at};
}

// A patch as the patcher's own calls took it: scramble adds PATCH_SCRAMBLE.
TransferPatch patch_of(uint8_t* payload, int32_t length, int scramble, uint32_t options) {
    // Rows can set PATCH_SCRAMBLE either through scramble or directly in options; both must give
    // the same block.
    return TransferPatch{payload, length, options | (scramble ? uint32_t(PATCH_SCRAMBLE) : 0u)};
}

class MarkerPatcherTest : public ::testing::Test {};

TEST_F(MarkerPatcherTest, MarkerAt1000In5000Bytes) {
    const Bytes source = with_marker(5000, 1000, 1);
    const Bytes header = {0x33, 0x55, 0x33, 0x47, 0x14, 0, 0, 0};
    const Bytes payload = twenty_bytes();
    struct Row {
        const char* what;
        int scramble;
        uint32_t options;
        Bytes block;  // expected bytes 1000..1027
    } rows[] = {
        {"plain", 0, 0, {}},
        {"scrambled", 1, 0, {}},
        {"scrambled by option", 0, PATCH_SCRAMBLE, {}},
    };
    // 28 expected bytes: the eight-byte header, whose fifth byte 0x14 is the payload length 20,
    // then the payload in the clear.
    rows[0].block = header;
    rows[0].block.insert(rows[0].block.end(), payload.begin(), payload.end());
    Bytes secret = encrypted(payload);
    // Both scrambled rows keep the header in the clear and expect only the 20 payload bytes
    // encrypted.
    for (int i = 1; i < 3; i++) {
        rows[i].block = header;
        rows[i].block.insert(rows[i].block.end(), secret.begin(), secret.end());
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A copy, so the check at the end shows the patcher scrambles its own buffer and leaves
        // the caller's payload as it was.
        Bytes armed = payload;
        const TransferPatch patch = patch_of(armed.data(), 20, row.scramble, row.options);
        Scan run = scan_file(source, &patch);
        EXPECT_EQ(run.ok, 1);
        ASSERT_EQ(run.out.size(), source.size());
        EXPECT_TRUE(slice(run.out, 1000, 28) == row.block);
        EXPECT_TRUE(slice(run.out, 0, 1000) == slice(source, 0, 1000));
        EXPECT_TRUE(slice(run.out, 1028, 5000 - 1028) == slice(source, 1028, 5000 - 1028));
        EXPECT_EQ(run.marker_at, 1000);
        EXPECT_TRUE(armed == payload) << "the caller's payload changed";
    }
}

TEST_F(MarkerPatcherTest, ScrambledBlockReadsBackWithDescrambleConfig) {
    Bytes payload = twenty_bytes();
    const TransferPatch patch = patch_of(payload.data(), 20, 1, 0);
    Scan run = scan_file(with_marker(5000, 1000, 2), &patch);
    ASSERT_EQ(run.ok, 1);
    EXPECT_TRUE(slice(run.out, 1008, 20) != payload);
    // Given the block from the header to the end of the file, descramble_config decrypts the
    // payload in place.
    EXPECT_EQ(descramble_config(&run.out[1000], uint32_t(run.out.size() - 1000)), 1);
    EXPECT_TRUE(slice(run.out, 1008, 20) == payload);
}

// The marker must be followed by at least one byte in its chunk.
TEST_F(MarkerPatcherTest, MarkerAtTheEndOfAChunk) {
    Bytes payload = twenty_bytes();

    // At TRANSFER_CHUNK - 8 the marker fills the chunk's last eight bytes with no byte after it,
    // so nothing is patched and the output equals the source.
    Bytes last = with_marker(20000, TRANSFER_CHUNK - 8, 4);
    const TransferPatch patch = patch_of(payload.data(), 20, 0, 0);
    Scan run = scan_file(last, &patch);
    EXPECT_EQ(run.ok, 0);
    EXPECT_TRUE(run.out == last);

    // One byte follows: the header takes TRANSFER_CHUNK - 9 .. TRANSFER_CHUNK - 2, and the payload
    // starts in the last byte of the chunk.
    Bytes one_before = with_marker(20000, TRANSFER_CHUNK - 9, 4);
    run = scan_file(one_before, &patch);
    EXPECT_EQ(run.ok, 1);
    Bytes expected = one_before;
    const uint8_t header[8] = {0x33, 0x55, 0x33, 0x47, 0x14, 0, 0, 0};
    memcpy(&expected[TRANSFER_CHUNK - 9], header, 8);
    memcpy(&expected[TRANSFER_CHUNK - 1], payload.data(), 20);  // 1 byte, then 19 in chunk 2
    EXPECT_TRUE(run.out == expected);
    EXPECT_EQ(run.marker_at, TRANSFER_CHUNK - 9);
}

TEST_F(MarkerPatcherTest, SplitScrambledPayloadEqualsUnsplit) {
    Bytes payload(300);
    // The product wraps modulo 256: i = 40 gives 280, stored as 24.
    for (size_t i = 0; i < payload.size(); i++) payload[i] = uint8_t(i * 7);
    // 16 bytes left in chunk 1: eight for the header and eight for the payload; the other 292 go
    // in the next chunk.
    const size_t split_at = TRANSFER_CHUNK - 16;  // 8 payload bytes in chunk 1
    const TransferPatch patch = patch_of(payload.data(), 300, 1, 0);
    Scan split = scan_file(with_marker(20000, split_at, 5), &patch);
    Scan whole = scan_file(with_marker(20000, 100, 5), &patch);
    ASSERT_EQ(split.ok, 1);
    ASSERT_EQ(whole.ok, 1);
    // Encrypting the payload in two parts must give the same 308 bytes as encrypting it in one.
    EXPECT_TRUE(slice(split.out, split_at, 308) == slice(whole.out, 100, 308));
    Bytes block = slice(split.out, split_at, 308);
    EXPECT_EQ(descramble_config(block.data(), uint32_t(block.size())), 1);
    EXPECT_TRUE(slice(block, 8, 300) == payload);
}

TEST_F(MarkerPatcherTest, OnlyTheFirstMarkerIsPatched) {
    Bytes source = with_marker(30000, 100, 6);
    put_marker(&source[3000]);
    put_marker(&source[20000]);  // in the next chunk as well
    Bytes payload = twenty_bytes();
    const TransferPatch patch = patch_of(payload.data(), 20, 0, 0);
    Scan run = scan_file(source, &patch);
    EXPECT_EQ(run.ok, 1);
    // The payload lands at 108, just after the eight-byte header written over the marker at 100.
    EXPECT_TRUE(slice(run.out, 108, 20) == payload);
    EXPECT_TRUE(slice(run.out, 3000, 8) == marker_bytes());
    EXPECT_TRUE(slice(run.out, 20000, 8) == marker_bytes());
    EXPECT_EQ(run.marker_at, 100);
}

TEST_F(MarkerPatcherTest, NothingArmed) {
    Bytes source = with_marker(30000, 700, 7);
    put_marker(&source[20000]);
    Bytes payload = twenty_bytes();
    const TransferPatch unarmed = {payload.data(), 0, 0};
    Scan run = scan_file(source, &unarmed);
    EXPECT_EQ(run.ok, 0);
    EXPECT_TRUE(run.out == source);
    // With nothing armed the scan still records the first marker and fails, writing nothing.
    EXPECT_EQ(run.marker_at, 700);  // the later marker does not move it

    Bytes no_marker = pattern_bytes(30000, 7);
    const TransferPatch patch = patch_of(payload.data(), 20, 0, 0);
    run = scan_file(no_marker, &patch);
    EXPECT_EQ(run.ok, 0);
    EXPECT_TRUE(run.out == no_marker);
    EXPECT_EQ(run.marker_at, -1);  // no marker
}

// The rest of a split payload is written only where the next buffer has room.
TEST_F(MarkerPatcherTest, RestThatDoesNotFitIsNotDelivered) {
    // The source is TRANSFER_CHUNK + 5 bytes: one payload byte fits after the header, but the
    // 19-byte rest has only a 5-byte second chunk.
    Bytes source = with_marker(TRANSFER_CHUNK + 5, TRANSFER_CHUNK - 9, 8);
    Bytes payload = twenty_bytes();
    const TransferPatch patch = patch_of(payload.data(), 20, 0, 0);
    Scan run = scan_file(source, &patch);
    EXPECT_EQ(run.ok, 0);
    EXPECT_TRUE(slice(run.out, TRANSFER_CHUNK, 5) == slice(source, TRANSFER_CHUNK, 5));

    // Called directly on exact buffers: nothing lands past the second one.
    Bytes first(20, 0), second(5, 0xAB);
    put_marker(first.data());
    MarkerPatcher patcher;
    marker_patcher_start(&patcher, &patch);
    // 20 bytes: the 8-byte marker, then room for 12 payload bytes; the run returns 1 for the
    // buffer holding the marker.
    EXPECT_EQ(marker_patcher_run(&patcher, first.data(), uint32_t(first.size())), 1);  // 12 fit
    EXPECT_TRUE(slice(first, 8, 12) == slice(payload, 0, 12));
    EXPECT_EQ(marker_patcher_run(&patcher, second.data(), uint32_t(second.size())), 0);
    EXPECT_TRUE(second == Bytes(5, 0xAB));
    // The 8-byte rest did not fit into 5 bytes, so none of it was written and delivered stays 0.
    EXPECT_EQ(patcher.delivered, 0);

    // A rest that fits exactly is delivered.
    Bytes third(8, 0xAB);
    // The first run wrote over the marker, so it is put back before restarting;
    // marker_patcher_start resets the patcher for reuse.
    put_marker(first.data());
    marker_patcher_start(&patcher, &patch);
    EXPECT_EQ(marker_patcher_run(&patcher, first.data(), 20), 1);
    EXPECT_EQ(marker_patcher_run(&patcher, third.data(), 8), 0);
    // Exactly 8 bytes of room take payload bytes 12..19, and delivered becomes 1 although this run
    // returns 0.
    EXPECT_TRUE(third == slice(payload, 12, 8));
    EXPECT_EQ(patcher.delivered, 1);
    // The offset counts from the start of the first buffer handed to the patcher.
    EXPECT_EQ(marker_patcher_found_at(&patcher), 0);
}

// Zero and negative lengths behave as the unarmed patch does: a failed scan and an unchanged copy.
TEST_F(MarkerPatcherTest, NonPositiveLengthArmsNothing) {
    Bytes payload = twenty_bytes();
    for (int32_t length : {0, -1, -20}) {
        SCOPED_TRACE(length);
        const TransferPatch patch = {payload.data(), length, 0};
        Bytes source = with_marker(2000, 500, 11);
        Scan run = scan_file(source, &patch);
        EXPECT_EQ(run.ok, 0);
        EXPECT_TRUE(run.out == source);
    }
}

}  // namespace
