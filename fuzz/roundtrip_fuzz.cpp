// Any byte sequence compresses and expands back exactly.
#include <cstdlib>
#include <cstring>

#include "codec/codec.h"
#include "fuzz/fuzz_support.h"
#include "support/codec_runs.h"

namespace {
// The expansion target. Inputs larger than this are skipped on entry, so a correct expansion
// always fits.
uint8_t g_memory[1 << 20];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > sizeof g_memory) return 0;
    FileHandle source = file_open_read(fuzz_write_input(data, size));
    FileHandle packed = file_create(fuzz_output_path(), FILE_CREATE_ALWAYS, nullptr);
    if (!compress_file(source, packed, uint32_t(size))) std::abort();
    file_close(packed);
    file_close(source);

    packed = file_open_read(fuzz_output_path());
    // Success alone is not enough: the written count must also equal the input size, so a short
    // expansion that reports success still aborts.
    if (!expand_to_memory(packed, g_memory, sizeof g_memory) || shared_codec_written() != size)
        std::abort();
    file_close(packed);
    // memcmp is skipped for empty input, which leaves nothing to compare.
    if (size && std::memcmp(g_memory, data, size) != 0) std::abort();
    return 0;
}
