// The archive module's one state, shared by its reading, writing and
// extraction files. Nothing outside archive/ includes this.
#pragma once

#include "archive/archive.h"
#include "transfer/transfer.h"

struct ArchiveState {
    bool started;
    uint32_t error;
    uint32_t error_mask;

    FileHandle input;
    ArchiveEntry input_directory[ARCHIVE_MAX_RECORDS];  // a directory of n fills the last n
    int entry_count;
    int open_stage;
    ArchiveEnd input_end;

    FileHandle output;
    ArchiveEntry output_directory[ARCHIVE_MAX_RECORDS];  // slot j: the j-th record added
    int record_count;
    uint32_t data_position;

    FileHandle shared_output;
    ArchiveBeginFileHook begin_file_hook;
    ArchiveEndFileHook end_file_hook;
    ArchiveConfirmHook confirm_overwrite_hook;

    TransferWorkspace workspace;  // every transfer of the archive's runs on it
    TransferProgress progress;
};

// The state, started on first use (handles invalid, hooks empty).
ArchiveState& archive_state();

// ---- PE headers (archive_end.cpp), for the end and the seal -----------------
enum {
    PE_CHECKSUM = 64,              // offset in the optional header, 4 bytes
    PE_CERTIFICATE_DIRECTORY = 4,  // the data directory that names the certificate table
};
// The offset of the optional header of the PE headers in head[0..length),
// with at least its 2-byte magic inside; 0 when the bytes are no PE header.
uint32_t pe_optional_header(const uint8_t* head, uint32_t length);
// Where an optional header of magic 0x10B (PE32) or 0x20B (PE32+) holds the
// count of data directories and the directories (8 bytes each); 0 for any
// other magic.
int pe_directories(uint32_t magic, uint32_t* count_at, uint32_t* directories_at);

// Sets the error word from an outcome; returns the outcome.
int archive_record(int ok);

// Runs job on the archive's workspace with the archive's progress.
int archive_run(TransferJob* job);
