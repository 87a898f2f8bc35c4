// Opening an archive: the directory is the scrambled block of 1 to 32
// records that ends the archive (the file, or the part before a certificate
// table: archive_end.cpp). Its length is not stored anywhere, so it is
// found by trial: only a decryption that starts at the block's first byte
// yields the magic at its end.
#include <cstring>

#include "archive/archive_internal.h"
#include "cipher/cipher.h"

namespace {

uint8_t* slots_tail(ArchiveReader* r, int records) {
    return reinterpret_cast<uint8_t*>(r->directory) +
           (ARCHIVE_MAX_RECORDS - records) * ARCHIVE_RECORD_SIZE;
}

// Tries directories of 1..available records; on success entry_count is set.
int find_directory(ArchiveReader* r, int available) {
    for (int k = 1; k <= available; k++) {
        uint8_t* block = slots_tail(r, k);
        uint32_t length = uint32_t(k) * ARCHIVE_RECORD_SIZE;
        cipher_run_once(CIPHER_DIRECTORY_KEY, block, length, CIPHER_DECRYPT);
        const ArchiveEntry* last = &r->directory[ARCHIVE_MAX_RECORDS - 1];
        // Never scan records that did not decrypt with this block. A count
        // above k is no directory of k records: the cipher's state from a
        // fresh key can meet the state of the whole directory's stream
        // partway (about once in 2^24 bytes), and the records after that
        // point, the last one among them, then decrypt right from a later
        // start. The whole directory is further out: keep trying.
        int count = entry_count_byte(last);
        if (load_le32(last->bytes + RECORD_MAGIC) == ARCHIVE_MAGIC && count > 0 && count <= k) {
            r->entry_count = count;
            return 1;
        }
        // Restores the bytes read.
        cipher_run_once(CIPHER_DIRECTORY_KEY, block, length, CIPHER_ENCRYPT);
    }
    return 0;
}

const ArchiveEntry* open_entry(const ArchiveReader* r, int index) {
    if (r->file == kFileInvalid || index < 0 || index >= r->entry_count) return nullptr;
    return &r->directory[ARCHIVE_MAX_RECORDS - 1 - index];
}

}  // namespace

void archive_reader_init(ArchiveReader* r, TransferWorkspace* workspace,
                         const TransferProgress* progress) {
    archive_object_start(r, workspace, progress);
    r->shared_output = kFileInvalid;
}

FileHandle archive_open_read(ArchiveReader* r, const char* path) {
    archive_close(r);
    r->entry_count = 0;
    r->end = ArchiveEnd{};
    r->open_stage = ARCHIVE_STAGE_SKIPPED;
    if (r->error.word) return kFileInvalid;

    char own_path[260];
    if (!path) {
        file_own_path(own_path, sizeof own_path);
        path = own_path;
    }
    r->file = file_open_read(path);
    r->open_stage = ARCHIVE_STAGE_NOT_OPENED;
    if (r->file != kFileInvalid) {
        int found = archive_find_end(r->file, &r->end);
        int64_t length = r->end.end;
        int ok = 0;
        if (!found && length >= 0) {
            r->open_stage = ARCHIVE_STAGE_SHORT_READ;  // the headers could not be read
        } else if (r->end.signature == ARCHIVE_TABLE_OUTSIDE ||
                   r->end.signature == ARCHIVE_TABLE_NOT_LAST) {
            // Bytes that no signature covers, or a table cut short: a whole
            // archive appended after a signed file must not pass for its own.
            r->open_stage = ARCHIVE_STAGE_READ;
        } else if (length > ARCHIVE_MAX_FILE_SIZE) {
            r->open_stage = ARCHIVE_STAGE_TOO_LARGE;
        } else if (length >= 0) {
            // Below 2 GiB here: a 32-bit division, which the 32-bit stub
            // does without libgcc's 64-bit helpers.
            int32_t fit = int32_t(length) / ARCHIVE_RECORD_SIZE;
            int available = fit > ARCHIVE_MAX_RECORDS ? ARCHIVE_MAX_RECORDS : int(fit);
            uint32_t block = uint32_t(available) * ARCHIVE_RECORD_SIZE;
            uint32_t got = 0;
            int read_whole = file_seek(r->file, length - block) &&
                             file_read(r->file, slots_tail(r, available), block, &got) &&
                             got == block;
            r->open_stage = ARCHIVE_STAGE_SHORT_READ;
            if (read_whole) {
                r->open_stage = ARCHIVE_STAGE_READ;
                ok = find_directory(r, available);
            }
        }
        if (!ok) {
            file_close(r->file);
            r->file = kFileInvalid;
            r->entry_count = 0;
        }
    }
    archive_record(&r->error, r->file != kFileInvalid);
    return r->file;
}

const ArchiveEntry* archive_find(const ArchiveReader* r, const char* name, int filter) {
    for (int i = 0; i < r->entry_count; i++) {  // oldest first: the first added wins
        const ArchiveEntry* e = open_entry(r, i);
        if (!e) break;
        if (!entry_name_matches(e, name)) continue;
        int wanted = entry_kind(e) == ARCHIVE_KIND_INLINE ? ARCHIVE_FIND_INLINE : ARCHIVE_FIND_DATA;
        return (filter & wanted) ? e : nullptr;
    }
    return nullptr;
}

int32_t archive_stored_size(const ArchiveReader* r, const char* name) {
    const ArchiveEntry* e = archive_find(r, name, ARCHIVE_FIND_DATA);
    return e ? entry_stored_size(e) : -1;
}

int32_t archive_unpacked_size(const ArchiveReader* r, const char* name) {
    const ArchiveEntry* e = archive_find(r, name, ARCHIVE_FIND_DATA);
    return e ? entry_unpacked_size(e) : -1;
}

int archive_read_inline(const ArchiveReader* r, const char* name, uint8_t* buffer,
                        int* length_out) {
    if (length_out) *length_out = 0;
    const ArchiveEntry* e = archive_find(r, name, ARCHIVE_FIND_INLINE);
    if (!e) return 0;
    int length = int8_t(entry_count_byte(e));
    if (length < 0 || length > ARCHIVE_INLINE_MAX) length = 0;
    memcpy(buffer, entry_inline_bytes(e), size_t(length));
    if (length_out) *length_out = length;
    return 1;
}

int archive_same_data(const ArchiveReader* r, const char* name_a, const char* name_b) {
    const ArchiveEntry* a = archive_find(r, name_a, ARCHIVE_FIND_DATA);
    const ArchiveEntry* b = archive_find(r, name_b, ARCHIVE_FIND_DATA);
    return a && b && entry_data_offset(a) == entry_data_offset(b);
}

int archive_entry_count(const ArchiveReader* r) {
    return r->file == kFileInvalid ? 0 : r->entry_count;
}

const ArchiveEntry* archive_entry_at(const ArchiveReader* r, int index) {
    return open_entry(r, index);
}
