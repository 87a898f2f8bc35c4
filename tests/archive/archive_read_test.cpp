/*
 * Tests opening and querying archives built byte by byte with the fixture helpers, not with the
 * writer. open_bytes writes bytes into one temp file and opens it with the shared reader. Tests
 * then check archive_open_stage, the error word and the entry count. The cases cover directories
 * of several sizes, damaged, truncated and oversized files, case-folded name lookup, inline
 * records, and queries on a closed reader.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "cipher/cipher.h"
#include "support/archive_fixture.h"
#include "support/archive_test.h"

namespace {

class ArchiveRead : public ArchiveTest {
  protected:
    // Each call overwrites the same temp file, so a test can reopen the reader on new bytes; it
    // returns the handle from archive_open_read.
    FileHandle open_bytes(const Bytes& bytes) {
        write_file(file_.path(), bytes);
        return archive_open_read(&reader_, file_.path());
    }
    TempFile file_{"archive"};
};

// Only the name and key are set; every other field keeps FixtureRecord's default, and the key
// defaults to 0.
FixtureRecord stored(const char* name, uint8_t key = 0) {
    FixtureRecord r;
    r.name = name;
    r.key = key;
    return r;
}

// Kind 0xFF with inline_bytes gives a record that ARCHIVE_FIND_INLINE finds and
// archive_read_inline returns, as LookupRules shows.
FixtureRecord inline_record(const char* name, const Bytes& content) {
    FixtureRecord r;
    r.name = name;
    r.kind = 0xFF;
    r.inline_bytes = content;
    return r;
}

std::string name_of(int index) { return "ENTRY" + std::to_string(index); }

TEST_F(ArchiveRead, DirectoriesOfOneAndOfThirtyTwoRecords) {
    // Record i holds i + 1 pattern bytes, so each size and offset can be predicted.
    for (int n : {1, 2, 31, 32}) {
        std::vector<FixtureRecord> added;
        std::vector<Bytes> contents;
        for (int i = 0; i < n; i++) {
            added.push_back(stored(name_of(i).c_str()));
            contents.push_back(pattern_bytes(size_t(i) + 1, uint32_t(i)));
        }
        ASSERT_NE(open_bytes(fixture_archive(bytes_of("MZ prefix"), added, contents)), kFileInvalid)
            << n;
        EXPECT_EQ(archive_open_stage(&reader_), ARCHIVE_STAGE_READ);
        EXPECT_EQ(archive_error(&reader_), 0u);
        ASSERT_EQ(archive_entry_count(&reader_), n);
        // Every record decrypted right, also those that failed trials ran over.
        int32_t offset = 9;
        for (int i = 0; i < n; i++) {
            const ArchiveEntry* e = archive_entry_at(&reader_, i);
            char name[17];
            entry_name(e, name);
            EXPECT_EQ(std::string(name), name_of(i));
            EXPECT_EQ(entry_data_offset(e), offset);
            EXPECT_EQ(archive_stored_size(&reader_, name), i + 1);
            offset += i + 1;
        }
    }
}

TEST_F(ArchiveRead, FileSizeNotAMultipleOfForty) {
    // A 17-byte prefix plus 40-byte records leaves the file size off the 40-byte grid. B's data
    // begins after the prefix and "hello": 17 + 5 = 22.
    Bytes file = fixture_archive(Bytes(17, 'x'), {stored("A"), stored("B")},
                                 {bytes_of("hello"), bytes_of("world!")});
    ASSERT_NE(file.size() % 40, 0u);
    ASSERT_NE(open_bytes(file), kFileInvalid);
    EXPECT_EQ(archive_entry_count(&reader_), 2);
    EXPECT_EQ(entry_data_offset(archive_find(&reader_, "b", ARCHIVE_FIND_DATA)), 22);
}

TEST_F(ArchiveRead, FailingStages) {
    // Each failure has its own stage: a missing file gives NOT_OPENED, a short header read gives
    // SHORT_READ, and bad content is found at READ.
    EXPECT_EQ(archive_open_read(&reader_, "no such file.bin"), kFileInvalid);
    EXPECT_EQ(archive_open_stage(&reader_), ARCHIVE_STAGE_NOT_OPENED);
    EXPECT_EQ(archive_error(&reader_), uint32_t(ARCHIVE_ERROR_MASK));

    Bytes good = fixture_archive(Bytes(100, 1), {stored("A")}, {bytes_of("abc")});
    archive_reset_errors(&reader_, 1);
    file_fault_inject(FILE_OP_READ, 2, FILE_FAULT_SHORT);  // the first read: the headers
    EXPECT_EQ(open_bytes(good), kFileInvalid);
    EXPECT_EQ(archive_open_stage(&reader_), ARCHIVE_STAGE_SHORT_READ);
    EXPECT_EQ(archive_error(&reader_), uint32_t(ARCHIVE_ERROR_MASK));
    file_fault_clear();

    Bytes zero_count = good;
    // The last 40 bytes are replaced by a record whose byte 0 (the count) is 0, run through the
    // same cipher call.
    Bytes plain = fixture_record(stored("A"));  // byte 0: count 0
    cipher_run_once("TWIG", plain.data(), 40, 1);
    std::memcpy(&zero_count[zero_count.size() - 40], plain.data(), 40);

    Bytes count_too_big = good;
    plain = fixture_record(stored("A"));
    plain[0] = 2;  // a second record that never decrypted
    cipher_run_once("TWIG", plain.data(), 40, 1);
    std::memcpy(&count_too_big[count_too_big.size() - 40], plain.data(), 40);

    Bytes flipped = good;
    // Flipping one bit in the final byte damages the directory.
    flipped[flipped.size() - 1] ^= 0x40;

    for (const Bytes& damaged :
         {Bytes(), Bytes(39, 7), pattern_bytes(5000, 3), zero_count, count_too_big, flipped}) {
        archive_reset_errors(&reader_, 1);
        EXPECT_EQ(open_bytes(damaged), kFileInvalid) << damaged.size();
        EXPECT_EQ(archive_open_stage(&reader_), ARCHIVE_STAGE_READ);
        EXPECT_EQ(archive_error(&reader_), uint32_t(ARCHIVE_ERROR_MASK));
        EXPECT_EQ(archive_entry_count(&reader_), 0);
    }

    // The good archive still opens after the damaged ones once errors are reset.
    archive_reset_errors(&reader_, 1);
    ASSERT_NE(open_bytes(good), kFileInvalid);
}

// Offsets are signed 32-bit, so no archive is larger than 2 GiB: a larger
// file is refused before its end is read, never read modulo 2^32. Sparse
// files, which cost no disk: a sound directory at the end of 3 GiB, and
// 4 GiB + 2052 bytes with a decoy directory ending at byte 2052, where a
// 32-bit position of its end would point.
TEST_F(ArchiveRead, AFileTooLargeForTheFormatIsRefused) {
    FixtureRecord a = stored("A");
    // A stores and unpacks 3 bytes, matching the "abc" placed at offset 0.
    a.stored = a.unpacked = 3;
    FixtureRecord decoy = inline_record("DECOY", bytes_of("decoy"));
    const Bytes real = fixture_directory({a}), planted = fixture_directory({decoy});
    // three is 3221225472 bytes. four is 4294967296 + 2052, whose value modulo 2^32 is 2052,
    // exactly where the planted directory ends.
    const int64_t three = int64_t(3) << 30, four = (int64_t(1) << 32) + 2052;
    struct Case {
        int64_t size;
        std::vector<FilePiece> pieces;
    };
    for (const Case& c : {Case{three, {{0, bytes_of("abc")}, {three - 40, real}}},
                          Case{four, {{2052 - 40, planted}, {four - 40, real}}}}) {
        ASSERT_TRUE(write_sparse_file(file_.path(), c.size, c.pieces)) << c.size;
        archive_reset_errors(&reader_, 1);
        EXPECT_EQ(archive_open_read(&reader_, file_.path()), kFileInvalid) << c.size;
        EXPECT_EQ(archive_open_stage(&reader_), ARCHIVE_STAGE_TOO_LARGE) << c.size;
        EXPECT_EQ(archive_entry_count(&reader_), 0) << c.size;
        EXPECT_EQ(archive_error(&reader_), uint32_t(ARCHIVE_ERROR_MASK)) << c.size;
    }
    std::remove(file_.path());
}

// After a failed open sets the error, opening a good file is skipped, but the earlier archive has
// already been closed.
TEST_F(ArchiveRead, NothingIsTriedWhileTheErrorIsSet) {
    Bytes good = fixture_archive({}, {stored("A")}, {bytes_of("abc")});
    ASSERT_NE(open_bytes(good), kFileInvalid);
    archive_open_read(&reader_, "no such file.bin");
    ASSERT_NE(archive_error(&reader_), 0u);
    EXPECT_EQ(open_bytes(good), kFileInvalid);
    EXPECT_EQ(archive_open_stage(&reader_), ARCHIVE_STAGE_SKIPPED);
    EXPECT_EQ(archive_entry_count(&reader_), 0);  // the previous archive was closed first

    archive_reset_errors(&reader_, 0);  // mask 0: nothing is recorded, everything attempted
    EXPECT_EQ(archive_open_read(&reader_, "no such file.bin"), kFileInvalid);
    // With mask 0 the failed open leaves the word at 0, and the good file then opens.
    EXPECT_EQ(archive_error(&reader_), 0u);
    EXPECT_NE(open_bytes(good), kFileInvalid);
}

TEST_F(ArchiveRead, LookupRules) {
    FixtureRecord compressed = stored("Movie");
    compressed.kind = 1;
    compressed.unpacked = 1000;
    Bytes file =
        fixture_archive({},
                        {stored("STUB"), stored("stub", 0x5A),
                         inline_record("Tiny", bytes_of("inline!")), stored("TINY"), compressed,
                         stored("SameAsStub"), stored("ZETA"), stored("A@"), stored("A[")},
                        {bytes_of("first"),
                         bytes_of("second!"),
                         {},
                         bytes_of("hidden"),
                         bytes_of("zz"),
                         bytes_of("x"),
                         bytes_of("zeta"),
                         bytes_of("at"),
                         bytes_of("bracket")});
    ASSERT_NE(open_bytes(file), kFileInvalid);

    // Both STUB (key 0) and stub (key 0x5A) match; the earlier record is returned.
    const ArchiveEntry* stub = archive_find(&reader_, "stub", ARCHIVE_FIND_DATA);
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(entry_key(stub), 0);  // the first added wins
    EXPECT_EQ(archive_stored_size(&reader_, "sTuB"), 5);
    // The compressed record states 1000 unpacked bytes but stores only the 2 bytes of "zz".
    EXPECT_EQ(archive_unpacked_size(&reader_, "movie"), 1000);
    EXPECT_EQ(archive_stored_size(&reader_, "MOVIE"), 2);
    // Case folds for A to Z only: not for the characters next to them.
    EXPECT_EQ(archive_stored_size(&reader_, "zeta"), 4);
    // '@' and '[' sit just outside A to Z, and '`' and '{' sit 32 above them. "a@" and "a[" match
    // because 'a' folds, but "A`" and "A{" do not fold to "A@" or "A[".
    EXPECT_EQ(archive_stored_size(&reader_, "a@"), 2);
    EXPECT_EQ(archive_stored_size(&reader_, "A`"), -1);
    EXPECT_EQ(archive_stored_size(&reader_, "a["), 7);
    EXPECT_EQ(archive_stored_size(&reader_, "A{"), -1);

    // An inline record hides a later data record of its name.
    EXPECT_EQ(archive_find(&reader_, "tiny", ARCHIVE_FIND_DATA), nullptr);
    EXPECT_EQ(archive_stored_size(&reader_, "TINY"), -1);
    EXPECT_NE(archive_find(&reader_, "tiny", ARCHIVE_FIND_INLINE), nullptr);
    EXPECT_NE(archive_find(&reader_, "tiny", ARCHIVE_FIND_ANY), nullptr);
    uint8_t buffer[16];
    int length = -1;
    EXPECT_EQ(archive_read_inline(&reader_, "TINY", buffer, &length), 1);
    EXPECT_EQ(Bytes(buffer, buffer + length), bytes_of("inline!"));
    // Reading a data entry as inline returns 0 and sets length to 0.
    EXPECT_EQ(archive_read_inline(&reader_, "STUB", buffer, &length), 0);
    EXPECT_EQ(length, 0);

    // Names must match in full: there is no prefix or empty-name match.
    EXPECT_EQ(archive_stored_size(&reader_, "STUBS"), -1);
    EXPECT_EQ(archive_stored_size(&reader_, "STU"), -1);
    EXPECT_EQ(archive_stored_size(&reader_, ""), -1);
    // The same record matches itself. "SameAsStub" holds different data, and an inline record
    // never counts as the same data.
    EXPECT_EQ(archive_same_data(&reader_, "stub", "STUB"), 1);
    EXPECT_EQ(archive_same_data(&reader_, "stub", "SameAsStub"), 0);
    EXPECT_EQ(archive_same_data(&reader_, "stub", "tiny"), 0);
    EXPECT_EQ(archive_error(&reader_), 0u);  // lookups never record
}

TEST_F(ArchiveRead, SixteenCharacterNamesAndInlineLengths) {
    FixtureRecord bad_length = inline_record("BIG", bytes_of("0123456789abcdef"));
    bad_length.inline_length = 17;
    FixtureRecord negative = inline_record("NEG", bytes_of("abc"));
    negative.inline_length = 0x80;
    Bytes file =
        fixture_archive({},
                        {stored("ABCDEFGHIJKLMNOP"),
                         inline_record("FULL", bytes_of("0123456789abcdef")), bad_length, negative},
                        {bytes_of("sixteen")});
    ASSERT_NE(open_bytes(file), kFileInvalid);
    EXPECT_EQ(archive_stored_size(&reader_, "abcdefghijklmnop"), 7);
    // One character more or one less than the stored 16-character name finds nothing.
    EXPECT_EQ(archive_stored_size(&reader_, "ABCDEFGHIJKLMNOPQ"), -1);
    EXPECT_EQ(archive_stored_size(&reader_, "ABCDEFGHIJKLMNO"), -1);

    uint8_t buffer[16];
    int length = -1;
    EXPECT_EQ(archive_read_inline(&reader_, "FULL", buffer, &length), 1);
    EXPECT_EQ(Bytes(buffer, buffer + length), bytes_of("0123456789abcdef"));
    // Both out-of-range inline lengths, 17 and 0x80, still return 1 but report length 0.
    for (const char* name : {"BIG", "NEG"}) {
        EXPECT_EQ(archive_read_inline(&reader_, name, buffer, &length), 1) << name;
        EXPECT_EQ(length, 0) << name;
    }
}

// Once closed, every query returns its empty value: nullptr, -1, 0 or a zero length.
TEST_F(ArchiveRead, QueriesWithoutAnOpenArchive) {
    Bytes file =
        fixture_archive({}, {stored("A"), inline_record("I", bytes_of("x"))}, {bytes_of("abc")});
    ASSERT_NE(open_bytes(file), kFileInvalid);
    archive_close(&reader_);
    uint8_t buffer[16];
    int length = -1;
    EXPECT_EQ(archive_find(&reader_, "A", ARCHIVE_FIND_ANY), nullptr);
    EXPECT_EQ(archive_stored_size(&reader_, "A"), -1);
    EXPECT_EQ(archive_unpacked_size(&reader_, "A"), -1);
    EXPECT_EQ(archive_read_inline(&reader_, "I", buffer, &length), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(archive_same_data(&reader_, "A", "A"), 0);
    EXPECT_EQ(archive_entry_count(&reader_), 0);
    EXPECT_EQ(archive_entry_at(&reader_, 0), nullptr);
    archive_close(&reader_);  // a second close does nothing
}

TEST_F(ArchiveRead, OwnProgramFileIsOpenedWhenNoPathIsGiven) {
    // The test program carries no archive: it opens, and no directory is found.
    EXPECT_EQ(archive_open_read(&reader_, nullptr), kFileInvalid);
    // Stage READ rather than NOT_OPENED shows the program file itself was opened and searched.
    EXPECT_EQ(archive_open_stage(&reader_), ARCHIVE_STAGE_READ);
}

}  // namespace
