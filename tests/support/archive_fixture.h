// Builds archive files byte by byte, independently of the archive writer, so
// that the reader is tested against the format itself.
#pragma once

#include <string>
#include <vector>

#include "support/test_files.h"

struct FixtureRecord {
    std::string name;
    uint8_t kind = 0;  // 0 stored, 1 compressed, 0xFF inline
    uint8_t key = 0;
    int32_t offset = 0;
    int32_t stored = 0;
    int32_t unpacked = 0;
    int32_t marker = -1;
    Bytes inline_bytes;      // inline records: the content
    int inline_length = -1;  // inline records: byte 0 when not the content's size
};

// One plain 40-byte record.
Bytes fixture_record(const FixtureRecord& r);

// The scrambled directory of records given in the order they were added:
// newest first in the file, the count in byte 0 of the first added.
Bytes fixture_directory(const std::vector<FixtureRecord>& added);

// A whole archive: prefix bytes, then each data record's content (XOR-ed
// with its key; offsets and sizes filled in), then the directory.
Bytes fixture_archive(const Bytes& prefix, std::vector<FixtureRecord> added,
                      const std::vector<Bytes>& contents);
