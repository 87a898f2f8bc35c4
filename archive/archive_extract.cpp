// Extraction: an entry of the reader's input archive back to its content, in
// a new file, in the reader's shared output file, or in memory.
#include "archive/archive_internal.h"
#include "codec/codec.h"

namespace {

// An entry's data back to its content, into a file or (memory set) at most
// length bytes of memory: a compressed entry is expanded, a stored one copied
// and XORed with its key. *delivered: the bytes that came out.
int extract_entry_data(const ArchiveReader* r, const ArchiveEntry* e, FileHandle file,
                       uint8_t* memory, uint32_t length, uint32_t* delivered) {
    TransferJob job{};
    job.source.file = r->file;
    job.sink.file = file;
    job.sink.memory = memory;
    job.length = length;
    job.engine = entry_kind(e) == ARCHIVE_KIND_COMPRESSED ? TRANSFER_EXPAND : TRANSFER_COPY;
    job.key = entry_key(e);  // without a patch, XORed in any key use
    int ok = archive_run(&job, r->workspace, r->progress);
    *delivered = job.outcome.delivered;
    return ok;
}

int extract_inline(const ArchiveReader* r, const char* name, FileHandle destination) {
    uint8_t bytes[ARCHIVE_INLINE_MAX];
    int length = 0;
    if (!archive_read_inline(r, name, bytes, &length)) return 0;
    uint32_t written = 0;
    return file_write(destination, bytes, uint32_t(length), &written) &&
           written == uint32_t(length);
}

int extract_data(const ArchiveReader* r, const ArchiveEntry* e, FileHandle destination,
                 ArchiveBeginFileHook begin_file) {
    if (!file_seek(r->file, entry_data_offset(e))) return 0;
    if (begin_file) begin_file(destination, entry_stored_size(e));
    uint32_t delivered = 0;
    return extract_entry_data(r, e, destination, nullptr, uint32_t(entry_stored_size(e)),
                              &delivered);
}

}  // namespace

FileHandle create_output_file(const char* path, const ArchiveHooks* hooks) {
    ArchiveConfirmHook confirm = hooks ? hooks->confirm_overwrite : nullptr;
    if (!confirm) return file_create(path, FILE_CREATE_ALWAYS, nullptr);
    int exists = 0;
    FileHandle file = file_create(path, FILE_CREATE_NEW, &exists);
    if (file != kFileInvalid || !exists) return file;
    return confirm(path) ? file_create(path, FILE_CREATE_ALWAYS, nullptr) : kFileInvalid;
}

int archive_extract(ArchiveReader* r, const char* name, const char* path,
                    const ArchiveHooks* hooks) {
    if (r->error.word) return 0;
    const ArchiveHooks none = {};
    if (!hooks) hooks = &none;
    int ok = 0;
    const ArchiveEntry* e = archive_find(r, name, ARCHIVE_FIND_ANY);
    if (r->file != kFileInvalid && e) {
        bool shared = r->shared_output != kFileInvalid;
        FileHandle destination = shared ? r->shared_output
                                 : path ? create_output_file(path, hooks)
                                        : kFileInvalid;
        if (destination != kFileInvalid) {
            ok = entry_kind(e) == ARCHIVE_KIND_INLINE
                     ? extract_inline(r, name, destination)
                     : extract_data(r, e, destination, hooks->begin_file);
            if (!shared) {
                if (ok && hooks->end_file) hooks->end_file(destination);
                file_close(destination);
            }
        }
    }
    return archive_record(&r->error, ok);
}

int archive_set_shared_output(ArchiveReader* r, const char* path, const ArchiveHooks* hooks) {
    if (!path) {
        file_close(r->shared_output);
        r->shared_output = kFileInvalid;
        return 1;
    }
    if (r->error.word) return 1;
    file_close(r->shared_output);  // never leak a previous one
    r->shared_output = create_output_file(path, hooks);
    if (r->shared_output != kFileInvalid) return 1;
    return archive_record(&r->error, 0);
}

int archive_extract_to_memory(ArchiveReader* r, const char* name, uint8_t* destination,
                              int32_t limit) {
    if (r->error.word) return 0;
    int ok = 0;
    const ArchiveEntry* e = archive_find(r, name, ARCHIVE_FIND_DATA);
    if (r->file != kFileInvalid && e && file_seek(r->file, entry_data_offset(e))) {
        uint32_t room = limit > 0 ? uint32_t(limit) : 0;
        uint32_t length = uint32_t(entry_stored_size(e));
        // An expansion into memory is bounded by the room: a compressed entry
        // whose content does not fit fails instead of overrunning.
        bool compressed = entry_kind(e) == ARCHIVE_KIND_COMPRESSED;
        if (length > room || compressed) length = room;
        uint32_t delivered = 0;
        ok = extract_entry_data(r, e, kFileInvalid, destination, length, &delivered);
        if (compressed && delivered != uint32_t(entry_unpacked_size(e))) ok = 0;
    }
    return archive_record(&r->error, ok);
}
