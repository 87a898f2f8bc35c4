// The compression codec: LZ77 over a 4096-byte window with adaptive Huffman
// coding, carried in a stream of checksummed blocks.
//
// Stream: block 0 (6-byte header + the 4-byte expanded length), then data
// blocks of a 6-byte header and up to 10234 code bytes; every data block but
// the last is exactly 10240 bytes. Header: magic 0x4352 ("RC"), checksum
// (26789 + the sum of the block's data bytes, mod 65536), whole length.
//
// One run at a time: the state is module-level. Run options are armed by the
// caller before a run and cleared by the run; the two progress callbacks stay
// installed once set.
#pragma once

#include <cstdint>

#include "os/file.h"

// Per-buffer filter: sees the uncompressed side of a run (source buffers when
// compressing, expanded buffers when expanding); may change bytes in place but
// never their number. Returns non-zero to be called again, 0 when done.
typedef int (*CodecFilter)(uint8_t* buffer, uint32_t count);
typedef void (*CodecTick)();
typedef void (*CodecWritten)(int32_t count);

enum {
    CODEC_BLOCK_SIZE = 10240,
    CODEC_HEADER_SIZE = 6,
    CODEC_BLOCK_MAGIC = 0x4352,
    CODEC_CHECKSUM_SEED = 26789,
};

// Reads length bytes from source (XOR-ed with the input key, through the input
// filter) and writes a whole stream to destination, or to the memory
// destination when one is armed. 1 on success. A source that yields fewer
// than length bytes fails the run (the stream would record more than it holds).
int codec_compress(FileHandle source, FileHandle destination, uint32_t length);

// Expands one stream from source's current position into destination or the
// memory destination. 1 when every block verified and the stated length came
// out. Data after the stream in the source is left alone.
int codec_expand(FileHandle source, FileHandle destination);

// Bytes delivered to the destination by the last run.
uint32_t codec_total_written();

// Run options, cleared at the end of every run.
// Output goes to memory at destination instead of a file; at most limit bytes
// are stored there, and what does not fit is not counted as written.
void codec_set_memory_destination(uint8_t* destination, uint32_t limit);
void codec_set_input_key(uint8_t key);
void codec_set_input_filter_on(int on);
void codec_set_output_filter_on(int on);
void codec_set_filter_callback(CodecFilter filter);

// Progress callbacks; they persist across runs. The tick comes every 1024
// bytes passed plus once per block read and once per block written; the
// written callback gets each block's delivered count.
void codec_set_tick_callback(CodecTick tick);
void codec_set_written_callback(CodecWritten written);

// 16-bit sum starting at 26789; a count of 0 yields 26789.
uint16_t codec_block_checksum(const uint8_t* data, int32_t count);

// One block's framing as an expanding run checks it, with got bytes read:
// the magic, a whole length from the header's size to got, the checksum of
// the data. *length receives the header's length in every case.
enum CodecBlockCheck { CODEC_BLOCK_SOUND, CODEC_BLOCK_BAD_HEADER, CODEC_BLOCK_BAD_CHECKSUM };
CodecBlockCheck codec_check_block(const uint8_t* block, uint32_t got, uint32_t* length);

// For the LZ coder only (codec_lz.h): the buffered byte stream of a run.
int16_t codec_read_byte();
void codec_write_byte(int value);
uint32_t codec_write_length();
uint32_t codec_read_length();
