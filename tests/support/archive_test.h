// The base of the archive tests' fixtures: every test starts and ends with no
// archive open, no error kept and no file fault armed, whatever the
// test before it left behind. Header-only: it needs gtest, which the support
// library does not link.
#pragma once

#include <gtest/gtest.h>

#include "archive/archive.h"
#include "os/file.h"

class ArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_archive_state(); }
    void TearDown() override { reset_archive_state(); }

  private:
    static void reset_archive_state() {
        archive_close(archive_input_handle());
        archive_reset_errors(1);
        file_fault_clear();
    }
};
