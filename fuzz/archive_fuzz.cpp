// Any file as an archive: the directory search, every look-up and every
// extraction path must neither crash nor write out of bounds.
#include <cstring>
#include <initializer_list>

#include "archive/archive.h"
#include "fuzz/fuzz_support.h"

namespace {
uint8_t g_memory[1 << 16];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    archive_reset_errors(1);
    if (archive_open_read(fuzz_write_input(data, size)) == kFileInvalid) return 0;
    int count = archive_entry_count();
    for (int i = 0; i < count; i++) {
        char name[ARCHIVE_NAME_SIZE + 1];
        entry_name(archive_entry_at(i), name);
        archive_stored_size(name);
        archive_unpacked_size(name);
        archive_same_data(name, "STUB");
        uint8_t inline_bytes[ARCHIVE_INLINE_MAX];
        int length = 0;
        archive_read_inline(name, inline_bytes, &length);

        archive_reset_errors(1);
        archive_extract(name, fuzz_output_path());
        archive_reset_errors(1);
        archive_extract_to_memory(name, g_memory, int32_t(sizeof g_memory));
        archive_reset_errors(1);
        archive_extract_to_memory(name, g_memory, 100);
    }
    archive_reset_errors(1);
    if (archive_set_shared_output(fuzz_output_path())) {
        for (const char* name : {"STUB", "PROJECTOR", "SWFTERM"}) archive_extract(name, nullptr);
        archive_set_shared_output(nullptr);
    }
    archive_close(archive_input_handle());
    return 0;
}
