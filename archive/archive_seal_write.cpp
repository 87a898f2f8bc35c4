// Sealing an output archive: the checksum of everything written so far,
// read back through the output's own handle, becomes its last record. Apart
// from the seal's file so that the installer, which only checks seals, never
// carries it.
#include "archive/archive_internal.h"

int archive_add_seal(ArchiveWriter* w) {
    if (w->error.word || w->file == kFileInvalid || w->record_count == 0) return 0;
    uint32_t crc = 0;
    int ok = archive_seal_digest(w->file, w->data_position, &crc) &&
             file_seek(w->file, w->data_position);  // the directory goes after the data
    if (ok) {
        uint8_t payload[ARCHIVE_SEAL_SIZE];
        store_le32(payload, w->data_position);  // the length it covers, then its CRC-32
        store_le32(payload + 4, crc);
        ok = archive_add_inline(w, ARCHIVE_SEAL_NAME, payload, ARCHIVE_SEAL_SIZE);
    }
    return archive_record(&w->error, ok);
}
