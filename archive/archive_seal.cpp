// The seal: CRC-32 over every byte in front of an installer's directory, kept
// as an inline entry. Its bytes are read through the file layer in large
// chunks; the two PE header fields that signing rewrites count as zeros, so a
// file signed after it was sealed keeps a sound seal.
//
// CRC-32 (IEEE 802.3, reflected 0xEDB88320) finds every change of one, two or
// three bits and every burst up to 32 bits long. It is computed eight bytes
// at a step from eight tables of 256 words made on first use: in memory only,
// they add no bytes to the program file.
#include <cstring>

#include "archive/archive.h"
#include "format/little_endian.h"
#include "format/pe_reader.h"

namespace {

enum : uint32_t {
    kChunk = 64 * 1024,
    kPolynomial = 0xEDB88320u,
};

struct SealState {
    bool tables_made;
    uint32_t tables[8][256];
    uint8_t chunk[kChunk];
};
SealState g_seal;

void make_tables() {
    uint32_t(*t)[256] = g_seal.tables;
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; bit++) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][i] = c;
    }
    for (int k = 1; k < 8; k++) {
        for (int i = 0; i < 256; i++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
    g_seal.tables_made = true;
}

// A field that signing rewrites: [at, at + size) of the file.
struct Field {
    uint32_t at, size;
};

// The PE checksum and the certificate-table entry (data directory 4), when
// head (the file's first bytes) holds a PE header whose optional header's
// magic says where they lie and the entry lies in head; else fields of size
// 0. Signing tools write both at those places whatever the header states
// beside them.
void signing_fields(const uint8_t* head, uint32_t length, Field out[2]) {
    out[0] = out[1] = Field{0, 0};
    PeHeaders pe;
    if (pe_read_headers(head, length, &pe) < PE_OPTIONAL_CUT) return;
    uint32_t entry = pe.directories_at + PE_DIRECTORY_CERTIFICATE * PE_DIRECTORY_SIZE;
    if (entry > length || length - entry < PE_DIRECTORY_SIZE) return;
    out[0] = Field{pe.checksum_at, 4};
    out[1] = Field{entry, PE_DIRECTORY_SIZE};
}

// Zeroes what of field lies in the chunk that starts at offset.
void blank(uint8_t* chunk, uint32_t offset, uint32_t count, const Field& field) {
    uint32_t from = field.at > offset ? field.at : offset;
    uint32_t to = field.at + field.size < offset + count ? field.at + field.size : offset + count;
    if (from < to) memset(chunk + (from - offset), 0, to - from);
}

}  // namespace

uint32_t archive_crc32(uint32_t crc, const uint8_t* bytes, uint32_t length) {
    if (!g_seal.tables_made) make_tables();
    const uint32_t(*t)[256] = g_seal.tables;
    crc = ~crc;
    for (; length >= 8; bytes += 8, length -= 8) {
        uint32_t low = crc ^ load_le32(bytes), high = load_le32(bytes + 4);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
              t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
              t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    for (; length > 0; bytes++, length--) crc = (crc >> 8) ^ t[0][(crc ^ *bytes) & 0xFF];
    return ~crc;
}

int archive_seal_digest(FileHandle file, uint32_t length, uint32_t* crc) {
    *crc = 0;
    if (!file_seek(file, 0)) return 0;
    Field fields[2] = {};
    uint32_t sum = 0;
    for (uint32_t offset = 0; offset < length;) {
        uint32_t count = length - offset < kChunk ? length - offset : kChunk;
        // A short read that is no error goes on from where it stopped; only
        // the end of the file before length is a failure.
        for (uint32_t filled = 0; filled < count;) {
            uint32_t got = 0;
            if (!file_read(file, g_seal.chunk + filled, count - filled, &got) || got == 0) return 0;
            filled += got;
        }
        if (offset == 0) signing_fields(g_seal.chunk, count, fields);
        for (const Field& field : fields) blank(g_seal.chunk, offset, count, field);
        sum = archive_crc32(sum, g_seal.chunk, count);
        offset += count;
    }
    *crc = sum;
    return 1;
}

int archive_check_seal(const ArchiveReader* r, int64_t archive_end, int required,
                       ArchiveSeal* report) {
    ArchiveSeal seal = {};
    seal.state = required ? ARCHIVE_SEAL_MISSING : ARCHIVE_SEAL_NONE;
    seal.data_end = archive_end - int64_t(r->entry_count) * ARCHIVE_RECORD_SIZE;
    const ArchiveEntry* e =
        r->file == kFileInvalid ? nullptr : archive_find(r, ARCHIVE_SEAL_NAME, ARCHIVE_FIND_ANY);
    if (e) {
        seal.state = ARCHIVE_SEAL_MISMATCH;  // until the bytes say otherwise
        if (entry_kind(e) == ARCHIVE_KIND_INLINE && entry_count_byte(e) == ARCHIVE_SEAL_SIZE) {
            seal.length = load_le32(e->bytes + RECORD_INLINE);
            seal.crc = load_le32(e->bytes + RECORD_INLINE + 4);
            if (seal.data_end >= 0 && int64_t(seal.length) == seal.data_end) {
                if (!archive_seal_digest(r->file, seal.length, &seal.computed))
                    seal.state = ARCHIVE_SEAL_UNREADABLE;
                else if (seal.computed == seal.crc)
                    seal.state = ARCHIVE_SEAL_SOUND;
            }
        }
    }
    if (report) *report = seal;
    return seal.state;
}
