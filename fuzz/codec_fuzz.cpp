// Arbitrary bytes as a compressed stream, expanded to a file and to bounded
// memory: a result of 0 is fine, a crash or an overrun is not.
#include "codec/codec.h"
#include "fuzz/fuzz_support.h"

namespace {
uint8_t g_memory[1 << 16];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* input = fuzz_write_input(data, size);
    FileHandle source = file_open_read(input);
    FileHandle out = file_create(fuzz_output_path(), FILE_CREATE_ALWAYS, nullptr);
    codec_expand(source, out);
    file_close(out);
    file_seek(source, 0);
    codec_set_memory_destination(g_memory, sizeof g_memory);
    codec_expand(source, kFileInvalid);
    file_close(source);
    return 0;
}
