// Closing the archives: the output's records go after the last entry's data,
// newest first and scrambled as one stream, so that the first record added
// (which carries the count) ends the file.
#include "archive/archive_internal.h"
#include "cipher/cipher.h"

void archive_close(ArchiveReader* reader) {
    file_close(reader->file);
    reader->file = kFileInvalid;
}

void archive_close(ArchiveWriter* writer) {
    if (writer->file == kFileInvalid) return;
    if (writer->record_count > 0) {
        ArchiveEntry block[ARCHIVE_MAX_RECORDS];
        for (int j = 0; j < writer->record_count; j++)
            block[j] = writer->directory[writer->record_count - 1 - j];
        uint32_t length = uint32_t(writer->record_count) * ARCHIVE_RECORD_SIZE;
        cipher_run_once(CIPHER_DIRECTORY_KEY, block[0].bytes, length, CIPHER_ENCRYPT);
        uint32_t written = 0;
        // An archive without its whole directory is unreadable: never let
        // that pass as a success.
        if (!file_write(writer->file, block, length, &written) || written != length)
            archive_record(&writer->error, 0);
    }
    file_close(writer->file);
    writer->file = kFileInvalid;
}
