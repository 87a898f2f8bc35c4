// Arbitrary bytes as a compressed stream, expanded to a file and to bounded
// memory: a result of 0 is fine, a crash or an overrun is not, and a result of
// 1 means exactly the length that block 0 states came out.
#include <cstdlib>

#include "codec/codec.h"
#include "format/little_endian.h"
#include "fuzz/fuzz_support.h"
#include "support/codec_runs.h"

namespace {
uint8_t g_memory[1 << 16];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* input = fuzz_write_input(data, size);
    FileHandle source = file_open_read(input);
    FileHandle out = file_create(fuzz_output_path(), FILE_CREATE_ALWAYS, nullptr);
    const uint32_t stated = size >= CODEC_HEADER_SIZE + 4 ? load_le32(data + CODEC_HEADER_SIZE) : 0;
    if (expand_file(source, out) && shared_codec_written() != stated) std::abort();
    file_close(out);
    file_seek(source, 0);
    if (expand_to_memory(source, g_memory, sizeof g_memory) && shared_codec_written() != stated)
        std::abort();
    file_close(source);
    return 0;
}
