// The transfer pipeline: a job moves an entry's bytes from its source to its
// sink through one of three engines (codec expand, codec compress, plain
// chunked copy), with an XOR key and the marker patcher watching the
// uncompressed side of the stream. A job carries everything it needs; the
// buffer and the codec state it runs on are the caller's workspace.
#pragma once

#include <cstdint>

#include "cipher/cipher.h"
#include "codec/codec.h"
#include "format/format.h"
#include "os/file.h"

// Where a job reads and where it writes: an open file (from its current
// position), or memory when memory is set.
struct TransferSource {
    FileHandle file;
    const uint8_t* memory;
};
struct TransferSink {
    FileHandle file;
    uint8_t* memory;
};
inline TransferSource transfer_from_file(FileHandle file) { return TransferSource{file, nullptr}; }
inline TransferSource transfer_from_memory(const uint8_t* memory) {
    return TransferSource{kFileInvalid, memory};
}
inline TransferSink transfer_to_file(FileHandle file) { return TransferSink{file, nullptr}; }
inline TransferSink transfer_to_memory(uint8_t* memory) {
    return TransferSink{kFileInvalid, memory};
}

enum TransferEngine : uint8_t {
    TRANSFER_COPY,      // plain copy in TRANSFER_CHUNK pieces
    TRANSFER_EXPAND,    // one codec stream from a file source
    TRANSFER_COMPRESS,  // a whole codec stream from a file source (see the workspace)
};

// How a plain copy applies its key; the bytes the patcher sees differ. The
// codec engines ignore it: compression XORs its source as it reads it, and
// expansion takes no key.
enum TransferKeyUse : uint8_t {
    TRANSFER_KEY_ON_WRITE,   // XOR after the patcher: it sees the source's bytes
    TRANSFER_KEY_ON_READ,    // XOR before the patcher: it and the sink see the XORed bytes
    TRANSFER_KEY_FOR_PATCH,  // XOR before and after the patcher: it sees the XORed bytes
                             // (plain bytes of a scrambled source), the sink the source's
};

// What a scanning job writes over the first marker on the uncompressed side
// of its stream (see the marker patcher below): length bytes at payload, the
// caller's memory, read while the job runs; PATCH_* options.
struct TransferPatch {
    const uint8_t* payload;
    int32_t length;
    uint32_t options;
};

// Progress of a job, for a progress bar (nullptr: none). A codec run ticks
// every 1024 bytes passed and once per block, and reports each block's
// delivered count to written; a plain copy reports each chunk's count once
// it is written, and ticks once per chunk. Both get context.
typedef CodecTick TransferTick;
typedef CodecWritten TransferWritten;
struct TransferProgress {
    TransferWritten written;
    TransferTick tick;
    void* context;
};

// What a job came to, filled by transfer_run.
struct TransferOutcome {
    uint32_t delivered;   // bytes written to the sink
    int32_t marker_at;    // the first marker's offset on the uncompressed side; -1: none seen
    int patch_delivered;  // a scanning job wrote its whole patch
};

struct TransferJob {
    TransferSource source;
    TransferSink sink;
    // Bytes to take from the source; an expansion ignores it, except that
    // into memory it stores at most that many.
    uint32_t length;
    TransferEngine engine;
    uint8_t key;  // 0: none
    TransferKeyUse key_use;
    // A scanning job: written over the first marker, and the job fails
    // unless all of it is delivered. nullptr: no scan.
    const TransferPatch* patch;
    const TransferProgress* progress;  // nullptr: none
    TransferOutcome outcome;
};

// A plain copy of length bytes from source to sink, without key, patch or
// progress: the caller sets what else the job does.
inline TransferJob transfer_job(TransferSource source, TransferSink sink, uint32_t length) {
    TransferJob job{};
    job.source = source;
    job.sink = sink;
    job.length = length;
    return job;
}

typedef int (*TransferCompressor)(CodecState* state, const CodecIo* io, uint32_t length);

// What a job runs on: the chunk buffer, the codec state, and the compressor
// when the program allows compression. Start it zeroed (a static instance,
// or value-initialised); the codec state is placed on first use. One job at
// a time on a workspace.
struct TransferWorkspace {
    uint8_t buffer[TRANSFER_CHUNK];
    CodecStateSpace codec_space;
    CodecState* codec;
    TransferCompressor compressor;  // nullptr: a compressing job fails
};

// Runs the job on workspace and fills job->outcome. 1 on success. A memory
// source cannot feed the codec; a compressing job fails without touching a
// file unless compression is allowed on the workspace.
int transfer_run(TransferJob* job, TransferWorkspace* workspace);

// The installer only expands. Compression is allowed per workspace by this
// call, in a source of its own: the compressor is linked only into programs
// that call it (the packager and the tests).
void transfer_allow_compression(TransferWorkspace* workspace);

// XORs count bytes with the low byte of key, in place.
void xor_bytes(uint8_t* buffer, uint32_t count, uint32_t key);

// ---- Marker patcher --------------------------------------------------------
// Watches the uncompressed side of a scanning job, finds the 8-byte marker
// (PATCH_MARKER_WORD_0 and _1, format/format.h) and writes a PatchBlock over
// it: PATCH_TAG, the signed payload length, the payload. Each scanning job
// runs one patcher of its own.

enum : uint32_t {
    PATCH_SCRAMBLE = 0x2,  // encrypt the payload under the default key
};

struct MarkerPatcher {
    const uint8_t* payload;  // next payload byte (the caller's memory)
    int32_t remaining;       // payload bytes not yet written; 0: nothing armed
    uint32_t options;
    int continuation;  // the payload runs on into the next buffer
    int32_t position;  // watched bytes before the marker (or all seen)
    int marker_seen;
    int delivered;
    CipherStream cipher;  // a scrambled payload's, kept across a buffer's end
};

// A patcher armed with patch (a length of 0 or less arms nothing), its count
// of watched bytes at 0.
void marker_patcher_start(MarkerPatcher* patcher, const TransferPatch* patch);

// Watches one buffer (a CodecFilter's work): non-zero to be called with the
// next one, 0 when done.
int marker_patcher_run(MarkerPatcher* patcher, uint8_t* buffer, uint32_t count);

// The watched stream's offset of the marker found, or -1.
inline int32_t marker_patcher_found_at(const MarkerPatcher* patcher) {
    return patcher->marker_seen ? patcher->position : -1;
}

// The 8 bytes at p are the marker.
int patch_is_marker(const uint8_t* p);
