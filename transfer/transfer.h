// The transfer pipeline: one call moves an entry's bytes from a source to a
// destination under a TransferFlags word, through one of three engines (codec
// expand, codec compress, plain chunked copy), with XOR scrambling and the
// marker patcher watching the uncompressed side of the stream.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "format/format.h"
#include "os/file.h"

// TransferFlags bits.
enum : uint32_t {
    TRANSFER_KEY_MASK = 0xFF,      // XOR key byte
    TRANSFER_COMPRESS = 0x100,     // run codec_compress (see transfer_enable_compression)
    TRANSFER_EXPAND = 0x200,       // run codec_expand; wins over compress
    TRANSFER_SCAN = 0x1000,        // patch the marker; fail unless delivered
    TRANSFER_UNSCRAMBLE = 0x2000,  // plain copy: XOR before the filter only
    TRANSFER_MEMORY_DESTINATION = 0x1000000,
    TRANSFER_MEMORY_SOURCE = 0x2000000,
    TRANSFER_SCRAMBLED_VIEW = 0x8000000,  // plain copy: XOR before and after the filter
};
typedef uint32_t TransferFlags;

// What a scanning transfer writes over the first marker on the uncompressed
// side of its stream (see the marker patcher below): length bytes at payload,
// the caller's memory, read while the transfer runs; PATCH_* options.
struct TransferPatch {
    uint8_t* payload;
    int32_t length;
    uint32_t options;
};

// source: a FileHandle positioned at the first byte, or with the memory source
// bit a pointer to the bytes; destination likewise. *length: bytes to take on
// entry (an expansion into a file ignores it; one into memory stores at most
// that many), bytes delivered on return. 1 on success.
// With TRANSFER_SCAN, patch is armed for this transfer and dropped at its end,
// whatever happens; a scan without one changes nothing and fails, as any scan
// whose patch is not delivered does.
int transfer(void* source, void* destination, uint32_t* length, TransferFlags flags,
             const TransferPatch* patch = nullptr);

// The installer only expands. A compressing transfer fails until the program
// calls transfer_enable_compression (the packager and the tests do): the
// compressor is linked only into programs that call it.
void transfer_enable_compression();
typedef int (*TransferCompressor)(CodecState* state, const CodecIo* io, uint32_t length);
void transfer_set_compressor(TransferCompressor compressor);

// XORs count bytes with the low byte of key, in place.
void xor_bytes(uint8_t* buffer, uint32_t count, uint32_t key);

// Progress of every transfer, for a progress bar; both stay installed once
// set (nullptr: none). A codec run ticks every 1024 bytes passed and once per
// block, and reports each block's delivered count to written; a plain copy
// reports each chunk's count once it is written, and ticks once per chunk.
// The callbacks get context.
typedef void (*TransferTick)(void* context);
typedef void (*TransferWritten)(void* context, int32_t count);
void transfer_set_progress(TransferWritten written, TransferTick tick, void* context);

// ---- Marker patcher --------------------------------------------------------
// Watches the uncompressed side of a scanning transfer, finds the 8-byte
// marker (PATCH_MARKER_WORD_0 and _1, format/format.h) and writes a PatchBlock
// over it: PATCH_TAG, the signed payload length, the payload. transfer() arms
// it from its patch argument and drops it when it ends; programs never arm it
// themselves. The calls below are the patcher's own, for transfer() and for
// tests of the patcher alone.

enum : uint32_t {
    PATCH_SCRAMBLE = 0x2,  // encrypt the payload under the default key
};

// Arms length payload bytes at payload (the caller's memory, read while the
// next transfer runs). scramble non-zero adds PATCH_SCRAMBLE. A length of 0
// or less arms nothing.
void patch_arm(uint8_t* payload, int32_t length, int scramble, uint32_t options);

// The per-buffer filter of a scanning transfer (a CodecFilter): non-zero to be
// called again, 0 when done.
int marker_patcher(uint8_t* buffer, uint32_t count);

// The 8 bytes at p are the marker.
int patch_is_marker(const uint8_t* p);

// Drops an armed patch.
void patch_disarm();
// Starts the count of watched bytes at 0 (before adding new data).
void patch_reset_position();
// The watched stream's offset of the marker found, or the bytes seen when
// none was found.
int32_t patch_marker_position();

// Between the pipeline and the patcher, around one transfer.
void patch_begin_transfer(int scan);  // run state for a transfer (scan: its scan bit)
void patch_stop_scan();               // the filter said it is done: pass buffers through
int patch_delivered();                // 1 once the whole payload is written
