/*
 * Tests of the file layer, driven through its handles: create in new-only or always mode, write,
 * seek, read, size, delete and close. Results are checked against whole-file reads from the
 * support helpers. Each call returns 1 on success and 0 on failure, and reports the bytes it moved
 * through an out-parameter. A fault seam can make the nth call of one operation kind fail or move
 * fewer bytes; these tests arm it and then clear it again.
 */
#include "os/file.h"

#include <gtest/gtest.h>

#include "support/test_files.h"

namespace {

TEST(File, CreateReadWriteSeekSize) {
    TempFile temp("file");
    int exists = -1;
    // exists starts at -1, so the check below shows that file_create wrote 0 for a new file.
    FileHandle out = file_create(temp.path(), FILE_CREATE_NEW, &exists);
    ASSERT_NE(out, kFileInvalid);
    EXPECT_EQ(exists, 0);
    uint32_t moved = 0;
    EXPECT_EQ(file_write(out, "hello world", 11, &moved), 1);
    EXPECT_EQ(moved, 11u);
    char back[8] = {};  // the writer reads back what it wrote, then goes on writing
    EXPECT_EQ(file_seek(out, 6), 1);
    // Five bytes fill back[0..4], and the zeroed bytes after them end the string at "world".
    EXPECT_EQ(file_read(out, back, 5, &moved), 1);
    EXPECT_EQ(std::string(back), "world");
    // The read left the position at 11, so "!" is appended and the file grows to 12 bytes.
    EXPECT_EQ(file_write(out, "!", 1, &moved), 1);
    file_close(out);
    EXPECT_EQ(read_file(temp.path()), bytes_of("hello world!"));

    // FILE_CREATE_NEW refuses a path that exists and reports it through exists as 1.
    EXPECT_EQ(file_create(temp.path(), FILE_CREATE_NEW, &exists), kFileInvalid);
    EXPECT_EQ(exists, 1);

    FileHandle in = file_open_read(temp.path());
    ASSERT_NE(in, kFileInvalid);
    EXPECT_EQ(file_size(in), 12);
    char buffer[32] = {};
    EXPECT_EQ(file_seek(in, 6), 1);
    EXPECT_EQ(file_read(in, buffer, sizeof buffer, &moved), 1);  // short at the end: success
    // From offset 6 of a 12-byte file only 6 of the 32 bytes asked for remain.
    EXPECT_EQ(moved, 6u);
    EXPECT_EQ(std::string(buffer), "world!");
    file_close(in);

    out = file_create(temp.path(), FILE_CREATE_ALWAYS, &exists);  // truncates
    ASSERT_NE(out, kFileInvalid);
    file_close(out);
    EXPECT_TRUE(read_file(temp.path()).empty());
    EXPECT_EQ(file_delete(temp.path()), 1);
    // Once the file is deleted, opening it for reading fails.
    EXPECT_EQ(file_open_read(temp.path()), kFileInvalid);
    file_close(kFileInvalid);  // ignored
}

// Sizes and positions are 64-bit: past 4 GiB nothing is taken modulo 2^32.
// The file is sparse, so it costs no disk.
TEST(File, SizesAndPositionsPastFourGiB) {
    TempFile temp("big");
    // last is 4294967296 + 2051 = 4294969347; cut modulo 2^32 it would become 2051, so the probe
    // at 2051 must read the hole's zero and not 'z'.
    const int64_t last = (int64_t(1) << 32) + 2051;
    FileHandle out = file_create(temp.path(), FILE_CREATE_NEW, nullptr);
    ASSERT_NE(out, kFileInvalid);
    uint32_t moved = 0;
    EXPECT_EQ(file_write(out, "a", 1, &moved), 1);
    EXPECT_EQ(file_seek(out, last), 1);
    EXPECT_EQ(file_write(out, "z", 1, &moved), 1);
    file_close(out);

    FileHandle in = file_open_read(temp.path());
    ASSERT_NE(in, kFileInvalid);
    // The size is last + 1, the byte just past the 'z'.
    EXPECT_EQ(file_size(in), last + 1);
    struct At {
        int64_t offset;
        char expected;
    };
    for (const At& at : {At{last, 'z'}, At{2051, 0}, At{0, 'a'}}) {
        // got starts at 1, so a read that never stores the hole's zero byte is caught.
        char got = 1;
        EXPECT_EQ(file_seek(in, at.offset), 1) << at.offset;
        EXPECT_EQ(file_read(in, &got, 1, &moved), 1) << at.offset;
        EXPECT_EQ(moved, 1u) << at.offset;
        EXPECT_EQ(got, at.expected) << at.offset;
    }
    // A negative offset is refused with 0.
    EXPECT_EQ(file_seek(in, -1), 0);
    file_close(in);
}

TEST(File, FaultSeamFailsOrShortensTheNthCall) {
    TempFile temp("fault");
    write_file(temp.path(), pattern_bytes(100, 1));
    FileHandle in = file_open_read(temp.path());
    ASSERT_NE(in, kFileInvalid);
    uint8_t buffer[100];
    uint32_t moved = 0;

    // This arms the second read from here to fail: the first read succeeds, the second returns 0
    // with moved set to 0, and the third succeeds again, so the fault fires once.
    file_fault_inject(FILE_OP_READ, 2, FILE_FAULT_FAIL);
    EXPECT_EQ(file_read(in, buffer, 10, &moved), 1);
    EXPECT_EQ(file_read(in, buffer, 10, &moved), 0);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(file_read(in, buffer, 10, &moved), 1);
    EXPECT_EQ(file_op_count(FILE_OP_READ), 3u);

    // FILE_FAULT_SHORT moves 5 of the 10 bytes asked for and still reports success.
    file_fault_inject(FILE_OP_READ, 1, FILE_FAULT_SHORT);
    EXPECT_EQ(file_read(in, buffer, 10, &moved), 1);
    EXPECT_EQ(moved, 5u);
    file_close(in);

    FileHandle out = file_create(temp.path(), FILE_CREATE_ALWAYS, nullptr);
    file_fault_inject(FILE_OP_WRITE, 1, FILE_FAULT_SHORT);
    EXPECT_EQ(file_write(out, buffer, 10, &moved), 1);
    EXPECT_EQ(moved, 5u);
    file_fault_inject(FILE_OP_WRITE, 1, FILE_FAULT_FAIL);
    EXPECT_EQ(file_write(out, buffer, 10, &moved), 0);
    file_close(out);
    file_fault_clear();
    // The truncated file got 5 bytes from the short write and none from the failed one.
    EXPECT_EQ(read_file(temp.path()).size(), 5u);
}

TEST(File, OwnPathIsBoundedByTheBuffer) {
    char path[260];
    ASSERT_EQ(file_own_path(path, sizeof path), 1);
    FileHandle self = file_open_read(path);
    EXPECT_NE(self, kFileInvalid);
    file_close(self);
    char tiny[4] = "xyz";
    // Four bytes cannot hold the path, so the call returns 0 and leaves an empty string, not part
    // of the path.
    EXPECT_EQ(file_own_path(tiny, sizeof tiny), 0);
    EXPECT_EQ(tiny[0], 0);
}

}  // namespace
