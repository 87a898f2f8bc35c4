// The transfer pipeline: one call moves an entry's bytes from a source to a
// destination under a TransferFlags word, through one of three engines (codec
// expand, codec compress, plain chunked copy), with XOR scrambling and the
// marker patcher watching the uncompressed side of the stream.
#pragma once

#include <cstdint>

// TransferFlags bits.
enum : uint32_t {
    TRANSFER_KEY_MASK = 0xFF,            // XOR key byte
    TRANSFER_COMPRESS = 0x100,           // run codec_compress
    TRANSFER_EXPAND = 0x200,             // run codec_expand; wins over compress
    TRANSFER_SCAN = 0x1000,              // patch the marker; fail unless delivered
    TRANSFER_UNSCRAMBLE = 0x2000,        // plain copy: XOR before the filter only
    TRANSFER_MEMORY_DESTINATION = 0x1000000,
    TRANSFER_MEMORY_SOURCE = 0x2000000,
    TRANSFER_SCRAMBLED_VIEW = 0x8000000, // plain copy: XOR before and after the filter
};
typedef uint32_t TransferFlags;

enum { TRANSFER_CHUNK = 16384 };

// source: a FileHandle positioned at the first byte, or with the memory source
// bit a pointer to the bytes; destination likewise. *length: bytes to take on
// entry (expand ignores it), bytes delivered on return. 1 on success.
int transfer(void* source, void* destination, uint32_t* length, TransferFlags flags);

// XORs count bytes with the low byte of key, in place.
void xor_bytes(uint8_t* buffer, uint32_t count, uint32_t key);

// The static 16384-byte chunk buffer; the movie extraction borrows it.
uint8_t* transfer_buffer();
