// What the archive's reading, writing and extraction files share: the one
// rule of the sticky error word and the one way a transfer runs. Nothing
// outside archive/ includes this.
#pragma once

#include "archive/archive.h"
#include "transfer/transfer.h"

// Sets the error word from an outcome; returns the outcome.
int archive_record(ArchiveError* error, int ok);

// Starts what readers and writers both hold: nothing open, no error kept,
// stickiness on, the caller's workspace and progress.
template <typename Object>
void archive_object_start(Object* object, TransferWorkspace* workspace,
                          const TransferProgress* progress) {
    *object = Object{};
    archive_reset_errors(&object->error, 1);
    object->file = kFileInvalid;
    object->workspace = workspace;
    object->progress = progress;
}

// Runs job on workspace with progress.
int archive_run(TransferJob* job, TransferWorkspace* workspace, const TransferProgress* progress);
