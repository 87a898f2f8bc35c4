// Where the archive ends: before a certificate table that a signing tool
// appended, else at the end of the file; files crafted byte by byte.
#include <gtest/gtest.h>

#include <functional>

#include "archive/archive.h"
#include "support/archive_fixture.h"
#include "support/archive_test.h"
#include "support/pe_fixture.h"

namespace {

// Writes v little-endian over the four bytes at `at` without growing the buffer. For example, 4096
// becomes 00 10 00 00.
void put32(Bytes* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) (*b)[at + size_t(i)] = uint8_t(v >> (8 * i));
}

class ArchiveEndTest : public ArchiveTest {
  protected:
    // The answer for bytes, and how many reads it took.
    ArchiveEnd find(const Bytes& bytes, int* ok, uint32_t* reads) {
        write_file(file_.path(), bytes);
        FileHandle in = file_open_read(file_.path());
        EXPECT_NE(in, kFileInvalid);
        ArchiveEnd end;
        file_fault_clear();
        *ok = archive_find_end(in, &end);
        *reads = file_op_count(FILE_OP_READ);
        file_close(in);
        return end;
    }
    TempFile file_{"archive_end"};
};

// A PE image followed by an archive of two entries, 8-aligned in length as
// scrpack writes installers.
Bytes installer(bool pe32_plus) {
    FixtureRecord a, b;
    a.name = "A";
    b.name = "B";
    // Entry A holds 300 bytes and entry B 36 bytes after the program image, and B's 36 is checked
    // when the archive opens.
    Bytes file = fixture_archive(fixture_pe_image(pe32_plus), {a, b},
                                 {pattern_bytes(300, 1), pattern_bytes(36, 2)});
    EXPECT_EQ(file.size() % 8, 0u);
    return file;
}

struct Case {
    const char* what;
    std::function<void(Bytes* file, bool plus)> make;
    int signature;
    bool ends_at_table;  // else at the end of the file
    uint32_t reads;      // 2: the table's first bytes were read too
    bool opens = false;  // the directory is found where the archive was said to end
};

TEST_F(ArchiveEndTest, CertificateTableEntries) {
    // Every case runs on a fresh installer. A case that sets an offset of 0xFFFFFFF8 with a size
    // of 0x10 wraps past 32 bits to 8, and it must still be judged outside the file rather than
    // taken as wrapped.
    const Case cases[] = {
        {"unsigned", [](Bytes*, bool) {}, ARCHIVE_UNSIGNED, false, 1, true},
        {"signed", [](Bytes* f, bool p) { fixture_sign(f, p, 1200); }, ARCHIVE_SIGNED, true, 2,
         true},
        {"signed, the entry counts no padding",
         [](Bytes* f, bool p) {
             uint32_t at = fixture_sign(f, p, 13);  // 21 bytes, padded to 24
             // The entry states 21 bytes, leaving out the 3 bytes of padding, and it is still
             // accepted.
             fixture_set_certificate_entry(f, p, at, 21);
         },
         ARCHIVE_SIGNED, true, 2, true},
        {"signed, the padding left off",
         [](Bytes* f, bool p) {
             uint32_t at = fixture_sign(f, p, 13);
             fixture_set_certificate_entry(f, p, at, 21);
             // Cutting the file at at + 21 leaves the table's end off the 8-byte boundary.
             f->resize(at + 21);
         },
         ARCHIVE_SIGNED, true, 2, true},
        {"the entry points past the end",
         [](Bytes* f, bool p) { fixture_set_certificate_entry(f, p, uint32_t(f->size()) + 8, 64); },
         ARCHIVE_TABLE_OUTSIDE, false, 1},
        {"the entry's numbers overflow",
         [](Bytes* f, bool p) { fixture_set_certificate_entry(f, p, 0xFFFFFFF8u, 0x10); },
         ARCHIVE_TABLE_OUTSIDE, false, 1},
        {"cut inside the table",
         [](Bytes* f, bool p) {
             fixture_sign(f, p, 1200);
             // The entry still names the full table, which now runs 100 bytes past the file's end.
             f->resize(f->size() - 100);
         },
         ARCHIVE_TABLE_OUTSIDE, false, 1},
        {"bytes after the table",
         [](Bytes* f, bool p) {
             fixture_sign(f, p, 1200);
             // Eight zero bytes follow the table, so the table is no longer the file's last part.
             f->resize(f->size() + 8, 0);
         },
         ARCHIVE_TABLE_NOT_LAST, false, 1},
        {"one byte after the padding",
         [](Bytes* f, bool p) {
             fixture_sign(f, p, 13);
             // With 8 + 13 = 21 bytes padded to 24, one extra byte after the padding is already
             // enough to make the table not last.
             f->push_back(0);
         },
         ARCHIVE_TABLE_NOT_LAST, false, 1},
        {"a whole archive appended after the table",
         [](Bytes* f, bool p) {
             fixture_sign(f, p, 1200);
             FixtureRecord c;
             // A second directory after the table still counts as bytes after the table.
             c.name = "C";
             *f = fixture_archive(*f, {c}, {pattern_bytes(64, 3)});
         },
         ARCHIVE_TABLE_NOT_LAST, false, 1},
        {"over the program image",
         [](Bytes* f, bool p) {
             fixture_sign(f, p, 1200);
             // Starting at 512, the table would cover part of the 1024-byte program image.
             fixture_set_certificate_entry(f, p, 512, uint32_t(f->size()) - 512);
         },
         ARCHIVE_TABLE_MALFORMED, false, 1},
        {"no room for a directory after the image",
         [](Bytes* f, bool p) {
             // Thirty-two bytes between the image and the table cannot hold one directory record.
             // The next case's 40 bytes can.
             f->resize(1024 + 32);  // the image, then less than one record
             Bytes table = fixture_certificate_table(64);
             f->insert(f->end(), table.begin(), table.end());
             fixture_set_certificate_entry(f, p, 1024 + 32, uint32_t(table.size()));
         },
         ARCHIVE_TABLE_MALFORMED, false, 1},
        {"room for one record after the image",
         [](Bytes* f, bool p) {
             f->resize(1024 + 40);
             Bytes table = fixture_certificate_table(64);
             f->insert(f->end(), table.begin(), table.end());
             fixture_set_certificate_entry(f, p, 1024 + 40, uint32_t(table.size()));
         },
         ARCHIVE_SIGNED, true, 2},
        {"inside the archive's data",
         [](Bytes* f, bool p) {
             fixture_sign(f, p, 1200);
             // Here the certificate's first bytes are read before the table is judged to start
             // inside the archive's data.
             fixture_set_certificate_entry(f, p, 1024 + 64, uint32_t(f->size()) - 1024 - 64);
         },
         ARCHIVE_TABLE_MALFORMED, false, 2},
        {"unaligned start",
         [](Bytes* f, bool p) {
             uint32_t at = fixture_sign(f, p, 1200);
             // Moving the start by 4 breaks the 8-byte alignment of the table.
             fixture_set_certificate_entry(f, p, at + 4, uint32_t(f->size()) - at - 4);
         },
         ARCHIVE_TABLE_MALFORMED, false, 1},
        {"smaller than a certificate's header",
         [](Bytes* f, bool p) {
             f->resize(f->size() + 4, 0);
             // A 4-byte table is smaller than the 8-byte header of length, revision and type.
             fixture_set_certificate_entry(f, p, uint32_t(f->size()) - 4, 4);
         },
         ARCHIVE_TABLE_MALFORMED, false, 1},
        {"a certificate longer than the table",
         [](Bytes* f, bool p) {
             uint32_t at = fixture_sign(f, p, 64);
             // The first dword is the certificate's own length, and 4096 runs past the 64-byte
             // table.
             put32(f, at, 4096);
         },
         ARCHIVE_TABLE_MALFORMED, false, 2},
        {"not a revision 2 PKCS#7 certificate",
         [](Bytes* f, bool p) {
             // at + 4 is the revision field.
             uint32_t at = fixture_sign(f, p, 64);
             (*f)[at + 4] = 0x01;
         },
         ARCHIVE_TABLE_MALFORMED, false, 2},
        {"a certificate shorter than its own header",
         [](Bytes* f, bool p) {
             uint32_t at = fixture_sign(f, p, 64);
             // A length of 7 is smaller than the 8-byte header.
             put32(f, at, 7);
         },
         ARCHIVE_TABLE_MALFORMED, false, 2},
        {"a revision 2 certificate of another type",
         [](Bytes* f, bool p) {
             uint32_t at = fixture_sign(f, p, 64);
             (*f)[at + 6] = 0x01;  // X.509 alone
         },
         ARCHIVE_TABLE_MALFORMED, false, 2},
        // An entry is empty only when both of its numbers are 0.
        {"a size without an offset",
         [](Bytes* f, bool p) {
             fixture_sign(f, p, 64);
             fixture_set_certificate_entry(f, p, 0, 80);
         },
         ARCHIVE_TABLE_MALFORMED, false, 1},
        {"an offset without a size",
         [](Bytes* f, bool p) {
             uint32_t at = fixture_sign(f, p, 64);
             fixture_set_certificate_entry(f, p, at, 0);
         },
         ARCHIVE_TABLE_MALFORMED, false, 1},
        {"a section table beyond the headers read",
         [](Bytes* f, bool p) {
             // The section count sits 6 bytes into the PE header at 0x80.
             fixture_sign(f, p, 64);
             (*f)[0x80 + 6] = 0xFF;  // 0xFF01 sections
             (*f)[0x80 + 7] = 0xFF;
         },
         ARCHIVE_TABLE_MALFORMED, false, 1},
        {"a section said to lie after the table",
         [](Bytes* f, bool p) {
             fixture_sign(f, p, 64);
             // Section headers start after the 4-byte signature, the 20-byte file header and the
             // optional header of 224 (PE32) or 240 (PE32+) bytes. At +20 is the first section's
             // raw-data pointer.
             put32(f, 0x80 + 24 + (p ? 240 : 224) + 20, 0x7FFFFFF0);
         },
         ARCHIVE_TABLE_MALFORMED, false, 1},
        {"a section without raw data, its pointer past the table",
         [](Bytes* f, bool p) {
             fixture_sign(f, p, 64);
             // Section headers are 40 bytes long, so this is the second one. The count becomes 2,
             // and its raw size of 0 makes its pointer count for nothing.
             const size_t second = 0x80 + 24 + (p ? 240 : 224) + 40;
             (*f)[0x80 + 6] = 2;
             put32(f, second + 20, 0x7FFFFFF0);  // its raw size: 0
         },
         ARCHIVE_SIGNED, true, 2, true},
        {"no PE signature",
         [](Bytes* f, bool p) {
             // Without the PE signature, the program image is not treated as one and its
             // certificate table is not looked for.
             fixture_sign(f, p, 64);
             (*f)[0x80] = 'N';
         },
         ARCHIVE_UNSIGNED, false, 1},
        {"the PE header offset beyond the file",
         [](Bytes* f, bool p) {
             fixture_sign(f, p, 64);
             // 0x3C holds the PE header's offset, and here it points past the file.
             put32(f, 0x3C, 0xFFFFFFF0);
         },
         ARCHIVE_UNSIGNED, false, 1},
        {"fewer than five data directories",
         [](Bytes* f, bool p) {
             fixture_sign(f, p, 64);
             // The count of data directories lies 92 (PE32) or 108 (PE32+) bytes into the optional
             // header, and four leaves out the fifth, where the certificate table's entry would
             // be.
             put32(f, 0x80 + 24 + (p ? 108 : 92), 4);
         },
         ARCHIVE_UNSIGNED, false, 1},
    };
    for (bool plus : {false, true}) {
        for (const Case& c : cases) {
            Bytes file = installer(plus);
            c.make(&file, plus);
            int ok = 0;
            uint32_t reads = 0;
            ArchiveEnd end = find(file, &ok, &reads);
            std::string label = std::string(c.what) + (plus ? " (PE32+)" : " (PE32)");
            EXPECT_EQ(ok, 1) << label;
            EXPECT_EQ(end.signature, c.signature) << label;
            EXPECT_EQ(end.file_size, int64_t(file.size())) << label;
            // A signed file's archive ends at the table, and any other file's archive ends at the
            // end of the file.
            EXPECT_EQ(end.end, c.ends_at_table ? int64_t(end.table_offset) : int64_t(file.size()))
                << label;
            EXPECT_EQ(reads, c.reads) << label;

            // The archive opens exactly when its directory ends where it was
            // said to end and no byte lies outside a signature; else it reads
            // as damaged.
            archive_reset_errors(&reader_, 1);
            // archive_open_read runs the same end check and then needs the directory exactly at
            // the end it found.
            FileHandle in = archive_open_read(&reader_, file_.path());
            EXPECT_EQ(in != kFileInvalid, c.opens) << label;
            EXPECT_EQ(archive_input_end(&reader_)->signature, c.signature) << label;
            if (c.opens) {
                EXPECT_EQ(archive_entry_count(&reader_), 2) << label;
                EXPECT_EQ(archive_stored_size(&reader_, "B"), 36) << label;
            } else {
                EXPECT_EQ(archive_open_stage(&reader_), ARCHIVE_STAGE_READ) << label;  // "damaged"
            }
            archive_close(&reader_);
        }
    }
}

TEST_F(ArchiveEndTest, ShortFilesAndOtherFormats) {
    // An empty file, a bare "MZ", 63 bytes that are too short for a DOS header's offset field,
    // unrelated bytes, and a PE image with no table all read successfully as unsigned, ending at
    // their size.
    for (const Bytes& bytes : {Bytes(), bytes_of("MZ"), Bytes(63, 'M'), pattern_bytes(9000, 4),
                               fixture_pe_image(false)}) {
        int ok = 0;
        uint32_t reads = 0;
        ArchiveEnd end = find(bytes, &ok, &reads);
        EXPECT_EQ(ok, 1) << bytes.size();
        EXPECT_EQ(end.signature, ARCHIVE_UNSIGNED) << bytes.size();
        EXPECT_EQ(end.end, int64_t(bytes.size()));
        EXPECT_EQ(end.table_offset, 0u);
    }
}

TEST_F(ArchiveEndTest, AFailingReadIsAFailure) {
    Bytes file = installer(true);
    fixture_sign(&file, true, 500);
    write_file(file_.path(), file);
    for (uint32_t nth : {1u, 2u}) {  // the headers, then the certificate's first bytes
        FileHandle in = file_open_read(file_.path());
        // Failing read 1 hits the headers, and failing read 2 hits the certificate's first bytes.
        // Either failure makes archive_find_end return 0.
        file_fault_inject(FILE_OP_READ, nth, FILE_FAULT_FAIL);
        ArchiveEnd end;
        EXPECT_EQ(archive_find_end(in, &end), 0) << nth;
        file_close(in);

        archive_reset_errors(&reader_, 1);
        // The fault is injected again because the open makes its own reads, and the failure shows
        // as a short read.
        file_fault_inject(FILE_OP_READ, nth, FILE_FAULT_FAIL);
        EXPECT_EQ(archive_open_read(&reader_, file_.path()), kFileInvalid) << nth;
        EXPECT_EQ(archive_open_stage(&reader_), ARCHIVE_STAGE_SHORT_READ) << nth;
        // Faults are cleared so the next iteration and later tests read normally.
        file_fault_clear();
    }
}

}  // namespace
