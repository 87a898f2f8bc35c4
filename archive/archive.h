// The archive container: named entries anywhere in a file, found through a
// directory of up to 32 scrambled 40-byte records at the very end of it.
//
// A reader (ArchiveReader) holds one open input archive, a writer
// (ArchiveWriter) one output archive being written; any number of each may be
// open at once. Each object keeps its own sticky error word: an operation
// that checks it does nothing while it is set; one that records its outcome
// sets it to the mask on failure and to 0 on success; a mask of 0 turns the
// stickiness off. Lookups neither check nor record it.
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
    ARCHIVE_STAGE_SKIPPED = 0,  // the reader's error word was set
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

// ---- Reader and writer ------------------------------------------------------
// Their fields are public so that the installer can place them statically
// (it has no heap); callers use them only through the functions below.
struct TransferProgress;
struct TransferWorkspace;

struct ArchiveError {
    uint32_t word;  // what the last recorded failure set; 0: none kept
    uint32_t mask;  // what a failure sets; 0 turns the stickiness off
};

struct ArchiveReader {
    ArchiveError error;
    FileHandle file;  // the open input archive; kFileInvalid: none
    int entry_count;
    int open_stage;                               // ARCHIVE_STAGE_* of the last archive_open_read
    FileHandle shared_output;                     // what extractions append to; kFileInvalid: none
    TransferWorkspace* workspace;                 // the caller's; its extractions run on it
    const TransferProgress* progress;             // the caller's; nullptr: none
    ArchiveEnd end;                               // where the last archive_open_read found the end
    ArchiveEntry directory[ARCHIVE_MAX_RECORDS];  // a directory of n fills the last n
};

struct ArchiveWriter {
    ArchiveError error;
    FileHandle file;  // the output archive; kFileInvalid: none
    int record_count;
    uint32_t data_position;
    TransferWorkspace* workspace;                 // the caller's; its additions run on it
    const TransferProgress* progress;             // the caller's; nullptr: none
    ArchiveEntry directory[ARCHIVE_MAX_RECORDS];  // slot j: the j-th record added
};

// Sets an object up: nothing open, no error kept, stickiness on. Its
// transfers run on workspace with progress (transfer/transfer.h says how a
// transfer reports it), both the caller's memory and read by each transfer
// while the object is in use. Objects may share a workspace: one transfer
// runs at a time. Compression is allowed per workspace
// (transfer_allow_compression).
void archive_reader_init(ArchiveReader* reader, TransferWorkspace* workspace,
                         const TransferProgress* progress);
void archive_writer_init(ArchiveWriter* writer, TransferWorkspace* workspace,
                         const TransferProgress* progress);

// ---- Error model ----------------------------------------------------------
// error = 0; mask = ARCHIVE_ERROR_MASK, or 0 without enable.
inline void archive_reset_errors(ArchiveError* error, int enable) {
    error->word = 0;
    error->mask = enable ? ARCHIVE_ERROR_MASK : 0;
}
inline void archive_reset_errors(ArchiveReader* reader, int enable) {
    archive_reset_errors(&reader->error, enable);
}
inline void archive_reset_errors(ArchiveWriter* writer, int enable) {
    archive_reset_errors(&writer->error, enable);
}
inline uint32_t archive_error(const ArchiveReader* reader) { return reader->error.word; }
inline uint32_t archive_error(const ArchiveWriter* writer) { return writer->error.word; }
inline uint32_t archive_error_mask(const ArchiveReader* reader) { return reader->error.mask; }
inline uint32_t archive_error_mask(const ArchiveWriter* writer) { return writer->error.mask; }
// error = 0, mask kept: before a retry.
inline void archive_clear_error(ArchiveReader* reader) { reader->error.word = 0; }
inline void archive_clear_error(ArchiveWriter* writer) { writer->error.word = 0; }

// ---- Hooks -------------------------------------------------------------------
typedef void (*ArchiveBeginFileHook)(FileHandle file, int32_t size);
typedef void (*ArchiveEndFileHook)(FileHandle file);
typedef int (*ArchiveConfirmHook)(const char* path);  // non-zero: replace

// Passed to the one operation that uses them (nullptr: none) rather than
// kept in an object: a refusal to replace files, say, then never outlives
// the call it was meant for. Any hook may be empty.
struct ArchiveHooks {
    ArchiveBeginFileHook begin_file;       // an extraction's target and the entry's stored size
    ArchiveEndFileHook end_file;           // a target that got its whole content, before it closes
    ArchiveConfirmHook confirm_overwrite;  // asked before an existing file is replaced
};

// Creates path for writing; with a confirm hook an existing file is
// replaced only when the hook agrees.
FileHandle create_output_file(const char* path, const ArchiveHooks* hooks);

// ---- Reading --------------------------------------------------------------
// Opens path (nullptr: the running program's own file) as the reader's input
// archive, closing the one it had, and finds its directory. Returns the input
// handle or kFileInvalid. Records.
FileHandle archive_open_read(ArchiveReader* reader, const char* path);
inline int archive_open_stage(const ArchiveReader* reader) { return reader->open_stage; }
// Where the last archive_open_read found the archive's end (zeros before any).
inline const ArchiveEnd* archive_input_end(const ArchiveReader* reader) { return &reader->end; }

// Lookups in the input archive; while none is open they answer none / -1 / 0.
const ArchiveEntry* archive_find(const ArchiveReader* reader, const char* name, int filter);
// -1: no stored or compressed entry
int32_t archive_stored_size(const ArchiveReader* reader, const char* name);
int32_t archive_unpacked_size(const ArchiveReader* reader, const char* name);  // -1 likewise
// Copies an inline entry (at most 16 bytes) into buffer; *length_out (when
// given) receives the count, 0 on failure.
int archive_read_inline(const ArchiveReader* reader, const char* name, uint8_t* buffer,
                        int* length_out);
int archive_same_data(const ArchiveReader* reader, const char* name_a, const char* name_b);

// For listing tools: the scanned records of the input archive in the order
// they were added (index 0 first), and their number (0 when none is open).
int archive_entry_count(const ArchiveReader* reader);
const ArchiveEntry* archive_entry_at(const ArchiveReader* reader, int index);
inline FileHandle archive_input_handle(const ArchiveReader* reader) { return reader->file; }

// Closes the reader's input archive (nothing when none is open).
void archive_close(ArchiveReader* reader);

// Checks the seal of the reader's input archive, which ends at archive_end
// (the end of the file, or where a certificate table starts); returns the
// state and, when report is given, fills it. With required (the installer's
// configuration says it was sealed), an archive without a seal entry is
// ARCHIVE_SEAL_MISSING: a changed bit in the directory can drop the seal's
// record, and the bytes it covered must not pass as unsealed ones. Leaves
// the file position anywhere.
int archive_check_seal(const ArchiveReader* reader, int64_t archive_end, int required,
                       ArchiveSeal* report);

// ---- Extraction ------------------------------------------------------------
// Extracts any kind of entry to the reader's shared output when one is set,
// else to a new file at path (hooks: begin and end around the data, confirm
// before replacing). Records.
int archive_extract(ArchiveReader* reader, const char* name, const char* path,
                    const ArchiveHooks* hooks = nullptr);
// With a path: creates it as the reader's shared output (hooks: confirm);
// with nullptr: closes it. Records a failure to create it only.
int archive_set_shared_output(ArchiveReader* reader, const char* path,
                              const ArchiveHooks* hooks = nullptr);
// Extracts a stored or compressed entry into destination, never writing more
// than limit bytes. A compressed entry whose content does not fit fails. Records.
int archive_extract_to_memory(ArchiveReader* reader, const char* name, uint8_t* destination,
                              int32_t limit);

// ---- Writing ---------------------------------------------------------------
// Creates path as the writer's output archive (hooks: confirm), closing the
// one it had. Records.
FileHandle archive_open_write(ArchiveWriter* writer, const char* path,
                              const ArchiveHooks* hooks = nullptr);
// Writes the directory of the output archive and closes it (nothing when
// none is open); a directory not written whole sets the error word.
void archive_close(ArchiveWriter* writer);
// Appends a file, or length bytes of memory (stored only), as an entry. key
// scrambles a stored entry; a compressed one has none. With a patch the
// content is scanned and patched (see TransferPatch), and the record keeps
// where the marker was found. Records.
int archive_add_file(ArchiveWriter* writer, const char* path, const char* name,
                     ArchiveStoreMode mode, uint8_t key = 0, const TransferPatch* patch = nullptr);
int archive_add_memory(ArchiveWriter* writer, const uint8_t* source, uint32_t length,
                       const char* name, uint8_t key = 0, const TransferPatch* patch = nullptr);
// Appends a file as a stored entry scrambled with key, whose record says the
// marker is at offset marker of the data (0: none). Records.
int archive_add_stored_file(ArchiveWriter* writer, const char* path, const char* name, uint8_t key,
                            int32_t marker);
// Appends a codec stream made beforehand (a whole file at path) as a
// compressed entry of unpacked bytes, whose record says the marker is at
// offset marker of the unpacked data (0: none). Records.
int archive_add_compressed_stream(ArchiveWriter* writer, const char* path, const char* name,
                                  int32_t unpacked, int32_t marker);
int archive_add_inline(ArchiveWriter* writer, const char* name, const uint8_t* bytes, int length);
// Copies an entry of from's input archive into to's output archive by mode;
// with a patch its content is patched on the way (a kept compressed entry
// cannot be: the copy fails). The record keeps the source's marker position.
// The copy belongs to the writer: it skips while the writer's error word is
// set, runs on the writer's workspace and progress, and records into the
// writer. The reader's word is neither checked nor touched, as by any
// lookup: it guards the reader's own extractions (a reader whose open failed
// has no file, and the copy fails).
int archive_copy_entry(const ArchiveReader* from, ArchiveWriter* to, const char* name,
                       ArchiveCopyMode mode, const TransferPatch* patch = nullptr);
// A second record for the data of an entry already in the output archive.
int archive_add_alias(ArchiveWriter* writer, const char* new_name, const char* existing_name);
inline int archive_output_count(const ArchiveWriter* writer) { return writer->record_count; }
// Appends zeros (up to 63) to the output archive's data so that its length is
// a multiple of multiple (at most 64) before the directory. Records.
int archive_pad_output(ArchiveWriter* writer, uint32_t multiple);
// Seals the output archive: the checksum of all its data so far becomes its
// last record. Records.
int archive_add_seal(ArchiveWriter* writer);
