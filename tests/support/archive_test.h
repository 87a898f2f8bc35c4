// The base of the archive tests' fixtures: a reader and a writer on one
// workspace that compresses (as the packager's does), set up afresh for every
// test: no archive open, no error kept and no file fault armed, whatever the
// test before it left behind. Header-only: it needs gtest, which the support
// library does not link.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "archive/archive.h"
#include "os/file.h"
#include "transfer/transfer.h"

class ArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        file_fault_clear();
        transfer_allow_compression(workspace_.get());
        archive_reader_init(&reader_, workspace_.get(), nullptr);
        archive_writer_init(&writer_, workspace_.get(), nullptr);
    }
    void TearDown() override {
        file_fault_clear();
        archive_set_shared_output(&reader_, nullptr);
        archive_close(&reader_);
        archive_close(&writer_);
    }

    std::unique_ptr<TransferWorkspace> workspace_{new TransferWorkspace()};  // large: on the heap
    ArchiveReader reader_;
    ArchiveWriter writer_;
};
