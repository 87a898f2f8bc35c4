// The marker patcher over a stream cut into arbitrary buffers: it never
// writes outside the buffer it is given, wherever the cuts fall.
#include <cstdlib>
#include <cstring>

#include "transfer/transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    int scramble = data[0] & 1;
    int32_t payload_length = data[1] % 64;
    uint32_t cut_seed = uint32_t(data[2]) << 8 | data[3];
    data += 4;
    size -= 4;

    static uint8_t stream[1 << 16];
    if (size > sizeof stream) size = sizeof stream;
    std::memcpy(stream, data, size);
    uint8_t payload[64];
    for (int i = 0; i < 64; i++) payload[i] = uint8_t(i * 7);

    const TransferPatch patch = {payload, payload_length, scramble ? uint32_t(PATCH_SCRAMBLE) : 0u};
    MarkerPatcher patcher;
    marker_patcher_start(&patcher, &patch);
    size_t at = 0;
    int watching = 1;  // as a job runs it: no more buffers once it is done
    while (at < size && watching) {
        cut_seed = cut_seed * 1103515245u + 12345u;
        size_t piece = 1 + (cut_seed >> 16) % 97;
        if (piece > size - at) piece = size - at;
        // A copy of exactly this buffer: ASan catches a write past its end.
        uint8_t* buffer = static_cast<uint8_t*>(std::malloc(piece));
        std::memcpy(buffer, stream + at, piece);
        watching = marker_patcher_run(&patcher, buffer, uint32_t(piece));
        std::memcpy(stream + at, buffer, piece);
        std::free(buffer);
        at += piece;
    }
    return 0;
}
