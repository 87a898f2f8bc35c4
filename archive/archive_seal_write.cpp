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
        for (int i = 0; i < 4; i++) {
            payload[i] = uint8_t(s.data_position >> (8 * i));
            payload[4 + i] = uint8_t(crc >> (8 * i));
        }
        ok = archive_add_inline(ARCHIVE_SEAL_NAME, payload, ARCHIVE_SEAL_SIZE);
    }
    return archive_record(ok);
}
