// Closing the archives: the output's records go after the last entry's data,
// newest first and scrambled as one stream, so that the first record added
// (which carries the count) ends the file.
#include <cstring>

#include "archive/archive_state.h"
#include "cipher/cipher.h"

namespace {

void close_output(ArchiveState& s) {
    if (s.record_count > 0) {
        static ArchiveEntry block[ARCHIVE_MAX_RECORDS];
        for (int j = 0; j < s.record_count; j++)
            block[j] = s.output_directory[s.record_count - 1 - j];
        uint32_t length = uint32_t(s.record_count) * ARCHIVE_RECORD_SIZE;
        cipher_run_once(CIPHER_DIRECTORY_KEY, block[0].bytes, length, CIPHER_ENCRYPT);
        uint32_t written = 0;
        // An archive without its whole directory is unreadable: never let
        // that pass as a success.
        if (!file_write(s.output, block, length, &written) || written != length) {
            s.error = s.error_mask;
        }
    }
    file_close(s.output);
    s.output = kFileInvalid;
}

}  // namespace

void archive_close(FileHandle handle) {
    ArchiveState& s = archive_state();
    if (handle == kFileInvalid) return;
    if (handle == s.input) {
        file_close(s.input);
        s.input = kFileInvalid;
    } else if (handle == s.output) {
        close_output(s);
    }
}
