/*
 * Exercises extraction of entries from one archive that SetUp writes and then reopens for reading,
 * so every test starts from an open reader with a clear error word. The archive holds five entries
 * added in different ways: plain from memory, keyed from memory, compressed from a file, and
 * inline. Extraction is checked into a named file, appended to a shared output file, and into a
 * caller-sized memory buffer. Global counters record each hook call, and tests assert on them
 * afterwards. Several tests check that a failure sets the reader's error word to
 * ARCHIVE_ERROR_MASK and that later extractions fail until archive_reset_errors is called.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "archive/archive.h"
#include "support/archive_fixture.h"
#include "support/archive_test.h"
#include "support/test_files.h"

namespace {

// The hooks take no context argument, so they can only report through these globals, which SetUp
// zeroes before each test.
int g_begin_calls, g_end_calls, g_confirm_calls;
void count_begin(FileHandle, int32_t) { g_begin_calls++; }
void count_end(FileHandle) { g_end_calls++; }
// confirm_yes returns the incremented count, so it answers nonzero (agree) from the first call on;
// confirm_no counts the call but always answers 0 (refuse).
int confirm_yes(const char*) { return ++g_confirm_calls; }
int confirm_no(const char*) {
    g_confirm_calls++;
    return 0;
}

class ArchiveExtract : public ArchiveTest {
  protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        g_begin_calls = g_end_calls = g_confirm_calls = 0;
        stub_ = bytes_of("MZ stub bytes");
        projector_ = pattern_bytes(20000, 1);
        swfterm_ = bytes_of("FWS movie");
        big_ = pattern_bytes(50000, 2);
        // big_ is written to source_ so that PACKED is added from a file with ARCHIVE_COMPRESS,
        // while the other entries come from memory.
        for (size_t i = 0; i < big_.size(); i += 7) big_[i] = 'a';  // compressible
        write_file(source_.path(), big_);

        // Entry order is STUB, PROJECTOR (key 0x5A), SWFTERM, PACKED (compressed) and TINY (5
        // inline bytes); the writer is closed before the reader opens the same path.
        archive_open_write(&writer_, archive_.path());
        ASSERT_TRUE(archive_add_memory(&writer_, stub_.data(), uint32_t(stub_.size()), "STUB", 0));
        ASSERT_TRUE(archive_add_memory(&writer_, projector_.data(), uint32_t(projector_.size()),
                                       "PROJECTOR", 0x5A));
        ASSERT_TRUE(
            archive_add_memory(&writer_, swfterm_.data(), uint32_t(swfterm_.size()), "SWFTERM", 0));
        ASSERT_TRUE(archive_add_file(&writer_, source_.path(), "PACKED", ARCHIVE_COMPRESS));
        ASSERT_TRUE(archive_add_inline(&writer_, "TINY", bytes_of("tiny!").data(), 5));
        archive_close(&writer_);
        ASSERT_NE(archive_open_read(&reader_, archive_.path()), kFileInvalid);
    }
    Bytes stub_, projector_, swfterm_, big_;
    TempFile archive_{"archive"};
    TempFile source_{"source"};
    TempFile target_{"target"};
};

TEST_F(ArchiveExtract, EveryKindToAFile) {
    struct Case {
        const char* name;
        const Bytes* content;
    } cases[] = {{"stub", &stub_}, {"PROJECTOR", &projector_}, {"PACKED", &big_}};
    const ArchiveHooks counting = {count_begin, count_end, nullptr};
    for (const Case& c : cases) {
        ASSERT_TRUE(archive_extract(&reader_, c.name, target_.path(), &counting)) << c.name;
        EXPECT_EQ(read_file(target_.path()), *c.content) << c.name;
    }
    // Three hooked extractions give three begin calls and three end calls; the TINY extraction
    // below passes no hooks and leaves the counts alone.
    EXPECT_EQ(g_begin_calls, 3);
    EXPECT_EQ(g_end_calls, 3);
    ASSERT_TRUE(archive_extract(&reader_, "tiny", target_.path()));
    EXPECT_EQ(read_file(target_.path()), bytes_of("tiny!"));
}

TEST_F(ArchiveExtract, ConcatenatedIntoTheSharedOutput) {
    ASSERT_TRUE(archive_set_shared_output(&reader_, target_.path()));
    const ArchiveHooks counting = {count_begin, count_end, nullptr};
    for (const char* name : {"STUB", "PROJECTOR", "SWFTERM"}) {
        ASSERT_TRUE(archive_extract(&reader_, name, "ignored path.bin", &counting)) << name;
    }
    EXPECT_TRUE(archive_set_shared_output(&reader_, nullptr));
    Bytes expected = stub_;
    expected.insert(expected.end(), projector_.begin(), projector_.end());
    expected.insert(expected.end(), swfterm_.begin(), swfterm_.end());
    EXPECT_EQ(read_file(target_.path()), expected);
    EXPECT_FALSE(file_exists("ignored path.bin"));
    EXPECT_EQ(g_begin_calls, 3);
    EXPECT_EQ(g_end_calls, 0);  // the shared file is not closed by an extraction
}

TEST_F(ArchiveExtract, FailuresAreRecorded) {
    // A null path with no shared output fails and records the error.
    EXPECT_FALSE(archive_extract(&reader_, "STUB", nullptr));  // no path, no shared output
    EXPECT_EQ(archive_error(&reader_), uint32_t(ARCHIVE_ERROR_MASK));
    // Passing 1 clears the word and keeps failures recorded, so the next failure sets
    // ARCHIVE_ERROR_MASK again.
    archive_reset_errors(&reader_, 1);
    EXPECT_FALSE(archive_extract(&reader_, "MISSING", target_.path()));
    EXPECT_FALSE(file_exists(target_.path()));
    EXPECT_EQ(archive_error(&reader_), uint32_t(ARCHIVE_ERROR_MASK));

    // While the error is set nothing runs, and no hook is called; hooks
    // given to one call serve that call only.
    const ArchiveHooks asking = {count_begin, nullptr, confirm_yes};
    EXPECT_FALSE(archive_extract(&reader_, "STUB", target_.path(), &asking));
    EXPECT_EQ(archive_set_shared_output(&reader_, target_.path(), &asking), 1);
    // Neither the extraction nor the shared-output call created target_ while the error was set.
    EXPECT_FALSE(file_exists(target_.path()));
    archive_reset_errors(&reader_, 1);
    // An existing target is overwritten without asking when no confirm hook is given: "old" is
    // replaced by the STUB bytes.
    write_file(target_.path(), bytes_of("old"));
    ASSERT_TRUE(archive_extract(&reader_, "STUB", target_.path()));
    EXPECT_EQ(g_begin_calls, 0);
    EXPECT_EQ(g_confirm_calls, 0);
    EXPECT_EQ(read_file(target_.path()), stub_);

    // A short read of a compressed entry fails the extraction.
    file_fault_inject(FILE_OP_READ, 2, FILE_FAULT_SHORT);
    EXPECT_FALSE(archive_extract(&reader_, "PACKED", target_.path()));
    EXPECT_EQ(archive_error(&reader_), uint32_t(ARCHIVE_ERROR_MASK));
    archive_reset_errors(&reader_, 1);
    // A short write while writing PROJECTOR out also fails the extraction and is recorded.
    file_fault_inject(FILE_OP_WRITE, 1, FILE_FAULT_SHORT);
    EXPECT_FALSE(archive_extract(&reader_, "PROJECTOR", target_.path()));
    EXPECT_EQ(archive_error(&reader_), uint32_t(ARCHIVE_ERROR_MASK));
}

TEST_F(ArchiveExtract, ConfirmHook) {
    const ArchiveHooks refusing = {nullptr, nullptr, confirm_no};
    const ArchiveHooks agreeing = {nullptr, nullptr, confirm_yes};
    // missing target: not asked
    ASSERT_TRUE(archive_extract(&reader_, "STUB", target_.path(), &refusing));
    EXPECT_EQ(g_confirm_calls, 0);

    write_file(target_.path(), bytes_of("keep"));
    EXPECT_FALSE(archive_extract(&reader_, "STUB", target_.path(), &refusing));
    EXPECT_EQ(g_confirm_calls, 1);
    EXPECT_EQ(read_file(target_.path()), bytes_of("keep"));

    archive_reset_errors(&reader_, 1);
    ASSERT_TRUE(archive_extract(&reader_, "STUB", target_.path(), &agreeing));
    EXPECT_EQ(g_confirm_calls, 2);
    EXPECT_EQ(read_file(target_.path()), stub_);
}

TEST_F(ArchiveExtract, IntoBoundedMemory) {
    Bytes memory(60000, 0xEE);
    // PROJECTOR holds 20000 bytes, but a limit of 1000 copies exactly 1000 and still succeeds;
    // byte 1000 keeps its 0xEE fill.
    ASSERT_TRUE(archive_extract_to_memory(&reader_, "PROJECTOR", memory.data(), 1000));
    EXPECT_EQ(Bytes(memory.begin(), memory.begin() + 1000),
              Bytes(projector_.begin(), projector_.begin() + 1000));
    EXPECT_EQ(memory[1000], 0xEE);

    std::fill(memory.begin(), memory.end(), 0xEE);
    // A limit of 0, or a negative one such as -5, writes nothing and still reports success.
    ASSERT_TRUE(archive_extract_to_memory(&reader_, "STUB", memory.data(), 0));
    EXPECT_EQ(memory[0], 0xEE);
    ASSERT_TRUE(archive_extract_to_memory(&reader_, "STUB", memory.data(), -5));
    EXPECT_EQ(memory[0], 0xEE);

    ASSERT_TRUE(archive_extract_to_memory(&reader_, "PACKED", memory.data(), 60000));
    EXPECT_EQ(Bytes(memory.begin(), memory.begin() + 50000), big_);

    // A compressed entry that does not fit fails and stops at the limit.
    std::fill(memory.begin(), memory.end(), 0xEE);
    // A compressed entry of 50000 bytes against a 12345-byte limit fails. Bytes 0 to 12344 are
    // written and byte 12345 is untouched.
    EXPECT_FALSE(archive_extract_to_memory(&reader_, "PACKED", memory.data(), 12345));
    EXPECT_EQ(archive_error(&reader_), uint32_t(ARCHIVE_ERROR_MASK));
    EXPECT_EQ(Bytes(memory.begin(), memory.begin() + 12345),
              Bytes(big_.begin(), big_.begin() + 12345));
    EXPECT_EQ(memory[12345], 0xEE);

    archive_reset_errors(&reader_, 1);
    EXPECT_FALSE(
        archive_extract_to_memory(&reader_, "TINY", memory.data(), 16));  // inline: no data area
    EXPECT_EQ(archive_error(&reader_), uint32_t(ARCHIVE_ERROR_MASK));
}

// A compressed entry comes out whole only when its stream yields exactly the
// size that its record states, neither a byte more nor a byte less.
TEST_F(ArchiveExtract, IntoMemoryOnlyWhatTheRecordStates) {
    // The stream of the single byte 'A' (see the codec's known streams).
    const Bytes stream = {0x52, 0x43, 0xA6, 0x68, 0x0A, 0x00, 0x01, 0x00, 0x00,
                          0x00, 0x52, 0x43, 0x0B, 0x6A, 0x08, 0x00, 0xE6, 0x80};
    std::vector<FixtureRecord> records;
    // The three records share one stream and differ only in the unpacked size they state: 1, 2 or
    // 0.
    for (int32_t unpacked : {1, 2, 0}) {
        FixtureRecord r;
        r.name = "STATES" + std::to_string(unpacked);
        r.kind = ARCHIVE_KIND_COMPRESSED;
        r.unpacked = unpacked;
        records.push_back(r);
    }
    // The reader is closed before its file is replaced by the hand-built archive, then reopened.
    archive_close(&reader_);
    write_file(archive_.path(), fixture_archive({}, records, {stream, stream, stream}));
    ASSERT_NE(archive_open_read(&reader_, archive_.path()), kFileInvalid);
    for (int32_t unpacked : {1, 2, 0}) {
        SCOPED_TRACE(unpacked);
        archive_reset_errors(&reader_, 1);
        // 64 bytes leave room for more than the stream yields, so only the stated size decides the
        // result.
        uint8_t memory[64] = {};
        std::string name = "STATES" + std::to_string(unpacked);
        EXPECT_EQ(archive_extract_to_memory(&reader_, name.c_str(), memory, int32_t(sizeof memory)),
                  unpacked == 1 ? 1 : 0);
        EXPECT_EQ(archive_error(&reader_), unpacked == 1 ? 0u : uint32_t(ARCHIVE_ERROR_MASK));
        // Even when the call fails on a size mismatch, the 'A' has already been written to
        // memory[0].
        EXPECT_EQ(memory[0], 'A');
    }
}

}  // namespace
