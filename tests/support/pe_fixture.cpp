/*
 * Builds PE images and certificate tables byte by byte, little-endian. fixture_pe_image places the
 * NT headers at 0x80, then one section header and 512 bytes of section data. fixture_sign pads a
 * file to 8 bytes and appends a table from fixture_certificate_table. It then writes the table's
 * offset and padded size into the entry that fixture_certificate_entry_at locates.
 */
#include "support/pe_fixture.h"

#include "format/little_endian.h"

namespace {

const uint32_t kNtAt = 0x80;

void put16(Bytes* b, size_t at, uint32_t v) { store_le16(b->data() + at, v); }
void put32(Bytes* b, size_t at, uint32_t v) { store_le32(b->data() + at, v); }

}  // namespace

uint32_t fixture_certificate_entry_at(bool pe32_plus) {
    // Skips the signature and file header (24 bytes), the optional header's fixed part (96 or 112)
    // and four 8-byte directories. That gives 280 for PE32 and 296 for PE32+.
    return kNtAt + 24 + (pe32_plus ? 112 : 96) + 4 * 8;
}

Bytes fixture_pe_image(bool pe32_plus) {
    Bytes image(1024, 0);
    image[0] = 'M';
    image[1] = 'Z';
    put32(&image, 0x3C, kNtAt);
    put32(&image, kNtAt, 0x00004550);
    put16(&image, kNtAt + 4, pe32_plus ? 0x8664 : 0x14C);
    put16(&image, kNtAt + 6, 1);  // one section
    const uint32_t optional_size = pe32_plus ? 240 : 224;
    put16(&image, kNtAt + 20, optional_size);
    const uint32_t optional = kNtAt + 24;
    put16(&image, optional, pe32_plus ? 0x20B : 0x10B);
    put32(&image, optional + 60, 512);  // SizeOfHeaders
    put32(&image, optional + (pe32_plus ? 108 : 92), 16);
    const uint32_t section = optional + optional_size;
    const char name[8] = {'.', 't', 'e', 'x', 't'};
    for (int i = 0; i < 8; i++) image[section + uint32_t(i)] = uint8_t(name[i]);
    put32(&image, section + 16, 512);  // SizeOfRawData
    put32(&image, section + 20, 512);  // PointerToRawData
    for (size_t i = 512; i < 1024; i++) image[i] = uint8_t(0xC3 ^ i);
    return image;
}

void fixture_set_certificate_entry(Bytes* file, bool pe32_plus, uint32_t offset, uint32_t size) {
    uint32_t at = fixture_certificate_entry_at(pe32_plus);
    put32(file, at, offset);
    put32(file, at + 4, size);
}

Bytes fixture_certificate_table(uint32_t body_size) {
    uint32_t length = 8 + body_size;
    // The table is rounded up to 8 bytes, but the length field keeps the unpadded count. Body 13
    // gives length 21 and a 24-byte table whose last 3 bytes are zeroed below.
    Bytes table = pattern_bytes((length + 7) / 8 * 8, body_size);
    put32(&table, 0, length);
    put16(&table, 4, 0x0200);
    put16(&table, 6, 0x0002);
    for (size_t i = length; i < table.size(); i++) table[i] = 0;
    return table;
}

uint32_t fixture_sign(Bytes* file, bool pe32_plus, uint32_t body_size) {
    file->resize((file->size() + 7) / 8 * 8, 0);
    uint32_t offset = uint32_t(file->size());
    Bytes table = fixture_certificate_table(body_size);
    file->insert(file->end(), table.begin(), table.end());
    fixture_set_certificate_entry(file, pe32_plus, offset, uint32_t(table.size()));
    return offset;
}
