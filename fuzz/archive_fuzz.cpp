// Any file as an archive: the directory search, every look-up and every
// extraction path must neither crash nor write out of bounds.
#include <cstring>
#include <initializer_list>

#include "archive/archive.h"
#include "fuzz/fuzz_support.h"
#include "transfer/transfer.h"

namespace {
// The target of each extraction to memory, 64 KiB long.
uint8_t g_memory[1 << 16];
TransferWorkspace g_workspace;  // large: static
ArchiveReader g_reader;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ArchiveReader* in = &g_reader;
    // The reader is static and reused, so it is set up again for every input.
    archive_reader_init(in, &g_workspace, nullptr);
    if (archive_open_read(in, fuzz_write_input(data, size)) == kFileInvalid) return 0;
    int count = archive_entry_count(in);
    for (int i = 0; i < count; i++) {
        char name[ARCHIVE_NAME_SIZE + 1];
        entry_name(archive_entry_at(in, i), name);
        archive_stored_size(in, name);
        archive_unpacked_size(in, name);
        archive_same_data(in, name, "STUB");
        uint8_t inline_bytes[ARCHIVE_INLINE_MAX];
        int length = 0;
        archive_read_inline(in, name, inline_bytes, &length);

        // Before every extraction the errors are reset, so each path starts without the previous
        // one's errors.
        archive_reset_errors(in, 1);
        archive_extract(in, name, fuzz_output_path());
        archive_reset_errors(in, 1);
        archive_extract_to_memory(in, name, g_memory, int32_t(sizeof g_memory));
        archive_reset_errors(in, 1);
        // With a 100-byte limit, most entries exceed the buffer, which exercises the too-small
        // path.
        archive_extract_to_memory(in, name, g_memory, 100);
    }
    archive_reset_errors(in, 1);
    // Only when a shared output is set are the fixed names extracted with a null path; afterwards
    // the shared output is cleared again.
    if (archive_set_shared_output(in, fuzz_output_path())) {
        for (const char* name : {"STUB", "PROJECTOR", "SWFTERM"})
            archive_extract(in, name, nullptr);
        archive_set_shared_output(in, nullptr);
    }
    archive_close(in);
    return 0;
}
