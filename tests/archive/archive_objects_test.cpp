// Readers and writers are objects of their own: two archives open at once do
// not disturb each other, and each object's error word belongs to it alone.
#include <gtest/gtest.h>

#include "archive/archive.h"
#include "support/archive_test.h"
#include "support/test_files.h"

namespace {

class ArchiveObjects : public ArchiveTest {
  protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        archive_reader_init(&other_, workspace_.get(), nullptr);
        first_content_ = pattern_bytes(30000, 1);
        second_content_ = pattern_bytes(20000, 2);
        write_sealed(first_.path(), "FIRST", first_content_);
        write_sealed(second_.path(), "SECOND", second_content_);
        ASSERT_NE(archive_open_read(&reader_, first_.path()), kFileInvalid);
        ASSERT_NE(archive_open_read(&other_, second_.path()), kFileInvalid);
    }
    void TearDown() override {
        archive_close(&other_);
        ArchiveTest::TearDown();
    }
    // A sealed archive of one scrambled entry and one compressed copy of it.
    void write_sealed(const char* path, const char* name, const Bytes& content) {
        write_file(source_.path(), content);
        ASSERT_NE(archive_open_write(&writer_, path), kFileInvalid);
        ASSERT_TRUE(
            archive_add_memory(&writer_, content.data(), uint32_t(content.size()), name, 0x5A));
        ASSERT_TRUE(archive_add_file(&writer_, source_.path(), "PACKED", ARCHIVE_COMPRESS));
        ASSERT_TRUE(archive_add_seal(&writer_));
        archive_close(&writer_);
        ASSERT_EQ(archive_error(&writer_), 0u);
    }
    int seal_of(const ArchiveReader* reader) {
        return archive_check_seal(reader, archive_input_end(reader)->end, 1, nullptr);
    }

    ArchiveReader other_;
    TempFile first_{"objects_first"}, second_{"objects_second"}, source_{"objects_source"};
    TempFile copy_{"objects_copy"}, target_{"objects_target"};
    Bytes first_content_, second_content_;
};

// One installer checked and extracted while entries are copied out of
// another into a third: each reader keeps its own file, directory and
// position.
TEST_F(ArchiveObjects, TwoReadersOpenAtOnce) {
    EXPECT_EQ(archive_find(&reader_, "SECOND", ARCHIVE_FIND_ANY), nullptr);
    EXPECT_EQ(archive_find(&other_, "FIRST", ARCHIVE_FIND_ANY), nullptr);

    ASSERT_NE(archive_open_write(&writer_, copy_.path()), kFileInvalid);
    ASSERT_TRUE(archive_copy_entry(&reader_, &writer_, "FIRST", ARCHIVE_COPY_PLAIN));
    EXPECT_EQ(seal_of(&other_), ARCHIVE_SEAL_SOUND);  // reads the other file through
    ASSERT_TRUE(archive_copy_entry(&reader_, &writer_, "PACKED", ARCHIVE_COPY_EXPAND));
    ASSERT_TRUE(archive_extract(&other_, "PACKED", target_.path()));
    EXPECT_EQ(read_file(target_.path()), second_content_);
    ASSERT_TRUE(archive_copy_entry(&other_, &writer_, "SECOND", ARCHIVE_COPY_KEEP));
    archive_close(&writer_);
    EXPECT_EQ(seal_of(&reader_), ARCHIVE_SEAL_SOUND);

    archive_close(&other_);  // the first reader's archive stays open
    ASSERT_TRUE(archive_extract(&reader_, "FIRST", target_.path()));
    EXPECT_EQ(read_file(target_.path()), first_content_);

    ASSERT_NE(archive_open_read(&other_, copy_.path()), kFileInvalid);
    for (const auto& [name, content] :
         {std::pair<const char*, const Bytes*>{"FIRST", &first_content_},
          {"PACKED", &first_content_},
          {"SECOND", &second_content_}}) {
        ASSERT_TRUE(archive_extract(&other_, name, target_.path())) << name;
        EXPECT_EQ(read_file(target_.path()), *content) << name;
    }
}

// A copy belongs to the writer: its failure is recorded there and its
// success clears only the writer's word; the reader's word neither stops a
// copy nor is touched by one. A failed writer stops no reader and the
// reverse.
TEST_F(ArchiveObjects, EachObjectKeepsItsOwnError) {
    ASSERT_NE(archive_open_write(&writer_, copy_.path()), kFileInvalid);
    EXPECT_FALSE(archive_copy_entry(&reader_, &writer_, "MISSING", ARCHIVE_COPY_EXPAND));
    EXPECT_EQ(archive_error(&writer_), uint32_t(ARCHIVE_ERROR_MASK));
    EXPECT_EQ(archive_error(&reader_), 0u);

    // The failed writer skips its work; the readers go on.
    EXPECT_FALSE(archive_copy_entry(&reader_, &writer_, "FIRST", ARCHIVE_COPY_PLAIN));
    EXPECT_NE(archive_find(&reader_, "FIRST", ARCHIVE_FIND_DATA), nullptr);
    ASSERT_TRUE(archive_extract(&reader_, "FIRST", target_.path()));
    EXPECT_EQ(read_file(target_.path()), first_content_);
    EXPECT_EQ(archive_error(&writer_), uint32_t(ARCHIVE_ERROR_MASK));

    // A failed reader: its own extractions stop, the other reader's and
    // the writer's copies from it do not.
    archive_clear_error(&writer_);
    EXPECT_FALSE(archive_extract(&reader_, "MISSING", target_.path()));
    EXPECT_EQ(archive_error(&reader_), uint32_t(ARCHIVE_ERROR_MASK));
    EXPECT_FALSE(archive_extract(&reader_, "FIRST", target_.path()));
    EXPECT_TRUE(archive_extract(&other_, "SECOND", target_.path()));
    EXPECT_TRUE(archive_copy_entry(&reader_, &writer_, "FIRST", ARCHIVE_COPY_PLAIN));
    EXPECT_EQ(archive_error(&writer_), 0u);
    EXPECT_EQ(archive_error(&reader_), uint32_t(ARCHIVE_ERROR_MASK));
    EXPECT_EQ(archive_error(&other_), 0u);
}

}  // namespace
