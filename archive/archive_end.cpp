// Where the archive ends. Signing a program appends a certificate table after
// its last byte and names it in the PE header's certificate-table entry (data
// directory 4, whose address is a file offset). The archive's directory then
// sits just before that table instead of at the end of the file.
//
// Every field comes from outside: each is checked against what was read and
// against the file's size before it is used, and any doubt leaves the end at
// the end of the file, where a missing directory reads as damage.
#include "archive/archive_state.h"

namespace {

enum {
    kHeadArea = 4096,  // DOS header, PE headers and section table must lie here
    kSectionHeaderSize = 40,
    kCertificateHeaderSize = 8,  // WIN_CERTIFICATE: length, revision, type
};

// Reads count bytes at offset; *got receives how many came.
int read_at(FileHandle file, uint32_t offset, uint8_t* buffer, uint32_t count, uint32_t* got) {
    *got = 0;
    return file_seek(file, offset) && file_read(file, buffer, count, got);
}

// The PE headers found in head[0..length): where the certificate-table entry
// and the section table lie, or 0 when the bytes are no PE header.
struct PeView {
    uint32_t entry;     // offset of the certificate-table entry (8 bytes)
    uint32_t sections;  // offset of the section table
    uint32_t section_count;
    uint32_t size_of_headers;
};

int view_pe(const uint8_t* head, uint32_t length, PeView* pe) {
    uint32_t optional = pe_optional_header(head, length);
    if (optional == 0) return 0;
    uint32_t nt = optional - 24;
    uint32_t optional_size = load_le16(head + nt + 20);
    uint32_t count_at, directories_at;
    if (optional_size > length - optional ||
        !pe_directories(load_le16(head + optional), &count_at, &directories_at)) {
        return 0;
    }
    uint32_t entry_end = directories_at + (PE_CERTIFICATE_DIRECTORY + 1) * 8;
    if (optional_size < entry_end) return 0;
    if (load_le32(head + optional + count_at) <= PE_CERTIFICATE_DIRECTORY) return 0;
    pe->entry = optional + directories_at + PE_CERTIFICATE_DIRECTORY * 8;
    pe->sections = optional + optional_size;
    pe->section_count = load_le16(head + nt + 6);
    pe->size_of_headers = load_le32(head + optional + 60);
    return 1;
}

// The end of the headers and of every section's bytes in the file, or 0 when
// the section table does not lie whole in what was read.
uint64_t image_end(const uint8_t* head, uint32_t length, const PeView& pe) {
    if (pe.sections > length ||
        uint64_t(pe.section_count) * kSectionHeaderSize > length - pe.sections) {
        return 0;
    }
    uint64_t end = pe.size_of_headers;
    for (uint32_t i = 0; i < pe.section_count; i++) {
        const uint8_t* section = head + pe.sections + i * kSectionHeaderSize;
        uint64_t raw_size = load_le32(section + 16), raw_at = load_le32(section + 20);
        if (raw_size && raw_at + raw_size > end) end = raw_at + raw_size;
    }
    return end;
}

}  // namespace

uint32_t pe_optional_header(const uint8_t* head, uint32_t length) {
    if (length < 64 || head[0] != 'M' || head[1] != 'Z') return 0;
    uint32_t nt = load_le32(head + 0x3C);
    if (nt > length || length - nt < 24 + 2) return 0;
    if (load_le32(head + nt) != 0x00004550) return 0;  // "PE\0\0"
    return nt + 24;
}

int pe_directories(uint32_t magic, uint32_t* count_at, uint32_t* directories_at) {
    if (magic == 0x10B) {  // PE32
        *count_at = 92;
        *directories_at = 96;
    } else if (magic == 0x20B) {  // PE32+
        *count_at = 108;
        *directories_at = 112;
    } else {
        return 0;
    }
    return 1;
}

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
    PeView pe;
    if (!view_pe(head, got, &pe)) return 1;
    const uint32_t offset = load_le32(head + pe.entry), size = load_le32(head + pe.entry + 4);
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
    uint64_t image = image_end(head, got, pe);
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
