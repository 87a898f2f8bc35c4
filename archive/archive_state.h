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

    TransferWorkspace workspace;       // every transfer of the archive's runs on it
    const TransferProgress* progress;  // the caller's; nullptr: none
};

// The state, started on first use (handles invalid, hooks empty).
ArchiveState& archive_state();

// Sets the error word from an outcome; returns the outcome.
int archive_record(int ok);

// Runs job on the archive's workspace with the archive's progress.
int archive_run(TransferJob* job);
