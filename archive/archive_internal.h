// What the archive's reading, writing and extraction files share: the one
// rule of the sticky error word and the one way a transfer runs. Nothing
// outside archive/ includes this.
#pragma once

#include "archive/archive.h"
#include "transfer/transfer.h"

// Sets the error word from an outcome; returns the outcome.
int archive_record(ArchiveError* error, int ok);

// Runs job on workspace with progress.
int archive_run(TransferJob* job, TransferWorkspace* workspace, const TransferProgress* progress);
