// Whole codec runs on one shared state, for the tests, the fuzz targets and
// the benchmarks: between files, or into memory of the given room; and a
// scanning transfer between files.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "support/test_files.h"
#include "transfer/transfer.h"

// The state that the runs below use (placed once, in static storage).
CodecState* shared_codec();

int compress_file(FileHandle source, FileHandle destination, uint32_t length);
int expand_file(FileHandle source, FileHandle destination);
int compress_to_memory(FileHandle source, uint8_t* memory, uint32_t room, uint32_t length);
int expand_to_memory(FileHandle source, uint8_t* memory, uint32_t room);

// Bytes that the last run on the shared state delivered.
uint32_t shared_codec_written();

// A scanning file-to-file job over the whole of source with patch, as an
// archive addition runs it: its result, outcome and the bytes written.
struct ScanRun {
    int ok;
    TransferOutcome outcome;
    Bytes out;
};
ScanRun scan_copy(const Bytes& source, const TransferPatch* patch);
