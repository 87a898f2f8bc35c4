// Writing an archive: each entry's data is appended as it is added, its
// record kept in memory; closing appends the scrambled directory.
#include <cstring>

#include "archive/archive_internal.h"

namespace {

void put_le32(uint8_t* p, int32_t value) { store_le32(p, uint32_t(value)); }

// The record's own length byte and magic.
void close_record(ArchiveEntry* e) {
    e->bytes[RECORD_LENGTH] = ARCHIVE_RECORD_SIZE;
    put_le32(e->bytes + RECORD_MAGIC, int32_t(ARCHIVE_MAGIC));
}

// The whole field is zero-filled first, so a short name ends at a zero; a name longer than
// ARCHIVE_NAME_SIZE keeps only its first ARCHIVE_NAME_SIZE bytes.
void set_name(ArchiveEntry* e, const char* name) {
    uint8_t* field = e->bytes + RECORD_NAME;
    memset(field, 0, ARCHIVE_NAME_SIZE);
    for (int i = 0; i < ARCHIVE_NAME_SIZE && name[i]; i++) field[i] = uint8_t(name[i]);
}

// Every data addition checks this before its transfer, so data is only written when a slot is free
// for its record.
bool output_ready(const ArchiveWriter* w) {
    return w->file != kFileInvalid && w->record_count < ARCHIVE_MAX_RECORDS;
}

// The reader takes the count from byte 0 of the first record added, which
// ends the file once the directory is written newest first.
ArchiveEntry* take_slot(ArchiveWriter* w) {
    if (w->record_count >= ARCHIVE_MAX_RECORDS) return nullptr;
    ArchiveEntry* e = &w->directory[w->record_count++];
    // The slot is cleared before the count is written, because for the first record e is slot 0
    // itself; the count is rewritten on every take, so the third addition sets it to 3.
    memset(e, 0, sizeof *e);
    w->directory[0].bytes[RECORD_COUNT] = uint8_t(w->record_count);
    return e;
}

void fill_record(ArchiveWriter* w, const char* name, uint8_t kind, uint8_t key, uint32_t stored,
                 int32_t unpacked, uint32_t offset, int32_t marker) {
    ArchiveEntry* e = take_slot(w);
    if (!e) return;
    e->bytes[RECORD_KIND] = kind;
    e->bytes[RECORD_KEY] = key;
    set_name(e, name);
    put_le32(e->bytes + RECORD_OFFSET, int32_t(offset));
    put_le32(e->bytes + RECORD_STORED, int32_t(stored));
    put_le32(e->bytes + RECORD_UNPACKED, unpacked);
    // A marker is kept only when nonzero and below the content's size, else it becomes -1. With
    // unpacked 400, marker 100 stays 100, while 0, 400 and -1 all become -1.
    put_le32(e->bytes + RECORD_MARKER, marker != 0 && marker < unpacked ? marker : -1);
    close_record(e);
}

// Searches oldest first, as the reader's archive_find does, so with duplicate names the first
// added wins; case is ignored for ASCII letters.
ArchiveEntry* find_output(ArchiveWriter* w, const char* name) {
    for (int j = 0; j < w->record_count; j++) {
        if (entry_name_matches(&w->directory[j], name)) return &w->directory[j];
    }
    return nullptr;
}

}  // namespace

void archive_writer_init(ArchiveWriter* w, TransferWorkspace* workspace,
                         const TransferProgress* progress) {
    archive_object_start(w, workspace, progress);
}

FileHandle archive_open_write(ArchiveWriter* w, const char* path, const ArchiveHooks* hooks) {
    // Closing first writes out any archive still open, directory included; the counters are reset
    // even when a kept error stops the new file from opening.
    archive_close(w);
    w->record_count = 0;
    w->data_position = 0;
    memset(w->directory, 0, sizeof w->directory);
    if (!w->error.word) {
        w->file = create_output_file(path, hooks);
        archive_record(&w->error, w->file != kFileInvalid);
    }
    return w->file;
}

namespace {

// Appends source (size bytes) as a new entry through job, which the caller
// has given its engine and key. marker: the record's marker position, or -1
// to take where the patcher found one.
int add_entry(ArchiveWriter* w, TransferJob& job, const char* name, uint32_t size,
              const TransferPatch* patch, int32_t marker) {
    job.patch = patch;
    // The offset is taken before the transfer. The position then advances by whatever was
    // delivered, even on failure, so the next entry's offset still lies past bytes already in the
    // file.
    uint32_t offset = w->data_position;
    int ok = archive_run(&job, w->workspace, w->progress);
    w->data_position += job.outcome.delivered;
    // A negative marker defers to the patcher: archive_add_file passes -1, so a marker found at
    // 1234 becomes the record's 1234, within fill_record's bounds.
    if (marker < 0) marker = job.outcome.marker_at;
    bool compressed = job.engine == TRANSFER_COMPRESS;
    if (ok) {
        fill_record(w, name, compressed ? ARCHIVE_KIND_COMPRESSED : ARCHIVE_KIND_STORED, job.key,
                    job.outcome.delivered, int32_t(size), offset, marker);
    }
    return ok;
}

int add_file(ArchiveWriter* w, const char* path, const char* name, ArchiveStoreMode mode,
             uint8_t key, const TransferPatch* patch, int32_t marker) {
    int ok = 0;
    if (!w->error.word && output_ready(w)) {
        FileHandle source = file_open_read(path);
        int64_t size = source == kFileInvalid ? -1 : file_size(source);
        // Record sizes are signed 32-bit fields: an unopened source reads as size -1, and one over
        // INT32_MAX bytes is refused; both fail the addition.
        if (size >= 0 && size <= INT32_MAX) {
            TransferJob job =
                transfer_job(transfer_from_file(source), transfer_to_file(w->file), uint32_t(size));
            if (mode == ARCHIVE_COMPRESS) {
                job.engine = TRANSFER_COMPRESS;  // a compressed entry has no key
            } else {
                job.key = key;
            }
            ok = add_entry(w, job, name, uint32_t(size), patch, marker);
        }
        file_close(source);
    }
    return archive_record(&w->error, ok);
}

}  // namespace

int archive_add_file(ArchiveWriter* w, const char* path, const char* name, ArchiveStoreMode mode,
                     uint8_t key, const TransferPatch* patch) {
    return add_file(w, path, name, mode, key, patch, -1);
}

int archive_add_stored_file(ArchiveWriter* w, const char* path, const char* name, uint8_t key,
                            int32_t marker) {
    return add_file(w, path, name, ARCHIVE_STORE, key, nullptr, marker);
}

// Appends a file that already holds compressed data as a compressed entry with key 0; the caller
// supplies the content's size, which must not be negative.
int archive_add_compressed_stream(ArchiveWriter* w, const char* path, const char* name,
                                  int32_t unpacked, int32_t marker) {
    int ok = 0;
    if (!w->error.word && output_ready(w) && unpacked >= 0) {
        FileHandle source = file_open_read(path);
        int64_t size = source == kFileInvalid ? -1 : file_size(source);
        if (size >= 0 && size <= INT32_MAX) {
            uint32_t offset = w->data_position;
            TransferJob job =
                transfer_job(transfer_from_file(source), transfer_to_file(w->file), uint32_t(size));
            // Success also needs every byte of the source delivered, so a short transfer leaves no
            // record.
            ok = archive_run(&job, w->workspace, w->progress) &&
                 job.outcome.delivered == uint32_t(size);
            w->data_position += job.outcome.delivered;
            if (ok) {
                fill_record(w, name, ARCHIVE_KIND_COMPRESSED, 0, job.outcome.delivered, unpacked,
                            offset, marker);
            }
        }
        file_close(source);
    }
    return archive_record(&w->error, ok);
}

int archive_add_memory(ArchiveWriter* w, const uint8_t* source, uint32_t length, const char* name,
                       uint8_t key, const TransferPatch* patch) {
    // A kept error or an unready output returns 0 at once and leaves the error word untouched,
    // whereas the file additions record the failure.
    if (w->error.word || !output_ready(w)) return 0;
    int ok = 0;
    if (length <= INT32_MAX) {
        TransferJob job =
            transfer_job(transfer_from_memory(source), transfer_to_file(w->file), length);
        job.key = key;
        ok = add_entry(w, job, name, length, patch, -1);
    }
    return archive_record(&w->error, ok);
}

// The bytes live in the record itself, so nothing is written and data_position does not move;
// neither the error word nor the output handle is checked.
int archive_add_inline(ArchiveWriter* w, const char* name, const uint8_t* bytes, int length) {
    // Byte 0 of the first record carries the count: an inline length there
    // would be overwritten by the next addition.
    if (w->record_count == 0) return 0;
    // Lengths are clamped rather than refused: -5 becomes 0, and a longer one keeps only its first
    // ARCHIVE_INLINE_MAX bytes.
    if (length < 0) length = 0;
    if (length > ARCHIVE_INLINE_MAX) length = ARCHIVE_INLINE_MAX;
    ArchiveEntry* e = take_slot(w);
    if (!e) return 0;
    set_name(e, name);
    put_le32(e->bytes + RECORD_MARKER, -1);
    close_record(e);
    e->bytes[RECORD_COUNT] = uint8_t(length);
    if (length > 0)
        memcpy(e->bytes + RECORD_INLINE, bytes, size_t(length));  // an empty entry may have none
    e->bytes[RECORD_KIND] = ARCHIVE_KIND_INLINE;
    return 1;
}

// Copies a data entry from a reader's archive into the output under the given name, keeping its
// unpacked size and marker; inline entries are not found.
int archive_copy_entry(const ArchiveReader* from, ArchiveWriter* w, const char* name,
                       ArchiveCopyMode mode, const TransferPatch* patch) {
    if (w->error.word) return 0;
    int ok = 0;
    const ArchiveEntry* source = archive_find(from, name, ARCHIVE_FIND_DATA);
    bool compressed = source && entry_kind(source) == ARCHIVE_KIND_COMPRESSED;
    // A kept compressed entry cannot show its content to a patch.
    bool patchable = !(compressed && mode == ARCHIVE_COPY_KEEP && patch);
    if (source && from->file != kFileInvalid && output_ready(w) && patchable &&
        file_seek(from->file, entry_data_offset(source))) {
        // A stored entry's key is XORed around the patcher: it sees the plain
        // bytes, and they stay scrambled unless the copy is plain.
        const bool expand = compressed && mode != ARCHIVE_COPY_KEEP;
        const uint8_t key = entry_key(source);
        TransferJob job{};  // file to file
        job.source.file = from->file;
        job.sink.file = w->file;
        job.length = uint32_t(entry_stored_size(source));
        job.engine = expand ? TRANSFER_EXPAND : TRANSFER_COPY;
        job.key = key;
        job.key_use = mode == ARCHIVE_COPY_PLAIN ? TRANSFER_KEY_ON_READ : TRANSFER_KEY_FOR_PATCH;
        job.patch = patch;
        uint32_t offset = w->data_position;
        ok = archive_run(&job, w->workspace, w->progress);
        w->data_position += job.outcome.delivered;
        if (ok) {
            // The kind is compressed only when the bytes stayed compressed; the key is 0 when they
            // were expanded or unscrambled on read, else the source's key.
            fill_record(w, name,
                        compressed && !expand ? ARCHIVE_KIND_COMPRESSED : ARCHIVE_KIND_STORED,
                        expand || mode == ARCHIVE_COPY_PLAIN ? 0 : key, job.outcome.delivered,
                        entry_unpacked_size(source), offset, entry_marker_position(source));
        }
    }
    return archive_record(&w->error, ok);
}

// Adds a second record that shares the entry's offset, sizes, kind and key, so a reader's
// archive_same_data reports the two as one; no bytes are written.
int archive_add_alias(ArchiveWriter* w, const char* new_name, const char* existing_name) {
    if (w->error.word) return 0;
    ArchiveEntry* existing = find_output(w, existing_name);
    if (!existing) return 0;
    ArchiveEntry copy = *existing;
    ArchiveEntry* e = take_slot(w);
    if (!e) return 0;
    *e = copy;  // never slot 0, whose count take_slot has set
    set_name(e, new_name);
    return 1;
}

// Pads with zeros to a multiple of at most 64; a multiple of 0 or above 64 fails without touching
// the error word.
int archive_pad_output(ArchiveWriter* w, uint32_t multiple) {
    static const uint8_t kZeros[64] = {0};
    if (w->error.word || w->file == kFileInvalid || multiple == 0 || multiple > sizeof kZeros)
        return 0;
    // With position 100 and multiple 16, (16 - 4) % 16 gives 12 zeros, reaching 112; an aligned
    // position gives (16 - 0) % 16 = 0 and writes nothing.
    uint32_t count = (multiple - w->data_position % multiple) % multiple;
    uint32_t written = 0;
    int ok = count == 0 || (file_write(w->file, kZeros, count, &written) && written == count);
    w->data_position += written;
    return archive_record(&w->error, ok);
}
