// The archive container: named entries anywhere in a file, found through a
// directory of up to 32 scrambled 40-byte records at the very end of it.
//
// One input archive (read), one output archive (written) and one shared
// extraction file at a time, all module-level, with one transfer workspace
// that their transfers run on. Failures of archive work are
// kept in a sticky error word: an operation that checks it does nothing while
// it is set; one that records its outcome sets it to the mask on failure and
// to 0 on success.
#pragma once

#include <cstdint>

#include "config/installer_description.h"
#include "format/format.h"
#include "os/file.h"

// The records' layout, kinds and limits: format/format.h.
enum { ARCHIVE_ERROR_MASK = 0x7FFF };

// archive_find filter bits.
enum { ARCHIVE_FIND_DATA = 1, ARCHIVE_FIND_INLINE = 2, ARCHIVE_FIND_ANY = 0x33 };

// Open stages of the last archive_open_read.
enum {
    ARCHIVE_STAGE_SKIPPED = 0,  // the error word was set
    ARCHIVE_STAGE_NOT_OPENED = 1,
    ARCHIVE_STAGE_SHORT_READ = 2,  // the trailing block was not read whole
    ARCHIVE_STAGE_READ = 3,        // read whole; failure here means "damaged"
    ARCHIVE_STAGE_TOO_LARGE = 4,   // larger than ARCHIVE_MAX_FILE_SIZE: never read
};

// How an addition stores its source.
enum ArchiveStoreMode : uint8_t {
    ARCHIVE_STORE,     // as it is, XORed with the addition's key (0: none)
    ARCHIVE_COMPRESS,  // as a codec stream, without a key; only from a file
};

// How a copy from the input archive stores an entry in the output archive.
enum ArchiveCopyMode : uint8_t {
    ARCHIVE_COPY_KEEP,    // the data and its record as they are
    ARCHIVE_COPY_EXPAND,  // a compressed entry expanded; a stored one keeps its key
    ARCHIVE_COPY_PLAIN,   // expanded and unscrambled: plain bytes without a key
};

// What a scanning addition or copy writes over the first marker of the
// entry's content (transfer/transfer.h); the addition fails unless the whole
// payload is written.
struct TransferPatch;

// One decrypted directory record, kept as its 40 bytes; its fields
// (format/format.h) are read through the accessors below.
struct ArchiveEntry {
    uint8_t bytes[ARCHIVE_RECORD_SIZE];
};

// Byte 0: the record count in the last record of a file, the inline length
// in an inline record.
inline uint8_t entry_count_byte(const ArchiveEntry* e) { return e->bytes[RECORD_COUNT]; }
inline uint8_t entry_kind(const ArchiveEntry* e) { return e->bytes[RECORD_KIND]; }
inline uint8_t entry_key(const ArchiveEntry* e) { return e->bytes[RECORD_KEY]; }
inline const uint8_t* entry_name_field(const ArchiveEntry* e) { return e->bytes + RECORD_NAME; }
inline const uint8_t* entry_inline_bytes(const ArchiveEntry* e) { return e->bytes + RECORD_INLINE; }
int32_t entry_data_offset(const ArchiveEntry* e);
int32_t entry_stored_size(const ArchiveEntry* e);
int32_t entry_unpacked_size(const ArchiveEntry* e);
int32_t entry_marker_position(const ArchiveEntry* e);
// The record's own length byte and magic are in place.
int entry_has_magic(const ArchiveEntry* e);
// Copies the name into out (17 bytes), NUL-terminated.
void entry_name(const ArchiveEntry* e, char out[ARCHIVE_NAME_SIZE + 1]);
// Entry names compare without regard to the case of ASCII letters; the field
// ends at its first NUL or after 16 bytes.
int entry_name_matches(const ArchiveEntry* e, const char* name);

// ---- Error model ----------------------------------------------------------
void archive_reset_errors(int enable);  // error = 0; mask = 0x7FFF or 0
uint32_t archive_error();
uint32_t archive_error_mask();
void archive_clear_error();  // error = 0, mask kept: before a retry

// ---- The archive's end -------------------------------------------------------
// A signed file ends in a certificate table that the signing tool appended and
// named in the PE header; the archive then ends where that table starts.
enum ArchiveSignature {
    ARCHIVE_UNSIGNED = 0,         // no PE header, or it names no certificate table
    ARCHIVE_SIGNED = 1,           // the archive ends where the table starts
    ARCHIVE_TABLE_OUTSIDE = 2,    // the table would run past the end of the file
    ARCHIVE_TABLE_NOT_LAST = 3,   // bytes follow the table (and its padding)
    ARCHIVE_TABLE_MALFORMED = 4,  // unaligned, too small, over the program image, or no
                                  // certificate where the table starts
};
struct ArchiveEnd {
    int64_t end;  // where the archive ends: the table's start or the file's end
    int64_t file_size;
    uint32_t table_offset;  // the certificate-table entry as read (0 and 0: none)
    uint32_t table_size;
    int signature;  // ArchiveSignature; anything but ARCHIVE_SIGNED leaves end at the file's end
};
// archive_open_read refuses a file whose table lies outside it or is followed by
// more than its padding, as damaged (ARCHIVE_STAGE_READ), whatever stands at its end.
// Reads the PE header fields of file (its first 4096 bytes at most, then 8
// bytes where the table starts) and says where its archive ends. Returns 0,
// with end -1 or the file's size, only when the size cannot be learned or a
// read fails; a malformed entry is no failure.
int archive_find_end(FileHandle file, ArchiveEnd* out);

// ---- The seal ---------------------------------------------------------------
// An installer carries a checksum of every byte in front of its directory as
// an inline entry under a reserved name: the number of bytes it covers and
// their CRC-32, both little-endian. The PE checksum and the certificate-table
// entry (data directory 4) of the file's PE header count as zeros: signing
// rewrites them. A reader that does not know the seal sees one more entry.
// Its name and size: format/format.h.

enum ArchiveSealState {
    ARCHIVE_SEAL_NONE = 0,        // no seal entry: an unsealed archive
    ARCHIVE_SEAL_SOUND = 1,       // the bytes are those that were sealed
    ARCHIVE_SEAL_MISMATCH = 2,    // other bytes, another length, or a malformed seal entry
    ARCHIVE_SEAL_UNREADABLE = 3,  // a read failed, or the file ended early
    ARCHIVE_SEAL_MISSING = 4,     // no seal entry where one is required
};
struct ArchiveSeal {
    int state;          // ArchiveSealState
    int64_t data_end;   // where the directory starts: what a sound seal covers
    uint32_t length;    // what the seal says it covers
    uint32_t crc;       // what the seal holds
    uint32_t computed;  // what the bytes gave (0 when not computed)
};

// CRC-32 (IEEE) of length bytes continued from crc (0 to start).
uint32_t archive_crc32(uint32_t crc, const uint8_t* bytes, uint32_t length);
// The seal's checksum of file's first length bytes, read from its start in
// chunks of 64 KiB; 0 when a read fails or the file ends before length.
int archive_seal_digest(FileHandle file, uint32_t length, uint32_t* crc);
// Checks the seal of the open input archive, which ends at archive_end (the
// end of the file, or where a certificate table starts); returns the state
// and, when report is given, fills it. With required (the installer's
// configuration says it was sealed), an archive without a seal entry is
// ARCHIVE_SEAL_MISSING: a changed bit in the directory can drop the seal's
// record, and the bytes it covered must not pass as unsealed ones. Leaves
// the file position anywhere.
int archive_check_seal(int64_t archive_end, int required, ArchiveSeal* report);
// Seals the output archive: the checksum of all its data so far becomes its
// last record. Records.
int archive_add_seal();

// ---- Reading --------------------------------------------------------------
// Opens path (nullptr: the running program's own file) as the input archive
// and finds its directory. Returns the input handle or kFileInvalid. Records.
FileHandle archive_open_read(const char* path);
int archive_open_stage();
// Where the last archive_open_read found the archive's end (zeros before any).
const ArchiveEnd* archive_input_end();

// Lookups in the input archive; while none is open they answer none / -1 / 0.
const ArchiveEntry* archive_find(const char* name, int filter);
int32_t archive_stored_size(const char* name);    // -1: no stored or compressed entry
int32_t archive_unpacked_size(const char* name);  // -1 likewise
// Copies an inline entry (at most 16 bytes) into buffer; *length_out (when
// given) receives the count, 0 on failure.
int archive_read_inline(const char* name, uint8_t* buffer, int* length_out);
int archive_same_data(const char* name_a, const char* name_b);

// For listing tools: the scanned records of the input archive in the order
// they were added (index 0 first), and their number (0 when none is open).
int archive_entry_count();
const ArchiveEntry* archive_entry_at(int index);
FileHandle archive_input_handle();

// Closes the input archive, or writes the directory of the output archive and
// closes it; ignores any other handle.
void archive_close(FileHandle handle);

// ---- Transfers ---------------------------------------------------------------
// Progress of the archive's transfers, for a progress bar
// (transfer/transfer.h says how a transfer reports it): the caller's memory,
// read by each transfer; stays installed once set (nullptr: none).
struct TransferProgress;
struct TransferWorkspace;
void archive_set_progress(const TransferProgress* progress);
// The workspace that the archive's transfers run on, for a program's other
// transfers: one is enough, as one transfer runs at a time.
TransferWorkspace* archive_workspace();
// Lets additions compress (the installer never does: the compressor is linked
// only into programs that call this).
void archive_allow_compression();

// ---- Extraction ------------------------------------------------------------
typedef void (*ArchiveBeginFileHook)(FileHandle file, int32_t size);
typedef void (*ArchiveEndFileHook)(FileHandle file);
typedef int (*ArchiveConfirmHook)(const char* path);  // non-zero: replace

// Hooks serve one operation: each operation that uses them empties them.
void archive_set_begin_file_hook(ArchiveBeginFileHook hook);
void archive_set_end_file_hook(ArchiveEndFileHook hook);
void archive_set_confirm_overwrite_hook(ArchiveConfirmHook hook);

// Creates path for writing; with the confirm hook an existing file is
// replaced only when the hook agrees.
FileHandle create_output_file(const char* path);
// Extracts any kind of entry to the shared output when one is set, else to a
// new file at path. Records.
int archive_extract(const char* name, const char* path);
// With a path: creates it as the shared output; with nullptr: closes it.
int archive_set_shared_output(const char* path);
// Extracts a stored or compressed entry into destination, never writing more
// than limit bytes. A compressed entry whose content does not fit fails.
int archive_extract_to_memory(const char* name, uint8_t* destination, int32_t limit);

// ---- Writing ---------------------------------------------------------------
FileHandle archive_open_write(const char* path);
// Appends a file, or length bytes of memory (stored only), as an entry. key
// scrambles a stored entry; a compressed one has none. With a patch the
// content is scanned and patched (see TransferPatch), and the record keeps
// where the marker was found. Records.
int archive_add_file(const char* path, const char* name, ArchiveStoreMode mode, uint8_t key = 0,
                     const TransferPatch* patch = nullptr);
int archive_add_memory(const uint8_t* source, uint32_t length, const char* name, uint8_t key = 0,
                       const TransferPatch* patch = nullptr);
// Appends a file as a stored entry scrambled with key, whose record says the
// marker is at offset marker of the data (0: none). Records.
int archive_add_stored_file(const char* path, const char* name, uint8_t key, int32_t marker);
// Appends a codec stream made beforehand (a whole file at path) as a
// compressed entry of unpacked bytes, whose record says the marker is at
// offset marker of the unpacked data (0: none). Records.
int archive_add_compressed_stream(const char* path, const char* name, int32_t unpacked,
                                  int32_t marker);
int archive_add_inline(const char* name, const uint8_t* bytes, int length);
// Copies an entry of the input archive into the output archive by mode; with
// a patch its content is patched on the way (a kept compressed entry cannot
// be: the copy fails). The record keeps the source's marker position. Records.
int archive_copy_entry(const char* name, ArchiveCopyMode mode,
                       const TransferPatch* patch = nullptr);
int archive_add_alias(const char* new_name, const char* existing_name);
int archive_output_count();  // records added to the output archive
// Appends zeros (up to 63) to the output archive's data so that its length is
// a multiple of multiple (at most 64) before the directory. Records.
int archive_pad_output(uint32_t multiple);
