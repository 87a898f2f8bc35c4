/*
 * One heap workspace, allowed to compress, serves both the reader and the writer. The destructor
 * drops the reader's shared output before closing both.
 */
#include "support/test_archives.h"

TestArchives::TestArchives(const TransferProgress* progress) : workspace(new TransferWorkspace()) {
    transfer_allow_compression(workspace.get());
    archive_reader_init(&reader, workspace.get(), progress);
    archive_writer_init(&writer, workspace.get(), progress);
}

TestArchives::~TestArchives() {
    archive_set_shared_output(&reader, nullptr);
    archive_close(&reader);
    archive_close(&writer);
}
