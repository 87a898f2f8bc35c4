/*
 * Tests the archive writer. An archive is its entries' data followed by a directory of 40-byte
 * records, enciphered with the key "TWIG", with the newest record first and the record count in
 * the file's last record. Each test writes with writer_ into temporary files and reopens them with
 * reader_ to check the entries it finds by name: their kinds, keys, offsets, markers and extracted
 * bytes. The tests cover the 32-record limit and copies between archives in three modes, with an
 * optional settings patch at a marker. They also cover aliases and inline records, and the sticky
 * error left by failed writes, refused additions and a declined overwrite.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "archive/archive.h"
#include "cipher/cipher.h"
#include "support/archive_fixture.h"
#include "support/archive_test.h"
#include "support/test_files.h"
#include "support/test_package.h"
#include "transfer/transfer.h"

namespace {

// The 20 settings bytes that a patch writes at an entry's marker.
const uint8_t kSettings[20] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                               11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// Noise seeded by its own size, with the support library's marker placed at at; the qualified call
// reaches that function, not this overload.
Bytes with_marker(size_t size, size_t at) {
    return ::with_marker(pattern_bytes(size, uint32_t(size)), at);
}

// The content as it should extract once settings are patched in at the marker: the eight header
// bytes, then the 20 settings bytes, written over what stood at at.
Bytes patched(Bytes content, size_t at) {
    const uint8_t header[8] = {0x33, 0x55, 0x33, 0x47, 20, 0, 0, 0};
    std::memcpy(&content[at], header, 8);
    std::memcpy(&content[at + 8], kSettings, 20);
    return content;
}

// An entry's bytes exactly as stored in the archive file, from its data offset for its stored
// size, so a keyed entry still shows its key.
Bytes data_of(const char* path, const ArchiveEntry* e) {
    Bytes file = read_file(path);
    return Bytes(file.begin() + entry_data_offset(e),
                 file.begin() + entry_data_offset(e) + entry_stored_size(e));
}

// Extracts the named entry into a temporary file, failing the test if extraction fails, and
// returns the file's bytes.
Bytes extracted(ArchiveReader* reader, const char* name) {
    TempFile out("extracted");
    EXPECT_TRUE(archive_extract(reader, name, out.path())) << name;
    return read_file(out.path());
}

class ArchiveWrite : public ArchiveTest {
  protected:
    // Two archives, for copies from one into the other, and a plain source file.
    TempFile first_{"first"};
    TempFile second_{"second"};
    TempFile source_{"source"};
};

TEST_F(ArchiveWrite, OneEntryAtOffsetZeroWithCountOne) {
    FileHandle out = archive_open_write(&writer_, first_.path());
    ASSERT_NE(out, kFileInvalid);
    ASSERT_TRUE(archive_add_memory(&writer_, bytes_of("hello").data(), 5, "HELLO", 0));
    archive_close(&writer_);
    Bytes file = read_file(first_.path());
    // Five data bytes and one 40-byte directory record.
    ASSERT_EQ(file.size(), 45u);
    Bytes record(file.end() - 40, file.end());
    // The directory is enciphered with the key "TWIG"; once deciphered, byte 0 of the only record
    // holds the count, 1.
    cipher_run_once("TWIG", record.data(), 40, CIPHER_DECRYPT);
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[35], 40);

    ASSERT_NE(archive_open_read(&reader_, first_.path()), kFileInvalid);
    // Names match without regard to case.
    const ArchiveEntry* e = archive_find(&reader_, "hello", ARCHIVE_FIND_DATA);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(entry_data_offset(e), 0);
    // -1 means the entry has no marker.
    EXPECT_EQ(entry_marker_position(e), -1);
}

TEST_F(ArchiveWrite, NewestRecordFirstAndThirtyTwoAtMost) {
    archive_open_write(&writer_, first_.path());
    for (const char* name : {"P", "Q", "R"}) {
        ASSERT_TRUE(archive_add_memory(&writer_, bytes_of(name).data(), 1, name, 0));
    }
    archive_close(&writer_);
    Bytes file = read_file(first_.path());
    // Three records fill the file's last 120 bytes. Each record's name starts at its byte 3: R,
    // the newest, comes first, and P, added first, comes last and holds the count.
    Bytes directory(file.end() - 120, file.end());
    cipher_run_once("TWIG", directory.data(), 120, CIPHER_DECRYPT);
    EXPECT_EQ(directory[3], 'R');
    EXPECT_EQ(directory[43], 'Q');
    EXPECT_EQ(directory[83], 'P');
    EXPECT_EQ(directory[80], 3);  // the count, in the last record of the file

    ASSERT_NE(archive_open_read(&reader_, first_.path()), kFileInvalid);
    ASSERT_EQ(archive_entry_count(&reader_), 3);
    // P and Q took one data byte each, so R's data starts at 2.
    EXPECT_EQ(entry_data_offset(archive_find(&reader_, "R", ARCHIVE_FIND_DATA)), 2);

    archive_open_write(&writer_, second_.path());
    for (int i = 0; i < 32; i++) {
        std::string name = "E" + std::to_string(i);
        ASSERT_TRUE(archive_add_memory(&writer_, bytes_of("x").data(), 1, name.c_str(), 0));
    }
    // Once 32 records are written, a 33rd is refused whether it carries data or is inline; the
    // refusals set the writer's error, which is cleared before the close.
    EXPECT_FALSE(archive_add_memory(&writer_, bytes_of("x").data(), 1, "E32", 0));
    EXPECT_FALSE(archive_add_inline(&writer_, "I", bytes_of("x").data(), 1));
    archive_reset_errors(&writer_, 1);
    archive_close(&writer_);
    ASSERT_NE(archive_open_read(&reader_, second_.path()), kFileInvalid);
    EXPECT_EQ(archive_entry_count(&reader_), 32);
}

// The source archive holds STORED, kept in memory with key 0x5A, and PACKED, compressed from a
// file of the same bytes with a marker at 12345. Each case copies one entry into a fresh archive
// and checks the kind, key and extracted bytes of the copy. The table shows that EXPAND and KEEP
// leave the stored entry keyed and PLAIN always yields unkeyed stored data. EXPAND and PLAIN
// expand the compressed entry, and KEEP copies it compressed.
TEST_F(ArchiveWrite, CopyModesOnStoredAndCompressedSources) {
    Bytes saver = with_marker(30000, 12345);
    write_file(source_.path(), saver);
    archive_open_write(&writer_, first_.path());
    ASSERT_TRUE(archive_add_memory(&writer_, saver.data(), uint32_t(saver.size()), "STORED", 0x5A));
    ASSERT_TRUE(archive_add_file(&writer_, source_.path(), "PACKED", ARCHIVE_COMPRESS));
    archive_close(&writer_);
    ASSERT_NE(archive_open_read(&reader_, first_.path()), kFileInvalid);
    const ArchiveEntry* packed = archive_find(&reader_, "PACKED", ARCHIVE_FIND_DATA);
    ASSERT_EQ(entry_kind(packed), ARCHIVE_KIND_COMPRESSED);

    struct Case {
        const char* source;
        ArchiveCopyMode mode;
        uint8_t kind, key;
        bool patched;
    } cases[] = {
        {"STORED", ARCHIVE_COPY_EXPAND, ARCHIVE_KIND_STORED, 0x5A, false},
        {"STORED", ARCHIVE_COPY_KEEP, ARCHIVE_KIND_STORED, 0x5A, false},
        {"STORED", ARCHIVE_COPY_KEEP, ARCHIVE_KIND_STORED, 0x5A, true},  // still scrambled
        {"STORED", ARCHIVE_COPY_PLAIN, ARCHIVE_KIND_STORED, 0, false},
        {"STORED", ARCHIVE_COPY_PLAIN, ARCHIVE_KIND_STORED, 0, true},
        {"PACKED", ARCHIVE_COPY_EXPAND, ARCHIVE_KIND_STORED, 0, false},
        {"PACKED", ARCHIVE_COPY_EXPAND, ARCHIVE_KIND_STORED, 0, true},
        {"PACKED", ARCHIVE_COPY_PLAIN, ARCHIVE_KIND_STORED, 0, false},
        {"PACKED", ARCHIVE_COPY_PLAIN, ARCHIVE_KIND_STORED, 0, true},
        {"PACKED", ARCHIVE_COPY_KEEP, ARCHIVE_KIND_COMPRESSED, 0, false},  // copied as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.source << " mode " << int(c.mode) << (c.patched ? " patched" : ""));
        // Clears any error from the last pass before the next open.
        archive_reset_errors(&writer_, 1);
        archive_open_write(&writer_, second_.path());
        const TransferPatch settings = {kSettings, 20, 0};
        ASSERT_TRUE(archive_copy_entry(&reader_, &writer_, c.source, c.mode,
                                       c.patched ? &settings : nullptr));
        // Both are closed so the new archive can be opened for reading; first_ is opened again at
        // the end of the pass for the next case.
        archive_close(&writer_);
        archive_close(&reader_);

        ASSERT_NE(archive_open_read(&reader_, second_.path()), kFileInvalid);
        const ArchiveEntry* e = archive_find(&reader_, c.source, ARCHIVE_FIND_DATA);
        EXPECT_EQ(entry_kind(e), c.kind);
        EXPECT_EQ(entry_key(e), c.key);
        // Every copy, compressed or not, records the 30000 expanded bytes.
        EXPECT_EQ(entry_unpacked_size(e), 30000);
        Bytes expected = c.patched ? patched(saver, 12345) : saver;
        EXPECT_EQ(extracted(&reader_, c.source), expected);
        // A keyed copy stores each byte XORed with its key; byte 0 lies far from the patch at
        // 12345.
        if (c.key) {
            Bytes raw = data_of(second_.path(), e);
            EXPECT_EQ(raw[0], saver[0] ^ 0x5A);
        }
        archive_close(&reader_);
        ASSERT_NE(archive_open_read(&reader_, first_.path()), kFileInvalid);
    }
}

TEST_F(ArchiveWrite, MarkerPositionOfAnAddedFile) {
    Bytes content = with_marker(5000, 1000);
    write_file(source_.path(), content);
    archive_open_write(&writer_, first_.path());
    const TransferPatch settings = {kSettings, 20, 0};
    const TransferPatch unarmed = {kSettings, 0, 0};
    // Adding with settings records the marker's position and patches the content there, as the
    // extraction below shows.
    ASSERT_TRUE(archive_add_file(&writer_, source_.path(), "SAVER", ARCHIVE_STORE, 0, &settings));
    Bytes at_zero = with_marker(100, 0);
    // The entry whose marker lies at offset 0 is accepted, but its record shows no marker, -1.
    ASSERT_TRUE(archive_add_memory(&writer_, at_zero.data(), 100, "ATZERO", 0, &settings));
    // A patch of length 0 is refused, and no record of that name is written.
    EXPECT_FALSE(archive_add_memory(&writer_, at_zero.data(), 100, "UNARMED", 0, &unarmed));
    archive_close(&writer_);
    // The refused add left the writer's error set.
    archive_reset_errors(&writer_, 1);
    ASSERT_NE(archive_open_read(&reader_, first_.path()), kFileInvalid);
    EXPECT_EQ(entry_marker_position(archive_find(&reader_, "SAVER", ARCHIVE_FIND_DATA)), 1000);
    EXPECT_EQ(entry_marker_position(archive_find(&reader_, "ATZERO", ARCHIVE_FIND_DATA)), -1);
    EXPECT_EQ(extracted(&reader_, "SAVER"), patched(content, 1000));
    EXPECT_EQ(archive_find(&reader_, "UNARMED", ARCHIVE_FIND_ANY), nullptr);
}

// A copied record keeps its source's marker only where it lies inside the
// entry: a marker at the entry's size points past its last byte.
TEST_F(ArchiveWrite, CopiedMarkerStaysInsideTheEntry) {
    std::vector<FixtureRecord> records;
    // Markers 9 and 10 on entries of 10 bytes each: 9 is the last byte, and 10 is one past it.
    for (int32_t marker : {9, 10}) {
        FixtureRecord r;
        r.name = "MARKER" + std::to_string(marker);
        r.marker = marker;
        records.push_back(r);
    }
    write_file(source_.path(),
               fixture_archive({}, records, {pattern_bytes(10, 1), pattern_bytes(10, 2)}));
    ASSERT_NE(archive_open_read(&reader_, source_.path()), kFileInvalid);
    archive_open_write(&writer_, first_.path());
    ASSERT_TRUE(archive_copy_entry(&reader_, &writer_, "MARKER9", ARCHIVE_COPY_KEEP));
    ASSERT_TRUE(archive_copy_entry(&reader_, &writer_, "MARKER10", ARCHIVE_COPY_KEEP));
    archive_close(&writer_);
    ASSERT_NE(archive_open_read(&reader_, first_.path()), kFileInvalid);
    // The copy keeps marker 9 and turns marker 10 into -1.
    EXPECT_EQ(entry_marker_position(archive_find(&reader_, "MARKER9", ARCHIVE_FIND_DATA)), 9);
    EXPECT_EQ(entry_marker_position(archive_find(&reader_, "MARKER10", ARCHIVE_FIND_DATA)), -1);
}

// The directory makes the archive: when it is not written whole the close
// records the failure, whatever the entries before it.
TEST_F(ArchiveWrite, DirectoryWrittenShortOrNotAtAllIsAnError) {
    // Without a fault the file is 45 bytes. A short directory write leaves 25, half the record
    // after the 5 data bytes, and a failed write leaves only the data; both set the error.
    struct Case {
        FileFault fault;
        size_t file_size;  // the entry's 5 bytes and what came of the 40-byte record
        uint32_t error;
    } cases[] = {
        {FILE_FAULT_NONE, 45, 0},
        {FILE_FAULT_SHORT, 25, ARCHIVE_ERROR_MASK},
        {FILE_FAULT_FAIL, 5, ARCHIVE_ERROR_MASK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fault));
        archive_reset_errors(&writer_, 1);
        archive_open_write(&writer_, first_.path());
        ASSERT_TRUE(archive_add_memory(&writer_, bytes_of("hello").data(), 5, "HELLO", 0));
        file_fault_inject(FILE_OP_WRITE, 1, c.fault);  // the next write: the directory
        archive_close(&writer_);
        // Only one write is counted: the whole directory goes out in it.
        EXPECT_EQ(file_op_count(FILE_OP_WRITE), 1u);
        file_fault_clear();
        EXPECT_EQ(archive_error(&writer_), c.error);
        EXPECT_EQ(read_file(first_.path()).size(), c.file_size);
    }
}

TEST_F(ArchiveWrite, AliasesAndInlineRecords) {
    archive_open_write(&writer_, first_.path());
    EXPECT_FALSE(
        archive_add_inline(&writer_, "FIRST", bytes_of("x").data(), 1));  // would lose its length
    // A keyed entry to serve as the alias target; the alias below names it in lower case.
    ASSERT_TRUE(archive_add_memory(&writer_, bytes_of("movie data").data(), 10, "MOVIE1", 0x11));
    ASSERT_TRUE(archive_add_alias(&writer_, "MOVIE2", "movie1"));
    // An alias to a name that is not in the archive is refused.
    EXPECT_FALSE(archive_add_alias(&writer_, "MOVIE3", "nothing"));
    ASSERT_TRUE(
        archive_add_inline(&writer_, "SIXTEEN", bytes_of("0123456789abcdefXYZW").data(), 20));
    // A length of -1 stores an inline record with no bytes, which reads back with length 0.
    ASSERT_TRUE(archive_add_inline(&writer_, "NONE", bytes_of("abc").data(), -1));
    // The refused inline and alias are not counted: MOVIE1, MOVIE2, SIXTEEN and NONE remain.
    EXPECT_EQ(archive_output_count(&writer_), 4);
    archive_close(&writer_);

    ASSERT_NE(archive_open_read(&reader_, first_.path()), kFileInvalid);
    EXPECT_EQ(archive_entry_count(&reader_), 4);
    const ArchiveEntry* a = archive_find(&reader_, "MOVIE1", ARCHIVE_FIND_DATA);
    const ArchiveEntry* b = archive_find(&reader_, "MOVIE2", ARCHIVE_FIND_DATA);
    ASSERT_TRUE(a && b);
    // The alias record repeats its target's bytes 1 and 2 and 19 to 39, so both point at the same
    // data; only the name between them differs.
    EXPECT_EQ(std::memcmp(a->bytes + 1, b->bytes + 1, 2), 0);
    EXPECT_EQ(std::memcmp(a->bytes + 19, b->bytes + 19, 21), 0);
    EXPECT_TRUE(archive_same_data(&reader_, "movie1", "MOVIE2"));
    EXPECT_EQ(extracted(&reader_, "MOVIE2"), bytes_of("movie data"));

    uint8_t buffer[16];
    int length = 0;
    ASSERT_TRUE(archive_read_inline(&reader_, "SIXTEEN", buffer, &length));
    EXPECT_EQ(Bytes(buffer, buffer + length), bytes_of("0123456789abcdef"));
    ASSERT_TRUE(archive_read_inline(&reader_, "NONE", buffer, &length));
    EXPECT_EQ(length, 0);

    // Aliased entries copy into a new archive.
    archive_open_write(&writer_, second_.path());
    // In the new archive the alias is made to an entry that arrived by copy.
    ASSERT_TRUE(archive_copy_entry(&reader_, &writer_, "MOVIE1", ARCHIVE_COPY_PLAIN));
    ASSERT_TRUE(archive_add_alias(&writer_, "MOVIE2", "MOVIE1"));
    archive_close(&writer_);
    archive_close(&reader_);
    ASSERT_NE(archive_open_read(&reader_, second_.path()), kFileInvalid);
    EXPECT_EQ(extracted(&reader_, "MOVIE2"), bytes_of("movie data"));
}

// Copies that cannot do what they say are refused and recorded: a missing
// source, and a patch on a compressed entry kept as it is (its content is
// never seen).
TEST_F(ArchiveWrite, CopiesThatCannotBeDoneAreRefused) {
    write_file(source_.path(), with_marker(3000, 100));
    archive_open_write(&writer_, first_.path());
    ASSERT_TRUE(archive_add_file(&writer_, source_.path(), "PACKED", ARCHIVE_COMPRESS));
    archive_close(&writer_);
    ASSERT_NE(archive_open_read(&reader_, first_.path()), kFileInvalid);
    archive_open_write(&writer_, second_.path());
    const TransferPatch settings = {kSettings, 20, 0};
    // KEEP would pass the compressed bytes on unread, so the patch cannot be applied; the copy is
    // refused and the error set.
    EXPECT_FALSE(archive_copy_entry(&reader_, &writer_, "PACKED", ARCHIVE_COPY_KEEP, &settings));
    EXPECT_EQ(archive_error(&writer_), uint32_t(ARCHIVE_ERROR_MASK));
    archive_reset_errors(&writer_, 1);
    EXPECT_FALSE(archive_copy_entry(&reader_, &writer_, "MISSING", ARCHIVE_COPY_EXPAND));
    EXPECT_EQ(archive_error(&writer_), uint32_t(ARCHIVE_ERROR_MASK));
    archive_reset_errors(&writer_, 1);
    // Neither refused copy added a record.
    EXPECT_EQ(archive_output_count(&writer_), 0);
    archive_close(&writer_);
}

TEST_F(ArchiveWrite, FailedTransferStillAdvancesTheDataPosition) {
    Bytes big = pattern_bytes(40000, 5);
    write_file(source_.path(), big);
    archive_open_write(&writer_, first_.path());
    // The 40000-byte source goes out in chunks of 16384, and the short second write lets half of
    // its chunk, 8192 bytes, arrive. The add fails and BIG gets no record. The data position still
    // moves past every byte written, so NEXT starts at 16384 + 8192 = 24576.
    file_fault_inject(FILE_OP_WRITE, 2, FILE_FAULT_SHORT);  // the second chunk of 16384
    EXPECT_FALSE(archive_add_file(&writer_, source_.path(), "BIG", ARCHIVE_STORE));
    file_fault_clear();
    EXPECT_EQ(archive_error(&writer_), uint32_t(ARCHIVE_ERROR_MASK));
    EXPECT_FALSE(
        archive_add_memory(&writer_, bytes_of("abc").data(), 3, "NEXT", 0));  // error is sticky
    archive_reset_errors(&writer_, 1);
    ASSERT_TRUE(archive_add_memory(&writer_, bytes_of("abc").data(), 3, "NEXT", 0));
    archive_close(&writer_);
    ASSERT_NE(archive_open_read(&reader_, first_.path()), kFileInvalid);
    // Only NEXT is in the directory.
    EXPECT_EQ(archive_entry_count(&reader_), 1);
    EXPECT_EQ(entry_data_offset(archive_find(&reader_, "NEXT", ARCHIVE_FIND_DATA)), 16384 + 8192);
    EXPECT_EQ(extracted(&reader_, "NEXT"), bytes_of("abc"));
}

TEST_F(ArchiveWrite, ExistingFileAndTheConfirmHook) {
    write_file(first_.path(), bytes_of("keep me"));
    // The third hook is asked before an existing file is replaced. Returning 0 refuses the open,
    // leaves the file as it was and sets the error; without hooks the file is replaced.
    const ArchiveHooks refusing = {nullptr, nullptr, [](const char*) { return 0; }};
    EXPECT_EQ(archive_open_write(&writer_, first_.path(), &refusing), kFileInvalid);
    EXPECT_EQ(read_file(first_.path()), bytes_of("keep me"));
    EXPECT_EQ(archive_error(&writer_), uint32_t(ARCHIVE_ERROR_MASK));
    archive_reset_errors(&writer_, 1);
    FileHandle out = archive_open_write(&writer_, first_.path());  // no hook: replaced
    ASSERT_NE(out, kFileInvalid);
    archive_close(&writer_);
    EXPECT_TRUE(read_file(first_.path()).empty());  // no records: no directory
}

}  // namespace
