#include <gtest/gtest.h>

#include <cstring>

#include "archive/archive.h"
#include "support/archive_fixture.h"
#include "support/archive_test.h"
#include "support/test_files.h"

namespace {

int g_begin_calls, g_end_calls, g_confirm_calls;
void count_begin(FileHandle, int32_t) { g_begin_calls++; }
void count_end(FileHandle) { g_end_calls++; }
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
        for (size_t i = 0; i < big_.size(); i += 7) big_[i] = 'a';  // compressible
        write_file(source_.path(), big_);

        FileHandle out = archive_open_write(archive_.path());
        ASSERT_TRUE(archive_add_memory(stub_.data(), uint32_t(stub_.size()), "STUB", 0));
        ASSERT_TRUE(
            archive_add_memory(projector_.data(), uint32_t(projector_.size()), "PROJECTOR", 0x5A));
        ASSERT_TRUE(archive_add_memory(swfterm_.data(), uint32_t(swfterm_.size()), "SWFTERM", 0));
        ASSERT_TRUE(archive_add_file(source_.path(), "PACKED", ARCHIVE_COMPRESS));
        ASSERT_TRUE(archive_add_inline("TINY", bytes_of("tiny!").data(), 5));
        archive_close(out);
        ASSERT_NE(archive_open_read(archive_.path()), kFileInvalid);
    }
    void TearDown() override {
        archive_set_shared_output(nullptr);
        ArchiveTest::TearDown();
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
    for (const Case& c : cases) {
        archive_set_begin_file_hook(count_begin);
        archive_set_end_file_hook(count_end);
        ASSERT_TRUE(archive_extract(c.name, target_.path())) << c.name;
        EXPECT_EQ(read_file(target_.path()), *c.content) << c.name;
    }
    EXPECT_EQ(g_begin_calls, 3);
    EXPECT_EQ(g_end_calls, 3);
    ASSERT_TRUE(archive_extract("tiny", target_.path()));
    EXPECT_EQ(read_file(target_.path()), bytes_of("tiny!"));
}

TEST_F(ArchiveExtract, ConcatenatedIntoTheSharedOutput) {
    ASSERT_TRUE(archive_set_shared_output(target_.path()));
    archive_set_end_file_hook(count_end);
    for (const char* name : {"STUB", "PROJECTOR", "SWFTERM"}) {
        archive_set_begin_file_hook(count_begin);
        ASSERT_TRUE(archive_extract(name, "ignored path.bin")) << name;
    }
    EXPECT_TRUE(archive_set_shared_output(nullptr));
    Bytes expected = stub_;
    expected.insert(expected.end(), projector_.begin(), projector_.end());
    expected.insert(expected.end(), swfterm_.begin(), swfterm_.end());
    EXPECT_EQ(read_file(target_.path()), expected);
    EXPECT_FALSE(file_exists("ignored path.bin"));
    EXPECT_EQ(g_begin_calls, 3);
    EXPECT_EQ(g_end_calls, 0);  // the shared file is not closed by an extraction
}

TEST_F(ArchiveExtract, FailuresAreRecorded) {
    EXPECT_FALSE(archive_extract("STUB", nullptr));  // no path, no shared output
    EXPECT_EQ(archive_error(), uint32_t(ARCHIVE_ERROR_MASK));
    archive_reset_errors(1);
    EXPECT_FALSE(archive_extract("MISSING", target_.path()));
    EXPECT_FALSE(file_exists(target_.path()));
    EXPECT_EQ(archive_error(), uint32_t(ARCHIVE_ERROR_MASK));

    // While the error is set nothing runs, and the hooks are emptied anyway.
    archive_set_begin_file_hook(count_begin);
    archive_set_confirm_overwrite_hook(confirm_yes);
    EXPECT_FALSE(archive_extract("STUB", target_.path()));
    EXPECT_EQ(archive_set_shared_output(target_.path()), 1);
    EXPECT_FALSE(file_exists(target_.path()));
    archive_reset_errors(1);
    write_file(target_.path(), bytes_of("old"));
    ASSERT_TRUE(archive_extract("STUB", target_.path()));
    EXPECT_EQ(g_begin_calls, 0);
    EXPECT_EQ(g_confirm_calls, 0);
    EXPECT_EQ(read_file(target_.path()), stub_);

    // A short read of a compressed entry fails the extraction.
    file_fault_inject(FILE_OP_READ, 2, FILE_FAULT_SHORT);
    EXPECT_FALSE(archive_extract("PACKED", target_.path()));
    EXPECT_EQ(archive_error(), uint32_t(ARCHIVE_ERROR_MASK));
    archive_reset_errors(1);
    file_fault_inject(FILE_OP_WRITE, 1, FILE_FAULT_SHORT);
    EXPECT_FALSE(archive_extract("PROJECTOR", target_.path()));
    EXPECT_EQ(archive_error(), uint32_t(ARCHIVE_ERROR_MASK));
}

TEST_F(ArchiveExtract, ConfirmHook) {
    archive_set_confirm_overwrite_hook(confirm_no);
    ASSERT_TRUE(archive_extract("STUB", target_.path()));  // missing target: not asked
    EXPECT_EQ(g_confirm_calls, 0);

    write_file(target_.path(), bytes_of("keep"));
    archive_set_confirm_overwrite_hook(confirm_no);
    EXPECT_FALSE(archive_extract("STUB", target_.path()));
    EXPECT_EQ(g_confirm_calls, 1);
    EXPECT_EQ(read_file(target_.path()), bytes_of("keep"));

    archive_reset_errors(1);
    archive_set_confirm_overwrite_hook(confirm_yes);
    ASSERT_TRUE(archive_extract("STUB", target_.path()));
    EXPECT_EQ(g_confirm_calls, 2);
    EXPECT_EQ(read_file(target_.path()), stub_);
}

TEST_F(ArchiveExtract, IntoBoundedMemory) {
    Bytes memory(60000, 0xEE);
    ASSERT_TRUE(archive_extract_to_memory("PROJECTOR", memory.data(), 1000));
    EXPECT_EQ(Bytes(memory.begin(), memory.begin() + 1000),
              Bytes(projector_.begin(), projector_.begin() + 1000));
    EXPECT_EQ(memory[1000], 0xEE);

    std::fill(memory.begin(), memory.end(), 0xEE);
    ASSERT_TRUE(archive_extract_to_memory("STUB", memory.data(), 0));
    EXPECT_EQ(memory[0], 0xEE);
    ASSERT_TRUE(archive_extract_to_memory("STUB", memory.data(), -5));
    EXPECT_EQ(memory[0], 0xEE);

    ASSERT_TRUE(archive_extract_to_memory("PACKED", memory.data(), 60000));
    EXPECT_EQ(Bytes(memory.begin(), memory.begin() + 50000), big_);

    // A compressed entry that does not fit fails and stops at the limit.
    std::fill(memory.begin(), memory.end(), 0xEE);
    EXPECT_FALSE(archive_extract_to_memory("PACKED", memory.data(), 12345));
    EXPECT_EQ(archive_error(), uint32_t(ARCHIVE_ERROR_MASK));
    EXPECT_EQ(Bytes(memory.begin(), memory.begin() + 12345),
              Bytes(big_.begin(), big_.begin() + 12345));
    EXPECT_EQ(memory[12345], 0xEE);

    archive_reset_errors(1);
    EXPECT_FALSE(archive_extract_to_memory("TINY", memory.data(), 16));  // inline: no data area
    EXPECT_EQ(archive_error(), uint32_t(ARCHIVE_ERROR_MASK));
}

// A compressed entry comes out whole only when its stream yields exactly the
// size that its record states, neither a byte more nor a byte less.
TEST_F(ArchiveExtract, IntoMemoryOnlyWhatTheRecordStates) {
    // The stream of the single byte 'A' (see the codec's known streams).
    const Bytes stream = {0x52, 0x43, 0xA6, 0x68, 0x0A, 0x00, 0x01, 0x00, 0x00,
                          0x00, 0x52, 0x43, 0x0B, 0x6A, 0x08, 0x00, 0xE6, 0x80};
    std::vector<FixtureRecord> records;
    for (int32_t unpacked : {1, 2, 0}) {
        FixtureRecord r;
        r.name = "STATES" + std::to_string(unpacked);
        r.kind = ARCHIVE_KIND_COMPRESSED;
        r.unpacked = unpacked;
        records.push_back(r);
    }
    archive_close(archive_input_handle());
    write_file(archive_.path(), fixture_archive({}, records, {stream, stream, stream}));
    ASSERT_NE(archive_open_read(archive_.path()), kFileInvalid);
    for (int32_t unpacked : {1, 2, 0}) {
        SCOPED_TRACE(unpacked);
        archive_reset_errors(1);
        uint8_t memory[64] = {};
        std::string name = "STATES" + std::to_string(unpacked);
        EXPECT_EQ(archive_extract_to_memory(name.c_str(), memory, int32_t(sizeof memory)),
                  unpacked == 1 ? 1 : 0);
        EXPECT_EQ(archive_error(), unpacked == 1 ? 0u : uint32_t(ARCHIVE_ERROR_MASK));
        EXPECT_EQ(memory[0], 'A');
    }
}

}  // namespace
