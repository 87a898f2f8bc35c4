/*
 * Readers and writers share this error rule and transfer path: a failure stores the object's mask
 * in its error word, and a success clears it.
 */
#include "archive/archive_internal.h"

int archive_record(ArchiveError* error, int ok) {
    error->word = ok ? 0 : error->mask;
    return ok;
}

int archive_run(TransferJob* job, TransferWorkspace* workspace, const TransferProgress* progress) {
    job->progress = progress;
    return transfer_run(job, workspace);
}
