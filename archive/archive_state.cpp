/*
 * One module-wide ArchiveState is reached through archive_state, which on first use marks the
 * three file handles invalid instead of leaving them zero. Its error word follows one rule: a
 * failure stores the mask and a success clears it, so with errors disabled (mask 0) nothing is
 * kept. Transfers run on its workspace with its progress.
 */
#include "archive/archive_state.h"

namespace {
ArchiveState g_archive;
}

ArchiveState& archive_state() {
    if (!g_archive.started) {
        g_archive.started = true;
        g_archive.input = kFileInvalid;
        g_archive.output = kFileInvalid;
        g_archive.shared_output = kFileInvalid;
    }
    return g_archive;
}

int archive_record(int ok) {
    ArchiveState& s = archive_state();
    s.error = ok ? 0 : s.error_mask;
    return ok;
}

void archive_reset_errors(int enable) {
    ArchiveState& s = archive_state();
    s.error = 0;
    s.error_mask = enable ? ARCHIVE_ERROR_MASK : 0;
}

uint32_t archive_error() { return archive_state().error; }
uint32_t archive_error_mask() { return archive_state().error_mask; }
void archive_clear_error() { archive_state().error = 0; }

int archive_run(TransferJob* job) {
    ArchiveState& s = archive_state();
    job->progress = s.progress;
    return transfer_run(job, &s.workspace);
}

void archive_set_progress(const TransferProgress* progress) { archive_state().progress = progress; }

TransferWorkspace* archive_workspace() { return &archive_state().workspace; }
