// A reader and a writer on one workspace that compresses (as the packager's
// does), for tests that read or write an archive on the way to what they
// check. Both are set up at the start, their transfers reporting to progress
// (nullptr: none), and closed at the end.
#pragma once

#include <memory>

#include "archive/archive.h"
#include "transfer/transfer.h"

struct TestArchives {
    explicit TestArchives(const TransferProgress* progress = nullptr);
    ~TestArchives();
    TestArchives(const TestArchives&) = delete;
    TestArchives& operator=(const TestArchives&) = delete;

    std::unique_ptr<TransferWorkspace> workspace;  // large: on the heap
    ArchiveReader reader;
    ArchiveWriter writer;
};
