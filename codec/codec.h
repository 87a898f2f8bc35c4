// The compression codec: LZ77 over a 4096-byte window with adaptive Huffman
// coding, carried in a stream of checksummed blocks.
//
// The stream's blocks: format/format.h.
//
// One run at a time on a state. The state is opaque: its layout is the
// codec's own. A program places one where it likes (codec_state_place): the
// installer keeps one in static storage, the packager one per worker thread.
// Each run is given what it reads and writes (CodecIo) and forgets it at its
// end; the progress callbacks stay with the state once set.
#pragma once

#include <cstdint>

#include "format/format.h"
#include "os/file.h"

struct CodecState;

// Per-buffer filter: sees the uncompressed side of a run (source buffers when
// compressing, expanded buffers when expanding); may change bytes in place but
// never their number. Returns non-zero to be called again, 0 when done.
typedef int (*CodecFilter)(void* context, uint8_t* buffer, uint32_t count);
typedef void (*CodecTick)(void* context);
typedef void (*CodecWritten)(void* context, int32_t count);

enum {
    // Bounds codec_state_size() on every build, so that a program can keep a
    // state in static storage: a CodecStateSpace.
    CODEC_STATE_BYTES = 58440,
};

struct CodecStateSpace {
    alignas(8) uint8_t bytes[CODEC_STATE_BYTES];
};

// The bytes that one state takes.
uint32_t codec_state_size();

// Makes a fresh state in size bytes at memory, which must be 8-byte aligned;
// nullptr when they cannot hold one.
CodecState* codec_state_place(void* memory, uint32_t size);

// What one run reads and writes. Output goes to memory when it is set (at
// most memory_room bytes are stored there, and what does not fit is not
// counted as written), else to destination. input_key XORs the source bytes
// of a compressing run; filter (with filter_context) sees every buffer of
// the uncompressed side until it returns 0.
struct CodecIo {
    FileHandle source;
    FileHandle destination;
    uint8_t* memory;
    uint32_t memory_room;
    uint8_t input_key;
    CodecFilter filter;
    void* filter_context;
};

// Reads length bytes from the source and writes a whole stream. 1 on
// success. A source that yields fewer than length bytes fails the run (the
// stream would record more than it holds).
int codec_compress(CodecState* state, const CodecIo* io, uint32_t length);

// Expands one stream from the source's current position. 1 when every block
// verified and the stated length came out. Data after the stream in the
// source is left alone.
int codec_expand(CodecState* state, const CodecIo* io);

// Bytes delivered to the destination by the state's last run.
uint32_t codec_total_written(const CodecState* state);

// Progress callbacks of every later run on the state (nullptr: none). The
// tick comes every 1024 bytes passed plus once per block read and once per
// block written; written gets each block's delivered count.
void codec_set_progress(CodecState* state, CodecTick tick, CodecWritten written, void* context);

// 16-bit sum starting at 26789; a count of 0 yields 26789.
uint16_t codec_block_checksum(const uint8_t* data, int32_t count);

// One block's framing as an expanding run checks it, with got bytes read:
// the magic, a whole length from the header's size to got, the checksum of
// the data. *length receives the header's length in every case.
enum CodecBlockCheck { CODEC_BLOCK_SOUND, CODEC_BLOCK_BAD_HEADER, CODEC_BLOCK_BAD_CHECKSUM };
CodecBlockCheck codec_check_block(const uint8_t* block, uint32_t got, uint32_t* length);
// The same check of the header alone (CODEC_HEADER_SIZE bytes at block), for
// a block that may take got bytes: CODEC_BLOCK_SOUND or CODEC_BLOCK_BAD_HEADER.
CodecBlockCheck codec_check_block_header(const uint8_t* block, uint32_t got, uint32_t* length);
