// Extraction: an entry of the input archive back to its content, in a new
// file, in the shared output file, or in memory.
#include "archive/archive_state.h"
#include "codec/codec.h"

namespace {

void empty_hooks(ArchiveState& s) {
    s.begin_file_hook = nullptr;
    s.end_file_hook = nullptr;
    s.confirm_overwrite_hook = nullptr;
}

// An entry's data back to its content, into a file or (memory set) at most
// length bytes of memory: a compressed entry is expanded, a stored one copied
// and XORed with its key. *delivered: the bytes that came out.
int extract_entry_data(ArchiveState& s, const ArchiveEntry* e, FileHandle file, uint8_t* memory,
                       uint32_t length, uint32_t* delivered) {
    TransferJob job{};
    job.source.file = s.input;
    job.sink.file = file;
    job.sink.memory = memory;
    job.length = length;
    job.engine = entry_kind(e) == ARCHIVE_KIND_COMPRESSED ? TRANSFER_EXPAND : TRANSFER_COPY;
    job.key = entry_key(e);  // without a patch, XORed in any key use
    int ok = archive_run(&job);
    *delivered = job.outcome.delivered;
    return ok;
}

int extract_inline(const char* name, FileHandle destination) {
    uint8_t bytes[ARCHIVE_INLINE_MAX];
    int length = 0;
    if (!archive_read_inline(name, bytes, &length)) return 0;
    uint32_t written = 0;
    return file_write(destination, bytes, uint32_t(length), &written) &&
           written == uint32_t(length);
}

int extract_data(ArchiveState& s, const ArchiveEntry* e, FileHandle destination) {
    if (!file_seek(s.input, entry_data_offset(e))) return 0;
    if (s.begin_file_hook) s.begin_file_hook(destination, entry_stored_size(e));
    uint32_t delivered = 0;
    return extract_entry_data(s, e, destination, nullptr, uint32_t(entry_stored_size(e)),
                              &delivered);
}

}  // namespace

void archive_set_begin_file_hook(ArchiveBeginFileHook hook) {
    archive_state().begin_file_hook = hook;
}
void archive_set_end_file_hook(ArchiveEndFileHook hook) { archive_state().end_file_hook = hook; }
void archive_set_confirm_overwrite_hook(ArchiveConfirmHook hook) {
    archive_state().confirm_overwrite_hook = hook;
}

FileHandle create_output_file(const char* path) {
    ArchiveState& s = archive_state();
    if (!s.confirm_overwrite_hook) return file_create(path, FILE_CREATE_ALWAYS, nullptr);
    int exists = 0;
    FileHandle file = file_create(path, FILE_CREATE_NEW, &exists);
    if (file != kFileInvalid || !exists) return file;
    return s.confirm_overwrite_hook(path) ? file_create(path, FILE_CREATE_ALWAYS, nullptr)
                                          : kFileInvalid;
}

int archive_extract(const char* name, const char* path) {
    ArchiveState& s = archive_state();
    if (s.error) {
        empty_hooks(s);
        return 0;
    }
    int ok = 0;
    const ArchiveEntry* e = archive_find(name, ARCHIVE_FIND_ANY);
    if (s.input != kFileInvalid && e) {
        bool shared = s.shared_output != kFileInvalid;
        FileHandle destination = shared ? s.shared_output
                                 : path ? create_output_file(path)
                                        : kFileInvalid;
        if (destination != kFileInvalid) {
            ok = entry_kind(e) == ARCHIVE_KIND_INLINE ? extract_inline(name, destination)
                                                      : extract_data(s, e, destination);
            if (!shared) {
                if (ok && s.end_file_hook) s.end_file_hook(destination);
                file_close(destination);
            }
        }
    }
    archive_record(ok);
    empty_hooks(s);
    return ok;
}

int archive_set_shared_output(const char* path) {
    ArchiveState& s = archive_state();
    int ok = 1;
    if (!path) {
        file_close(s.shared_output);
        s.shared_output = kFileInvalid;
    } else if (!s.error) {
        file_close(s.shared_output);  // never leak a previous one
        s.shared_output = create_output_file(path);
        if (s.shared_output == kFileInvalid) {
            s.error = s.error_mask;
            ok = 0;
        }
    }
    s.confirm_overwrite_hook = nullptr;
    return ok;
}

int archive_extract_to_memory(const char* name, uint8_t* destination, int32_t limit) {
    ArchiveState& s = archive_state();
    if (s.error) return 0;
    int ok = 0;
    const ArchiveEntry* e = archive_find(name, ARCHIVE_FIND_DATA);
    if (s.input != kFileInvalid && e && file_seek(s.input, entry_data_offset(e))) {
        uint32_t room = limit > 0 ? uint32_t(limit) : 0;
        uint32_t length = uint32_t(entry_stored_size(e));
        // An expansion into memory is bounded by the room: a compressed entry
        // whose content does not fit fails instead of overrunning.
        bool compressed = entry_kind(e) == ARCHIVE_KIND_COMPRESSED;
        if (length > room || compressed) length = room;
        uint32_t delivered = 0;
        ok = extract_entry_data(s, e, kFileInvalid, destination, length, &delivered);
        if (compressed && delivered != uint32_t(entry_unpacked_size(e))) ok = 0;
    }
    return archive_record(ok);
}
