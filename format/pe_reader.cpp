// Reads PE headers in their order, each field only once the span is known to
// hold it. e_lfanew is signed and a negative one is refused, so every offset
// below stays under 2^31 + 2^16 + 40 * 2^16: no sum overflows 32 bits.
#include "format/pe_reader.h"

#include <cstring>

#include "format/little_endian.h"

namespace {

// Offsets from the optional header's start; the data directories begin kDirectoryCountSize bytes
// after the count, at 96 in PE32 and 112 in PE32+.
enum {
    kCountAtPe32 = 92,  // NumberOfRvaAndSizes, just before the directories
    kCountAtPe32Plus = 108,
    kDirectoryCountSize = 4,
};

}  // namespace

PeStage pe_read_headers(const uint8_t* bytes, uint32_t length, PeHeaders* out) {
    // A zero sections_at is how pe_directories_inside and pe_section_at tell that the optional
    // header was not read whole.
    memset(out, 0, sizeof *out);
    if (length < PE_DOS_HEADER_SIZE || load_le16(bytes) != PE_DOS_MAGIC) return PE_NO_DOS_HEADER;
    uint32_t at = load_le32(bytes + PE_LFANEW_AT);
    // The length is at least 64 here, so length - 4 cannot wrap, and at <= length - 4 puts all
    // four signature bytes inside the span.
    if (int32_t(at) < 0 || at > length - 4 || load_le32(bytes + at) != PE_SIGNATURE)
        return PE_NO_SIGNATURE;
    out->signature_at = at;
    // Since at <= length - 4, this difference cannot wrap; the signature and file header need 24
    // bytes.
    if (length - at < 4 + PE_FILE_HEADER_SIZE) return PE_FILE_HEADER_CUT;
    const uint8_t* file_header = bytes + at + 4;
    out->machine = load_le16(file_header);
    out->section_count = load_le16(file_header + 2);
    out->optional_size = load_le16(file_header + 16);
    out->optional_at = at + 4 + PE_FILE_HEADER_SIZE;
    // The previous check gives optional_at <= length, so this subtraction cannot wrap either.
    if (length - out->optional_at < 2) return PE_NO_OPTIONAL_MAGIC;
    out->magic = load_le16(bytes + out->optional_at);
    uint32_t count_at;
    if (out->magic == PE_MAGIC_PE32) {
        count_at = kCountAtPe32;
    } else if (out->magic == PE_MAGIC_PE32_PLUS) {
        count_at = kCountAtPe32Plus;
    } else {
        return PE_UNKNOWN_MAGIC;
    }
    out->checksum_at = out->optional_at + PE_OPTIONAL_CHECKSUM;
    out->directories_at = out->optional_at + count_at + kDirectoryCountSize;
    // The stated size must fit in the span and reach past the directory count; for PE32 that means
    // at least 96 bytes.
    if (out->optional_size > length - out->optional_at ||
        out->optional_size < count_at + kDirectoryCountSize) {
        return PE_OPTIONAL_CUT;
    }
    out->directory_count = load_le32(bytes + out->optional_at + count_at);
    out->sections_at = out->optional_at + out->optional_size;
    // At most 65535 * 40 = 2621400 bytes, so no overflow, and sections_at <= length follows from
    // the optional_size check.
    if (out->section_count * PE_SECTION_HEADER_SIZE > length - out->sections_at)
        return PE_SECTIONS_CUT;
    return PE_SOUND;
}

uint32_t pe_directories_inside(const PeHeaders* h) {
    if (h->sections_at == 0) return 0;  // the optional header was not read whole
    // The size check in pe_read_headers keeps sections_at at or after directories_at; for example,
    // a PE32 optional_size of 224 leaves (224 - 96) / 8 = 16 directories of room.
    uint32_t room = (h->sections_at - h->directories_at) / PE_DIRECTORY_SIZE;
    return h->directory_count < room ? h->directory_count : room;
}

uint32_t pe_directory_at(const PeHeaders* h, uint32_t index) {
    if (index >= pe_directories_inside(h)) return 0;
    return h->directories_at + index * PE_DIRECTORY_SIZE;
}

// The span length given here may differ from the one the headers were read from, so sections_at is
// checked against it again.
uint32_t pe_section_at(const PeHeaders* h, uint32_t length, uint32_t index) {
    if (h->sections_at == 0 || index >= h->section_count || h->sections_at > length ||
        (index + 1) * PE_SECTION_HEADER_SIZE > length - h->sections_at) {
        return 0;
    }
    return h->sections_at + index * PE_SECTION_HEADER_SIZE;
}
