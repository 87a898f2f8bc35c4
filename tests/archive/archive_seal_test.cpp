// The seal: its CRC-32, the digest of a file read in chunks with the fields
// that signing rewrites counted as zeros, and sealing and checking archives.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/archive.h"
#include "support/archive_fixture.h"
#include "support/archive_test.h"
#include "support/test_files.h"

namespace {

// Stores v little-endian in the four bytes at p, lowest byte first: 0x80 becomes 80 00 00 00.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// Writes the bytes to a fresh temporary file, reopens it and digests its first length bytes with
// archive_seal_digest, expecting success. crc starts nonzero, so the 0 expected for a zero length
// shows that the digest really stored its result.
uint32_t digest_of(const Bytes& bytes, uint32_t length) {
    TempFile file("digest");
    write_file(file.path(), bytes);
    FileHandle in = file_open_read(file.path());
    uint32_t crc = 0xDEADBEEF;
    int ok = archive_seal_digest(in, length, &crc);
    file_close(in);
    EXPECT_EQ(ok, 1);
    return crc;
}

// A program image's first bytes: a DOS header whose e_lfanew points to a PE
// header with the given optional-header magic; noise elsewhere.
Bytes pe_image(size_t size, uint16_t magic) {
    // Seeded noise fills the image; every size the callers pass reaches past the optional-header
    // bytes that the tests change.
    Bytes image = pattern_bytes(size, 11);
    image[0] = 'M';
    image[1] = 'Z';
    // e_lfanew, at 0x3C, sends a reader to offset 0x80 for the PE signature.
    put32(&image[0x3C], 0x80);
    memcpy(&image[0x80], "PE\0\0", 4);
    // The optional header starts 24 bytes past the signature (4 signature bytes and the 20-byte
    // file header); its first two bytes, little-endian, are the magic.
    image[0x80 + 24] = uint8_t(magic);
    image[0x80 + 25] = uint8_t(magic >> 8);
    return image;
}

// "123456789" gives the CRC-32 check value 0xCBF43926 from a start of 0, and no bytes return the
// start unchanged. Passing the CRC of a prefix as the start for the rest must give the CRC of the
// whole, at splits of one byte, around eight, in the middle and one short of the end.
TEST(ArchiveSeal, Crc32OfTheStandardCheckAndInAnyPieces) {
    EXPECT_EQ(archive_crc32(0, reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(archive_crc32(0, nullptr, 0), 0u);
    Bytes noise = pattern_bytes(1000, 3);
    uint32_t whole = archive_crc32(0, noise.data(), 1000);
    for (uint32_t split : {1u, 7u, 8u, 9u, 500u, 999u}) {
        uint32_t crc = archive_crc32(0, noise.data(), split);
        EXPECT_EQ(archive_crc32(crc, noise.data() + split, 1000 - split), whole) << split;
    }
}

// The digest of the whole file equals the plain CRC-32 of its bytes, a shorter length stops where
// it says, and a length of 0 reads nothing and yields 0.
TEST(ArchiveSeal, DigestReadsInChunksAndStopsAtTheLengthGiven) {
    Bytes bytes = pattern_bytes(200000, 5);  // three chunks and a part
    EXPECT_EQ(digest_of(bytes, 200000), archive_crc32(0, bytes.data(), 200000));
    EXPECT_EQ(digest_of(bytes, 70000), archive_crc32(0, bytes.data(), 70000));
    EXPECT_EQ(digest_of(bytes, 0), 0u);
}

// For PE32 and PE32+ images, two fields read as zeros. The first is the four checksum bytes at
// optional-header offset 64. The second is the eight bytes of the certificate-table entry, at 128
// for PE32 and 144 for PE32+, whose larger header moves the data directories. An unknown magic
// excludes nothing.
TEST(ArchiveSeal, DigestCountsThePeChecksumAndCertificateEntryAsZeros) {
    struct Case {
        const char* what;
        uint16_t magic;
        size_t checksum, entry;  // where the fields lie; 0: no fields
    } cases[] = {
        {"PE32", 0x10B, 0x80 + 24 + 64, 0x80 + 24 + 128},
        {"PE32+", 0x20B, 0x80 + 24 + 64, 0x80 + 24 + 144},
        {"unknown magic", 0x10C, 0, 0},
    };
    for (const Case& c : cases) {
        Bytes image = pe_image(100000, c.magic);
        uint32_t base = digest_of(image, uint32_t(image.size()));
        // Each byte from optional-header offset 56 to 159 is flipped on its own, so the bytes on
        // either side of both fields are checked too: only a flip inside a field may leave the
        // digest unchanged.
        for (size_t at = 0x80 + 24 + 56; at < 0x80 + 24 + 160; at++) {
            Bytes changed = image;
            changed[at] ^= 0x01;
            bool excluded = c.checksum && ((at >= c.checksum && at < c.checksum + 4) ||
                                           (at >= c.entry && at < c.entry + 8));
            EXPECT_EQ(digest_of(changed, uint32_t(image.size())) == base, excluded)
                << c.what << ": byte " << at;
        }
        // With no fields there is nothing to zero; the flip loop has already shown that every byte
        // counts.
        if (!c.checksum) continue;
        Bytes zeroed = image;
        memset(&zeroed[c.checksum], 0, 4);
        memset(&zeroed[c.entry], 0, 8);
        // The excluded fields count as zeros rather than being skipped: the digest is the plain
        // CRC-32 of the image with those twelve bytes cleared.
        EXPECT_EQ(base, archive_crc32(0, zeroed.data(), uint32_t(zeroed.size()))) << c.what;
    }
    // A header that does not read as PE (no "PE\0\0" where e_lfanew points)
    // excludes nothing.
    Bytes image = pe_image(4096, 0x10B);
    // Spoils the first byte of the PE signature that e_lfanew points to.
    image[0x80] = 'X';
    EXPECT_EQ(digest_of(image, 4096), archive_crc32(0, image.data(), 4096));
}

// A length past the file's end fails and clears crc. A failing first, second or third read fails
// the digest. A short read that reports no error is continued and still gives the whole file's
// CRC.
TEST(ArchiveSeal, DigestFailsOnAFileThatEndsEarlyOrAFailingRead) {
    Bytes bytes = pattern_bytes(150000, 9);
    TempFile file("digest");
    write_file(file.path(), bytes);
    // One handle serves every call below, though each call reads up to the end, so a digest must
    // read from the file's start whatever the handle's position.
    FileHandle in = file_open_read(file.path());
    uint32_t crc = 1;
    EXPECT_EQ(archive_seal_digest(in, 150001, &crc), 0);
    // On failure the output is set to 0, not left at the 1 it held.
    EXPECT_EQ(crc, 0u);
    uint32_t whole = archive_crc32(0, bytes.data(), 150000);
    for (uint32_t nth : {1u, 2u, 3u}) {
        // Clearing before each injection leaves only one fault armed for the call.
        file_fault_clear();
        file_fault_inject(FILE_OP_READ, nth, FILE_FAULT_FAIL);
        EXPECT_EQ(archive_seal_digest(in, 150000, &crc), 0) << nth;
        // A short read that is no error is read on from where it stopped.
        file_fault_clear();
        file_fault_inject(FILE_OP_READ, nth, FILE_FAULT_SHORT);
        EXPECT_EQ(archive_seal_digest(in, 150000, &crc), 1) << nth;
        EXPECT_EQ(crc, whole) << nth;
    }
    // Clears the last short-read fault so it cannot reach another test.
    file_fault_clear();
    file_close(in);
}

// Builds archives in one temporary file with the writer and reads them back with the reader, both
// kept by ArchiveTest.
class ArchiveSealed : public ArchiveTest {
  protected:
    // An archive of a PE-like program, a stored entry and an inline one,
    // sealed when asked.
    Bytes write(bool seal) {
        // The program is a PE32 image, so its checksum and certificate entry are left out of the
        // seal. The data entry is stored with key 0x5A, and the note is inline, so the seal covers
        // keyed bytes and a record with no data bytes.
        Bytes program = pe_image(70000, 0x10B), data = pattern_bytes(3000, 2);
        FileHandle out = archive_open_write(&writer_, file_.path());
        EXPECT_NE(out, kFileInvalid);
        EXPECT_TRUE(
            archive_add_memory(&writer_, program.data(), uint32_t(program.size()), "PROGRAM", 0));
        EXPECT_TRUE(archive_add_memory(&writer_, data.data(), uint32_t(data.size()), "DATA", 0x5A));
        EXPECT_TRUE(
            archive_add_inline(&writer_, "NOTE", reinterpret_cast<const uint8_t*>("note"), 4));
        if (seal) {
            EXPECT_TRUE(archive_add_seal(&writer_));
        }
        archive_close(&writer_);
        return read_file(file_.path());
    }
    // Writes the bytes and reopens them with a cleared error state. It then asks
    // archive_check_seal about an archive ending at the file size plus end_shift; a required value
    // of 1 demands a seal. The reader is closed before the state is returned, and seal keeps the
    // details.
    int check(const Bytes& bytes, ArchiveSeal* seal, int64_t end_shift = 0, int required = 0) {
        write_file(file_.path(), bytes);
        archive_reset_errors(&reader_, 1);
        FileHandle in = archive_open_read(&reader_, file_.path());
        EXPECT_NE(in, kFileInvalid);
        int state = archive_check_seal(&reader_, file_size(in) + end_shift, required, seal);
        archive_close(&reader_);
        return state;
    }
    // The one file that write fills and check rewrites with the bytes under test.
    TempFile file_{"sealed"};
};

TEST_F(ArchiveSealed, SealIsTheLastRecordAndCoversEverythingBeforeTheDirectory) {
    archive_reset_errors(&writer_, 1);
    Bytes program = pe_image(70000, 0x10B);
    FileHandle out = archive_open_write(&writer_, file_.path());
    ASSERT_NE(out, kFileInvalid);
    ASSERT_TRUE(
        archive_add_memory(&writer_, program.data(), uint32_t(program.size()), "PROGRAM", 0));
    ASSERT_TRUE(archive_add_seal(&writer_));
    archive_close(&writer_);
    Bytes sealed = read_file(file_.path());
    // The file holds the program's data and two directory records, one for the program and one for
    // the seal; the seal is inline and adds no data bytes.
    ASSERT_EQ(sealed.size(), program.size() + 2 * ARCHIVE_RECORD_SIZE);

    ArchiveSeal seal;
    EXPECT_EQ(check(sealed, &seal), ARCHIVE_SEAL_SOUND);
    // The seal covers the data before the directory, here the program alone, and the check reports
    // where that data ends.
    EXPECT_EQ(seal.length, program.size());
    EXPECT_EQ(seal.data_end, int64_t(program.size()));
    EXPECT_EQ(seal.crc, seal.computed);
    archive_reset_errors(&reader_, 1);
    ASSERT_NE(archive_open_read(&reader_, file_.path()), kFileInvalid);
    // The seal is the second of the two entries, after the program.
    ASSERT_EQ(archive_entry_count(&reader_), 2);
    const ArchiveEntry* e = archive_entry_at(&reader_, 1);
    EXPECT_TRUE(entry_name_matches(e, ARCHIVE_SEAL_NAME));
    EXPECT_EQ(entry_kind(e), ARCHIVE_KIND_INLINE);
    uint8_t payload[ARCHIVE_INLINE_MAX];
    int length = 0;
    ASSERT_TRUE(archive_read_inline(&reader_, ARCHIVE_SEAL_NAME, payload, &length));
    ASSERT_EQ(length, ARCHIVE_SEAL_SIZE);
    Bytes zeroed = program;  // the stand-in program's checksum and certificate entry
    memset(&zeroed[0x80 + 24 + 64], 0, 4);
    memset(&zeroed[0x80 + 24 + 128], 0, 8);
    // The expected digest is the CRC-32 of the program with the checksum and certificate entry
    // zeroed, as the digest test above shows.
    uint32_t crc = archive_crc32(0, zeroed.data(), uint32_t(zeroed.size()));
    // The payload is the covered length and then the digest, each four bytes little-endian.
    EXPECT_EQ(Bytes(payload, payload + 8),
              (Bytes{0x70, 0x11, 0x01, 0x00, uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16),
                     uint8_t(crc >> 24)}));  // 70000 = 0x11170
}

TEST_F(ArchiveSealed, ChangedBytesAnotherEndAndMalformedSealsAreMismatches) {
    Bytes sealed = write(true);
    ArchiveSeal seal;
    ASSERT_EQ(check(sealed, &seal), ARCHIVE_SEAL_SOUND);
    // Four directory records follow the data: the program, the data entry, the note and the seal;
    // the two inline records add no data bytes.
    const size_t data_end = size_t(seal.data_end);
    EXPECT_EQ(data_end, sealed.size() - 4 * ARCHIVE_RECORD_SIZE);

    // The positions are the first byte, the PE signature, either side of offset 65536, the data
    // entry's first byte at 70000 and the last covered byte. Each flip makes the computed digest
    // differ from the stored one.
    for (size_t at :
         {size_t(0), size_t(0x80), size_t(65535), size_t(65536), size_t(70000), data_end - 1}) {
        Bytes changed = sealed;
        changed[at] ^= 0x10;
        EXPECT_EQ(check(changed, &seal), ARCHIVE_SEAL_MISMATCH) << at;
        EXPECT_NE(seal.computed, seal.crc) << at;
    }
    // The PE checksum and the certificate-table entry may change (signing).
    Bytes signed_like = sealed;
    put32(&signed_like[0x80 + 24 + 64], 0x12345678);
    put32(&signed_like[0x80 + 24 + 128], 0x4000);
    EXPECT_EQ(check(signed_like, &seal), ARCHIVE_SEAL_SOUND);

    // An archive that ends elsewhere than where it was sealed.
    EXPECT_EQ(check(sealed, &seal, -8), ARCHIVE_SEAL_MISMATCH);
    EXPECT_EQ(seal.data_end, int64_t(data_end) - 8);
    EXPECT_EQ(check(sealed, &seal, 8), ARCHIVE_SEAL_MISMATCH);

    // A record of the seal's name holds a sound seal only as 8 inline bytes;
    // the same payload in any other length is a mismatch.
    archive_reset_errors(&writer_, 1);
    // A 512-byte PE32 program and a hand-built payload: its length, then the digest that
    // archive_seal_digest gives for it, then zeros, so that lengths past 8 have bytes to take.
    Bytes program = pe_image(512, 0x10B);
    const uint32_t size = uint32_t(program.size());
    Bytes payload(16, 0);
    put32(&payload[0], size);
    put32(&payload[4], digest_of(program, size));
    for (int length : {8, 0, 7, 9, 16}) {
        // Each pass rewrites the archive from scratch, with the seal payload cut to the given
        // length.
        archive_open_write(&writer_, file_.path());
        ASSERT_TRUE(archive_add_memory(&writer_, program.data(), size, "PROGRAM", 0));
        ASSERT_TRUE(archive_add_inline(&writer_, ARCHIVE_SEAL_NAME, payload.data(), length));
        archive_close(&writer_);
        EXPECT_EQ(check(read_file(file_.path()), &seal),
                  length == ARCHIVE_SEAL_SIZE ? ARCHIVE_SEAL_SOUND : ARCHIVE_SEAL_MISMATCH)
            << length;
    }
    // The whole payload in the record, its length byte saying 7 or 9.
    for (int length : {8, 7, 9}) {
        // The fixture lets the seal record hold all eight payload bytes while its length field
        // says otherwise; the check goes by the length field.
        FixtureRecord program_record, seal_record;
        program_record.name = "PROGRAM";
        seal_record.name = ARCHIVE_SEAL_NAME;
        seal_record.kind = 0xFF;
        seal_record.inline_bytes = Bytes(payload.begin(), payload.begin() + 8);
        seal_record.inline_length = length;
        EXPECT_EQ(check(fixture_archive({}, {program_record, seal_record}, {program}), &seal),
                  length == ARCHIVE_SEAL_SIZE ? ARCHIVE_SEAL_SOUND : ARCHIVE_SEAL_MISMATCH)
            << length;
    }
}

// Without a seal the state is NONE, unless a seal is required, when it is MISSING.
TEST_F(ArchiveSealed, UnsealedArchivesAndUnreadableBytes) {
    ArchiveSeal seal;
    EXPECT_EQ(check(write(false), &seal), ARCHIVE_SEAL_NONE);
    // check closed the reader, so this call runs on a closed reader.
    EXPECT_EQ(archive_check_seal(&reader_, 0, 0, &seal), ARCHIVE_SEAL_NONE);  // nothing open
    // Required (the installer's configuration says it was sealed): an archive
    // without a seal fails; one with a sound seal passes.
    EXPECT_EQ(check(write(false), &seal, 0, 1), ARCHIVE_SEAL_MISSING);
    EXPECT_EQ(check(write(true), &seal, 0, 1), ARCHIVE_SEAL_SOUND);

    Bytes sealed = write(true);
    write_file(file_.path(), sealed);
    archive_reset_errors(&reader_, 1);
    // The reader is opened by hand so that a read fault can be armed between the open and the
    // check; a failing read gives UNREADABLE, not MISMATCH.
    FileHandle in = archive_open_read(&reader_, file_.path());
    ASSERT_NE(in, kFileInvalid);
    file_fault_clear();
    file_fault_inject(FILE_OP_READ, 2, FILE_FAULT_FAIL);  // the second chunk
    EXPECT_EQ(archive_check_seal(&reader_, file_size(in), 0, &seal), ARCHIVE_SEAL_UNREADABLE);
    file_fault_clear();
    // With the fault cleared, the same open reader checks sound again, so an unreadable result
    // does not stick.
    EXPECT_EQ(archive_check_seal(&reader_, file_size(in), 0, &seal), ARCHIVE_SEAL_SOUND);
    archive_close(&reader_);
}

// Sealing fails without an open output, with no record yet, and when the written data cannot be
// read back for the digest.
TEST_F(ArchiveSealed, SealingFailsCleanlyWithoutDataOrWhenTheReadBackFails) {
    EXPECT_EQ(archive_add_seal(&writer_), 0);  // no output open
    FileHandle out = archive_open_write(&writer_, file_.path());
    ASSERT_NE(out, kFileInvalid);
    EXPECT_EQ(archive_add_seal(&writer_), 0);  // no record yet: the count goes in the first
    Bytes program = pe_image(1000, 0x10B);
    ASSERT_TRUE(archive_add_memory(&writer_, program.data(), 1000, "PROGRAM", 0));
    file_fault_inject(FILE_OP_READ, 1, FILE_FAULT_FAIL);
    // The failed read-back sets the writer's error and adds no record.
    EXPECT_EQ(archive_add_seal(&writer_), 0);
    EXPECT_NE(archive_error(&writer_), 0u);
    file_fault_clear();
    // Only the program's record is counted.
    EXPECT_EQ(archive_output_count(&writer_), 1);
    archive_close(&writer_);
}

}  // namespace
