// Where the archive ends. Signing a program appends a certificate table after
// its last byte and names it in the PE header's certificate-table entry (data
// directory 4, whose address is a file offset). The archive's directory then
// sits just before that table instead of at the end of the file.
//
// Every field comes from outside: each is checked against what was read and
// against the file's size before it is used, and any doubt leaves the end at
// the end of the file, where a missing directory reads as damage.
#include "archive/archive.h"
#include "format/little_endian.h"
#include "format/pe_reader.h"

namespace {

enum {
    kHeadArea = 4096,            // DOS header, PE headers and section table must lie here
    kCertificateHeaderSize = 8,  // WIN_CERTIFICATE: length, revision, type
};

// Reads count bytes at offset; *got receives how many came.
int read_at(FileHandle file, uint32_t offset, uint8_t* buffer, uint32_t count, uint32_t* got) {
    *got = 0;
    return file_seek(file, offset) && file_read(file, buffer, count, got);
}

// The end of the headers and of every section's bytes in the file, or 0 when
// the section table does not lie whole in what was read.
uint64_t image_end(const uint8_t* head, const PeHeaders& pe, PeStage stage) {
    if (stage != PE_SOUND) return 0;
    uint64_t end = load_le32(head + pe.optional_at + PE_OPTIONAL_SIZE_OF_HEADERS);
    const uint8_t* section = head + pe.sections_at;  // whole in head: PE_SOUND
    for (uint32_t i = 0; i < pe.section_count; i++, section += PE_SECTION_HEADER_SIZE) {
        uint64_t raw_size = load_le32(section + PE_SECTION_RAW_SIZE);
        uint64_t raw_end = load_le32(section + PE_SECTION_RAW_OFFSET) + raw_size;
        if (raw_size && raw_end > end) end = raw_end;
    }
    return end;
}

}  // namespace

int archive_find_end(FileHandle file, ArchiveEnd* out) {
    out->file_size = file_size(file);
    out->end = out->file_size;
    out->table_offset = 0;
    out->table_size = 0;
    out->signature = ARCHIVE_UNSIGNED;
    if (out->file_size < 0) return 0;

    uint8_t head[kHeadArea];
    uint32_t wanted = out->file_size < kHeadArea ? uint32_t(out->file_size) : uint32_t(kHeadArea);
    uint32_t got = 0;
    if (!read_at(file, 0, head, wanted, &got)) return 0;
    PeHeaders pe;
    PeStage stage = pe_read_headers(head, got, &pe);
    uint32_t entry = pe_directory_at(&pe, PE_DIRECTORY_CERTIFICATE);
    if (entry == 0) return 1;
    const uint32_t offset = load_le32(head + entry), size = load_le32(head + entry + 4);
    if (offset == 0 && size == 0) return 1;
    out->table_offset = offset;
    out->table_size = size;

    const uint64_t file_end = uint64_t(out->file_size);
    const uint64_t table_end = uint64_t(offset) + size;
    if (table_end > file_end) {
        out->signature = ARCHIVE_TABLE_OUTSIDE;
        return 1;
    }
    // A table that starts unaligned or cannot hold one certificate's header
    // was not written by a signing tool.
    if (offset % 8 != 0 || size < kCertificateHeaderSize) {
        out->signature = ARCHIVE_TABLE_MALFORMED;
        return 1;
    }
    // The table follows the program image and leaves room for a directory.
    uint64_t image = image_end(head, pe, stage);
    if (image == 0 || uint64_t(offset) < image + ARCHIVE_RECORD_SIZE) {
        out->signature = ARCHIVE_TABLE_MALFORMED;
        return 1;
    }
    // Signing tools pad the table to a multiple of 8 bytes; some count the
    // padding in the entry, some do not. Anything further is not theirs.
    if (file_end > (table_end + 7) / 8 * 8) {
        out->signature = ARCHIVE_TABLE_NOT_LAST;
        return 1;
    }
    uint8_t certificate[kCertificateHeaderSize];
    if (!read_at(file, offset, certificate, sizeof certificate, &got)) return 0;
    uint32_t length = load_le32(certificate);
    if (got != sizeof certificate || length < kCertificateHeaderSize || length > size ||
        load_le16(certificate + 4) != 0x0200 || load_le16(certificate + 6) != 0x0002) {
        out->signature = ARCHIVE_TABLE_MALFORMED;  // revision 2, PKCS#7 signed data
        return 1;
    }
    out->end = offset;
    out->signature = ARCHIVE_SIGNED;
    return 1;
}
