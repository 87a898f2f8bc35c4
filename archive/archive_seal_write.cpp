// Sealing an output archive: the checksum of everything written so far,
// read back through the output's own handle, becomes its last record. Apart
// from the seal's file so that the installer, which only checks seals, never
// carries it.
#include "archive/archive_state.h"

int archive_add_seal() {
    ArchiveState& s = archive_state();
    if (s.error || s.output == kFileInvalid || s.record_count == 0) return 0;
    uint32_t crc = 0;
    int ok = archive_seal_digest(s.output, s.data_position, &crc) &&
             file_seek(s.output, s.data_position);  // the directory goes after the data
    if (ok) {
        uint8_t payload[ARCHIVE_SEAL_SIZE];
        store_le32(payload, s.data_position);  // the length it covers, then its CRC-32
        store_le32(payload + 4, crc);
        ok = archive_add_inline(ARCHIVE_SEAL_NAME, payload, ARCHIVE_SEAL_SIZE);
    }
    return archive_record(ok);
}
