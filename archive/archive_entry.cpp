// Reading the fields of a 40-byte directory record.
#include <cstring>

#include "archive/archive.h"

namespace {
int32_t read_le32(const uint8_t* p) { return int32_t(load_le32(p)); }
// Only A to Z move, by 32 to their lowercase form; every other byte, those above 127 included,
// compares unchanged.
uint8_t ascii_lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }
}  // namespace

int32_t entry_data_offset(const ArchiveEntry* e) { return read_le32(e->bytes + RECORD_OFFSET); }
int32_t entry_stored_size(const ArchiveEntry* e) { return read_le32(e->bytes + RECORD_STORED); }
int32_t entry_unpacked_size(const ArchiveEntry* e) { return read_le32(e->bytes + RECORD_UNPACKED); }
int32_t entry_marker_position(const ArchiveEntry* e) { return read_le32(e->bytes + RECORD_MARKER); }

// A record counts as well formed only when its length byte equals the record size and its magic
// field matches.
int entry_has_magic(const ArchiveEntry* e) {
    return e->bytes[RECORD_LENGTH] == ARCHIVE_RECORD_SIZE &&
           load_le32(e->bytes + RECORD_MAGIC) == ARCHIVE_MAGIC;
}

// out needs ARCHIVE_NAME_SIZE + 1 bytes, because a field filled to its end has no terminator of
// its own.
void entry_name(const ArchiveEntry* e, char out[ARCHIVE_NAME_SIZE + 1]) {
    memcpy(out, entry_name_field(e), ARCHIVE_NAME_SIZE);
    out[ARCHIVE_NAME_SIZE] = 0;
}

// Stops at name's terminator, so "ab" matches a field "AB" followed by a zero; a name as long as
// the field matches only if it ends exactly there.
int entry_name_matches(const ArchiveEntry* e, const char* name) {
    const uint8_t* field = entry_name_field(e);
    for (int i = 0; i < ARCHIVE_NAME_SIZE; i++) {
        uint8_t wanted = uint8_t(name[i]);
        if (ascii_lower(field[i]) != ascii_lower(wanted)) return 0;
        if (wanted == 0) return 1;
    }
    return name[ARCHIVE_NAME_SIZE] == 0;
}
