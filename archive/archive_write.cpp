// Writing an archive: each entry's data is appended as it is added, its
// record kept in memory; closing appends the scrambled directory.
#include <cstring>

#include "archive/archive_state.h"

namespace {

void put_le32(uint8_t* p, int32_t value) { store_le32(p, uint32_t(value)); }

// The record's own length byte and magic.
void close_record(ArchiveEntry* e) {
    e->bytes[RECORD_LENGTH] = ARCHIVE_RECORD_SIZE;
    put_le32(e->bytes + RECORD_MAGIC, int32_t(ARCHIVE_MAGIC));
}

void set_name(ArchiveEntry* e, const char* name) {
    uint8_t* field = e->bytes + RECORD_NAME;
    memset(field, 0, ARCHIVE_NAME_SIZE);
    for (int i = 0; i < ARCHIVE_NAME_SIZE && name[i]; i++) field[i] = uint8_t(name[i]);
}

bool output_ready(const ArchiveState& s) {
    return s.output != kFileInvalid && s.record_count < ARCHIVE_MAX_RECORDS;
}

// The reader takes the count from byte 0 of the first record added, which
// ends the file once the directory is written newest first.
ArchiveEntry* take_slot(ArchiveState& s) {
    if (s.record_count >= ARCHIVE_MAX_RECORDS) return nullptr;
    ArchiveEntry* e = &s.output_directory[s.record_count++];
    memset(e, 0, sizeof *e);
    s.output_directory[0].bytes[RECORD_COUNT] = uint8_t(s.record_count);
    return e;
}

void fill_record(ArchiveState& s, const char* name, TransferFlags flags, uint32_t stored,
                 int32_t unpacked, uint32_t offset, int32_t marker) {
    ArchiveEntry* e = take_slot(s);
    if (!e) return;
    e->bytes[RECORD_KIND] =
        (flags & TRANSFER_COMPRESS) ? ARCHIVE_KIND_COMPRESSED : ARCHIVE_KIND_STORED;
    e->bytes[RECORD_KEY] = uint8_t(flags & TRANSFER_KEY_MASK);
    set_name(e, name);
    put_le32(e->bytes + RECORD_OFFSET, int32_t(offset));
    put_le32(e->bytes + RECORD_STORED, int32_t(stored));
    put_le32(e->bytes + RECORD_UNPACKED, unpacked);
    put_le32(e->bytes + RECORD_MARKER, marker != 0 && marker < unpacked ? marker : -1);
    close_record(e);
}

ArchiveEntry* find_output(ArchiveState& s, const char* name) {
    for (int j = 0; j < s.record_count; j++) {
        if (entry_name_matches(&s.output_directory[j], name)) return &s.output_directory[j];
    }
    return nullptr;
}

// Engine and key byte of a copy from the input archive, by the source's kind.
TransferFlags copy_flags(TransferFlags flags, bool compressed, uint8_t key) {
    if (!compressed && (flags & TRANSFER_EXPAND))
        flags &= ~TRANSFER_EXPAND;
    else if (compressed && (flags & TRANSFER_COMPRESS))
        flags &= ~TRANSFER_COMPRESS;
    if (compressed && !(flags & TRANSFER_EXPAND)) flags &= ~TRANSFER_SCAN;  // nothing to see

    if (!(flags & (TRANSFER_COMPRESS | TRANSFER_EXPAND))) {
        if (key != 0) {
            flags &= ~TRANSFER_KEY_MASK;
            if (flags & TRANSFER_UNSCRAMBLE)
                flags |= key;
            else if (flags & TRANSFER_SCAN)
                flags |= key | TRANSFER_SCRAMBLED_VIEW;
        }
    } else {
        flags &= ~TRANSFER_UNSCRAMBLE;
        if (flags & TRANSFER_COMPRESS) flags |= key;  // the codec unscrambles as it reads
    }
    return flags;
}

// What the copied record says of its data.
TransferFlags copied_record_flags(TransferFlags flags, bool compressed, uint8_t key) {
    if (flags & (TRANSFER_UNSCRAMBLE | TRANSFER_COMPRESS)) return flags & ~TRANSFER_KEY_MASK;
    if (!(flags & TRANSFER_EXPAND)) {
        return (flags & ~TRANSFER_KEY_MASK) | key |
               (compressed ? TransferFlags(TRANSFER_COMPRESS) : 0u);
    }
    return flags;
}

}  // namespace

FileHandle archive_open_write(const char* path) {
    ArchiveState& s = archive_state();
    archive_close(s.output);
    s.record_count = 0;
    s.data_position = 0;
    memset(s.output_directory, 0, sizeof s.output_directory);
    if (!s.error) {
        s.output = create_output_file(path);
        archive_record(s.output != kFileInvalid);
    }
    s.confirm_overwrite_hook = nullptr;
    return s.output;
}

namespace {

// marker: the record's marker position, or -1 to take where the patcher found one.
int add_file(const char* path, const char* name, TransferFlags flags, const TransferPatch* patch,
             int32_t marker) {
    ArchiveState& s = archive_state();
    int ok = 0;
    // An expanded file would be recorded as something it is not.
    if (!s.error && output_ready(s) && !(flags & TRANSFER_EXPAND)) {
        FileHandle source = file_open_read(path);
        int64_t size = source == kFileInvalid ? -1 : file_size(source);
        if (size >= 0 && size <= INT32_MAX) {
            uint32_t offset = s.data_position;
            if (s.begin_file_hook) s.begin_file_hook(source, int32_t(size));
            patch_reset_position();
            if (flags & TRANSFER_COMPRESS) flags &= ~TRANSFER_KEY_MASK;
            uint32_t length = uint32_t(size);
            ok = transfer(source, s.output, &length, flags, patch);
            s.data_position += length;
            if (ok && s.end_file_hook) s.end_file_hook(source);
            if (marker < 0) marker = patch_marker_position();
            if (ok) fill_record(s, name, flags, length, int32_t(size), offset, marker);
        }
        file_close(source);
    }
    archive_record(ok);
    s.begin_file_hook = nullptr;
    s.end_file_hook = nullptr;
    return ok;
}

}  // namespace

int archive_add_file(const char* path, const char* name, TransferFlags flags,
                     const TransferPatch* patch) {
    return add_file(path, name, flags, patch, -1);
}

int archive_add_stored_file(const char* path, const char* name, uint8_t key, int32_t marker) {
    return add_file(path, name, key, nullptr, marker);
}

int archive_add_compressed_stream(const char* path, const char* name, int32_t unpacked,
                                  int32_t marker) {
    ArchiveState& s = archive_state();
    int ok = 0;
    if (!s.error && output_ready(s) && unpacked >= 0) {
        FileHandle source = file_open_read(path);
        int64_t size = source == kFileInvalid ? -1 : file_size(source);
        if (size >= 0 && size <= INT32_MAX) {
            uint32_t offset = s.data_position;
            uint32_t length = uint32_t(size);
            ok = transfer(source, s.output, &length, 0) && length == uint32_t(size);
            s.data_position += length;
            if (ok) fill_record(s, name, TRANSFER_COMPRESS, length, unpacked, offset, marker);
        }
        file_close(source);
    }
    return archive_record(ok);
}

int archive_add_memory(const uint8_t* source, uint32_t length, const char* name,
                       TransferFlags flags, const TransferPatch* patch) {
    ArchiveState& s = archive_state();
    if (s.error || !output_ready(s)) return 0;
    int ok = 0;
    if (!(flags & TRANSFER_EXPAND) && !(flags & TRANSFER_COMPRESS) && length <= INT32_MAX) {
        uint32_t offset = s.data_position;
        patch_reset_position();
        uint32_t delivered = length;
        ok = transfer(const_cast<uint8_t*>(source), s.output, &delivered,
                      flags | TRANSFER_MEMORY_SOURCE, patch);
        s.data_position += delivered;
        if (ok)
            fill_record(s, name, flags, delivered, int32_t(length), offset,
                        patch_marker_position());
    }
    return archive_record(ok);
}

int archive_add_inline(const char* name, const uint8_t* bytes, int length) {
    ArchiveState& s = archive_state();
    // Byte 0 of the first record carries the count: an inline length there
    // would be overwritten by the next addition.
    if (s.record_count == 0) return 0;
    if (length < 0) length = 0;
    if (length > ARCHIVE_INLINE_MAX) length = ARCHIVE_INLINE_MAX;
    ArchiveEntry* e = take_slot(s);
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

int archive_copy_entry(const char* name, TransferFlags flags, const TransferPatch* patch) {
    ArchiveState& s = archive_state();
    if (s.error) return 0;
    int ok = 0;
    const ArchiveEntry* source = archive_find(name, ARCHIVE_FIND_DATA);
    // A key byte of the caller's would be recorded over the source's own.
    if (source && s.input != kFileInvalid && output_ready(s) && !(flags & TRANSFER_KEY_MASK)) {
        bool compressed = entry_kind(source) == ARCHIVE_KIND_COMPRESSED;
        uint8_t key = entry_key(source);
        uint32_t offset = s.data_position;
        flags = copy_flags(flags, compressed, key);
        if (file_seek(s.input, entry_data_offset(source))) {
            uint32_t length = uint32_t(entry_stored_size(source));
            ok = transfer(s.input, s.output, &length, flags, patch);
            s.data_position += length;
            if (ok) {
                fill_record(s, name, copied_record_flags(flags, compressed, key), length,
                            entry_unpacked_size(source), offset, entry_marker_position(source));
            }
        }
    }
    return archive_record(ok);
}

int archive_add_alias(const char* new_name, const char* existing_name) {
    ArchiveState& s = archive_state();
    if (s.error) return 0;
    ArchiveEntry* existing = find_output(s, existing_name);
    if (!existing) return 0;
    ArchiveEntry copy = *existing;
    ArchiveEntry* e = take_slot(s);
    if (!e) return 0;
    *e = copy;
    set_name(e, new_name);
    s.output_directory[0].bytes[RECORD_COUNT] = uint8_t(s.record_count);
    return 1;
}

int archive_output_count() { return archive_state().record_count; }

int archive_pad_output(uint32_t multiple) {
    ArchiveState& s = archive_state();
    static const uint8_t kZeros[64] = {0};
    if (s.error || s.output == kFileInvalid || multiple == 0 || multiple > sizeof kZeros) return 0;
    uint32_t count = (multiple - s.data_position % multiple) % multiple;
    uint32_t written = 0;
    int ok = count == 0 || (file_write(s.output, kZeros, count, &written) && written == count);
    s.data_position += written;
    return archive_record(ok);
}
