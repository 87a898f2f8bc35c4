// Reading the archives this system writes (installers and installed
// screensaver files) for list, verify, extract and config: their
// directories come from outside and are checked before any of their numbers
// is used.
#include "tools/scrpack/inspect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "archive/archive.h"
#include "codec/codec.h"
#include "transfer/transfer.h"

namespace fs = std::filesystem;

namespace {

// Where entry data may lie: everything before the directory, which ends
// the archive (before a certificate table in a signed file).
int64_t data_end(const ArchiveReader* in) {
    // The directory takes the last archive_entry_count × ARCHIVE_RECORD_SIZE bytes before the
    // input end's `end`, so entry data must lie below that point. With three records, for example,
    // the data area stops three record sizes before `end`.
    return archive_input_end(in)->end - int64_t(archive_entry_count(in)) * ARCHIVE_RECORD_SIZE;
}

// True only when the seek and the read both succeed and exactly count bytes arrive. A short read
// near the end of the file counts as a failure.
bool read_at(const ArchiveReader* in, int64_t offset, void* buffer, uint32_t count) {
    uint32_t got = 0;
    FileHandle file = archive_input_handle(in);
    return file_seek(file, offset) && file_read(file, buffer, count, &got) && got == count;
}

// A stream's bytes, read in pieces of 16 blocks: a seek and a read for
// every block cost two system calls each.
class StreamReader {
  public:
    // Positions given to at are relative to the stream. offset_ places the stream in the file, and
    // stored_ bounds it. The buffer is allocated on first use and reused for every later piece.
    StreamReader(const ArchiveReader* in, int64_t offset, uint32_t stored)
        : in_(in), offset_(offset), stored_(stored) {}
    // count bytes from position in the stream (within its stored size), or
    // nullptr when they cannot be read.
    const uint8_t* at(uint32_t position, uint32_t count) {
        // The window [start_, start_ + held_) serves the request only when it covers position
        // through position + count. The 64-bit sum keeps a large count from wrapping past the
        // test. Any miss reloads the window starting at position.
        if (position < start_ || position - start_ + uint64_t(count) > held_) {
            start_ = position;
            // held_ is a piece or the bytes left in the stream, whichever is less, so a load never
            // reads past the stored size. Callers keep position at or below stored_:
            // stream_problem checks this before every call.
            held_ = std::min<uint32_t>(kPiece, stored_ - position);
            if (!buffer_)
                buffer_.reset(new uint8_t[kPiece]);  // not zeroed: each byte is read first
            // When fewer bytes remain than were asked for, or the read fails, the window is
            // emptied. The next call then reads again instead of serving stale bytes.
            if (held_ < count || !read_at(in_, offset_ + position, buffer_.get(), held_)) {
                held_ = 0;
                return nullptr;
            }
        }
        // The pointer stays valid only until a later call reloads the window.
        return buffer_.get() + (position - start_);
    }

  private:
    static constexpr uint32_t kPiece = 16 * CODEC_BLOCK_SIZE;
    const ArchiveReader* in_;
    int64_t offset_;
    uint32_t stored_;
    // An empty window at the start makes the first call with a non-zero count always load.
    uint32_t start_ = 0, held_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
};

std::string table_words(const ArchiveEnd& end) {
    return std::to_string(end.table_size) + " bytes at offset " + std::to_string(end.table_offset);
}

}  // namespace

std::string name_of(const ArchiveEntry* e) {
    // The buffer has room for ARCHIVE_NAME_SIZE bytes plus one. The returned string stops at the
    // first NUL in it.
    char name[ARCHIVE_NAME_SIZE + 1];
    entry_name(e, name);
    return name;
}

bool is_inline(const ArchiveEntry* e) { return entry_kind(e) == ARCHIVE_KIND_INLINE; }

int inline_length(const ArchiveEntry* e) {
    // The count byte is read as signed, so bytes from 0x80 up come out negative. Those, and
    // anything above ARCHIVE_INLINE_MAX, give 0: 0xF0 becomes −16, which gives 0, and 20 also
    // gives 0.
    int length = int8_t(entry_count_byte(e));
    return length < 0 || length > ARCHIVE_INLINE_MAX ? 0 : length;
}

std::string record_problem(const ArchiveReader* in, const ArchiveEntry* e) {
    char text[160];
    // The checks run in a fixed order: inline length, kind, magic, signs, data range, stored
    // against unpacked size, then marker. The first failure is reported, so each later check may
    // rely on the earlier ones holding.
    uint8_t kind = entry_kind(e);
    // An inline record carries its bytes in the record itself, so only its length byte is checked.
    // There is no offset or size to check.
    if (kind == ARCHIVE_KIND_INLINE) {
        int length = int8_t(entry_count_byte(e));
        if (length < 0 || length > ARCHIVE_INLINE_MAX) {
            snprintf(text, sizeof text, "its inline length %d is outside 0 to 16", length);
            return text;
        }
        return "";
    }
    if (kind != ARCHIVE_KIND_STORED && kind != ARCHIVE_KIND_COMPRESSED) {
        snprintf(text, sizeof text, "its record is damaged: unknown kind 0x%02X", unsigned(kind));
        return text;
    }
    if (!entry_has_magic(e)) {
        return "its record is damaged: no record length or magic";
    }
    int64_t offset = entry_data_offset(e), stored = entry_stored_size(e),
            unpacked = entry_unpacked_size(e);
    int64_t marker = entry_marker_position(e);
    // Negatives are rejected first, so the 64-bit sum below cannot wrap. Every data range that
    // ends inside the directory is then caught.
    if (offset < 0 || stored < 0 || unpacked < 0)
        return "its record is damaged: a negative offset or size";
    // For example, offset 1000 with 500 stored bytes against a data area ending at 1400 reaches
    // 1500 and is reported.
    if (offset + stored > data_end(in)) {
        snprintf(text, sizeof text,
                 "its data (%lld bytes at %lld) run past the data area, which ends at %lld",
                 (long long)stored, (long long)offset, (long long)data_end(in));
        return text;
    }
    // A stored entry's bytes are only xored on the way out, so its two sizes must agree. A
    // compressed entry's sizes may differ.
    if (kind == ARCHIVE_KIND_STORED && stored != unpacked) {
        snprintf(text, sizeof text,
                 "its record is damaged: stored size %lld differs from unpacked size %lld",
                 (long long)stored, (long long)unpacked);
        return text;
    }
    // −1 means there is no marker. Any other value must index a byte of the unpacked data: with
    // 100 unpacked bytes, 0 to 99 are allowed.
    if (marker != -1 && (marker < 0 || marker >= unpacked)) {
        snprintf(text, sizeof text,
                 "its record is damaged: marker position %lld lies outside its %lld bytes",
                 (long long)marker, (long long)unpacked);
        return text;
    }
    return "";
}

// Walks a compressed stream's blocks (block 0 with the length, then data
// blocks of 10240 bytes but the last) through the codec's own framing check
// to say what is wrong with it.
std::string stream_problem(const ArchiveReader* in, const ArchiveEntry* e, bool checksums) {
    const int64_t offset = entry_data_offset(e);  // sound records only: both from 0 to 2^31
    const uint32_t stored = uint32_t(entry_stored_size(e));
    char text[200];
    // The callers run record_problem first, so offset and stored are non-negative and lie inside
    // the data area.
    StreamReader reader(in, offset, stored);
    if (stored < 16) {
        snprintf(text, sizeof text, "its %u bytes are shorter than any compressed stream (16)",
                 stored);
        return text;
    }
    // Block 0 is exactly the codec header followed by a 4-byte little-endian length, so its size
    // is known before it is read.
    const uint32_t first_block = CODEC_HEADER_SIZE + 4;  // the header, then the length
    const uint8_t* block = reader.at(0, first_block);
    if (!block) return "its data cannot be read";
    uint32_t block_length = 0;
    // Block 0 must pass the full check and frame exactly header plus length. Otherwise the length
    // read next could come from the wrong bytes.
    if (codec_check_block(block, first_block, &block_length) != CODEC_BLOCK_SOUND ||
        block_length != first_block) {
        return "the stream's first block (its length) is damaged";
    }
    uint32_t length = load_le32(block + CODEC_HEADER_SIZE);
    // For example, a stream holding 5000 bytes under a record that says 4096 is reported here,
    // before any data block is walked.
    if (length != uint32_t(entry_unpacked_size(e))) {
        snprintf(text, sizeof text, "the stream holds %u bytes but the record says %d", length,
                 entry_unpacked_size(e));
        return text;
    }
    // Each data block's header gives its framed length, and position advances by that length. A
    // block shorter than CODEC_BLOCK_SIZE ends the walk. A stream whose last data block is full
    // therefore needs a shorter block after it, or the next pass reports it cut short.
    uint32_t position = first_block;
    for (int index = 1;; index++) {
        // At least a whole header must lie inside the stored size before a block is fetched. This
        // also keeps StreamReader::at within its stream.
        if (position + CODEC_HEADER_SIZE > stored) {
            snprintf(text, sizeof text,
                     "the stream is cut short before block %d (at %u of %u bytes)", index, position,
                     stored);
            return text;
        }
        uint32_t size = std::min<uint32_t>(CODEC_BLOCK_SIZE, stored - position);
        // Without checksums, only the header bytes need to be present. The block's framing is then
        // checked from them alone.
        block = reader.at(position, checksums ? size : uint32_t(CODEC_HEADER_SIZE));
        if (!block) return "its data cannot be read";
        CodecBlockCheck check = checksums ? codec_check_block(block, size, &block_length)
                                          : codec_check_block_header(block, size, &block_length);
        if (check == CODEC_BLOCK_BAD_HEADER) {
            snprintf(text, sizeof text, "block %d (at %u) has a damaged header", index, position);
            return text;
        }
        if (check == CODEC_BLOCK_BAD_CHECKSUM) {
            snprintf(text, sizeof text, "block %d (at %u) fails its checksum", index, position);
            return text;
        }
        position += block_length;
        // For example, data blocks of 10240 and 3000 bytes advance position by 13240 past block 0,
        // and the 3000-byte block stops the walk.
        if (block_length < CODEC_BLOCK_SIZE) break;
    }
    // This catches bytes left over after the short block that ended the walk, as well as blocks
    // whose framed lengths run past the stored size.
    if (position != stored) {
        snprintf(text, sizeof text, "the stream ends at %u but the record holds %u bytes", position,
                 stored);
        return text;
    }
    return "";
}

bool read_through(const ArchiveReader* in, const ArchiveEntry* e, FileHandle destination,
                  uint32_t* delivered) {
    *delivered = 0;
    // An inline entry is written straight from its record. Success means all of its inline_length
    // bytes were written.
    if (is_inline(e)) {
        int length = inline_length(e);
        return file_write(destination, entry_inline_bytes(e), uint32_t(length), delivered) &&
               *delivered == uint32_t(length);
    }
    // The job reads from the input handle, so the seek first places the handle at the entry's
    // data.
    if (!file_seek(archive_input_handle(in), entry_data_offset(e))) return false;
    TransferJob job = transfer_job(transfer_from_file(archive_input_handle(in)),
                                   transfer_to_file(destination), uint32_t(entry_stored_size(e)));
    // A compressed entry is expanded. A stored entry gets its key applied to each byte as it is
    // read.
    if (entry_kind(e) == ARCHIVE_KIND_COMPRESSED) {
        job.engine = TRANSFER_EXPAND;
    } else {
        job.key = entry_key(e);
        job.key_use = TRANSFER_KEY_ON_READ;
    }
    int ok = transfer_run(&job, in->workspace);
    *delivered = job.outcome.delivered;
    // Success also needs exactly the record's unpacked size to come out, so a short or long result
    // fails even when the job succeeds.
    return ok && *delivered == uint32_t(entry_unpacked_size(e));
}

std::string content_problem(const ArchiveReader* in, const ArchiveEntry* e, FileHandle destination,
                            bool expanded) {
    std::string problem = record_problem(in, e);
    if (!problem.empty()) return problem;
    // A compressed stream is walked with checksums first. When it was already expanded whole
    // (expanded), that walk is all that is done and nothing is written.
    if (!is_inline(e) && entry_kind(e) == ARCHIVE_KIND_COMPRESSED) {
        problem = stream_problem(in, e);
        if (!problem.empty() || expanded) return problem;
    }
    uint32_t delivered = 0;
    // The record is sound by this point, so a failure here comes from reading, writing or
    // expanding. The message below is chosen by the entry's kind.
    if (read_through(in, e, destination, &delivered)) return "";
    if (is_inline(e)) return "its bytes cannot be written";
    if (entry_kind(e) == ARCHIVE_KIND_STORED) return "its data cannot be read or written";
    char text[120];
    snprintf(text, sizeof text, "its compressed data do not expand (%u of %d bytes came out)",
             delivered, entry_unpacked_size(e));
    return text;
}

std::string kind_name(const ArchiveEntry* e) {
    switch (entry_kind(e)) {
        case ARCHIVE_KIND_STORED:
            return "stored";
        case ARCHIVE_KIND_COMPRESSED:
            return "compressed";
        case ARCHIVE_KIND_INLINE:
            return "inline";
        default: {
            char text[16];
            snprintf(text, sizeof text, "0x%02X", unsigned(entry_kind(e)));
            return text;
        }
    }
}

int shares_data_with(const ArchiveReader* in, int index) {
    const ArchiveEntry* e = archive_entry_at(in, index);
    if (is_inline(e)) return -1;
    // Only earlier records are compared, and the first match is returned. Every record in a group
    // of shared data therefore names the group's earliest record, and that record itself gets −1.
    // A match needs offset, stored size, kind and key all equal; inline records never match.
    for (int j = 0; j < index; j++) {
        const ArchiveEntry* o = archive_entry_at(in, j);
        if (!is_inline(o) && entry_data_offset(o) == entry_data_offset(e) &&
            entry_stored_size(o) == entry_stored_size(e) && entry_kind(o) == entry_kind(e) &&
            entry_key(o) == entry_key(e)) {
            return j;
        }
    }
    return -1;
}

bool is_seal(const ArchiveEntry* e) {
    return is_inline(e) && entry_name_matches(e, ARCHIVE_SEAL_NAME);
}

// An installer whose configuration says it was sealed must carry its seal.
std::string seal_failure(const ArchiveReader* in, ArchiveSeal* seal) {
    ConfigBlock block;
    // The seal is required only when the configuration block reads and says the installer was
    // sealed. Without a readable configuration, a missing seal is no failure.
    bool required = read_installer_config(in, &block) && config_sealed(&block);
    archive_check_seal(in, archive_input_end(in)->end, required, seal);
    char text[200];
    // No seal and a sound seal both give an empty result.
    if (seal->state == ARCHIVE_SEAL_NONE || seal->state == ARCHIVE_SEAL_SOUND) return "";
    if (seal->state == ARCHIVE_SEAL_MISSING) {
        snprintf(text, sizeof text,
                 "its configuration says it was sealed, but its directory holds no %s entry",
                 ARCHIVE_SEAL_NAME);
    } else if (seal->state == ARCHIVE_SEAL_UNREADABLE) {
        snprintf(text, sizeof text, "the %u bytes it covers cannot be read", seal->length);
    } else if (const ArchiveEntry* e = archive_find(in, ARCHIVE_SEAL_NAME, ARCHIVE_FIND_ANY);
               !e || !is_inline(e) || entry_count_byte(e) != ARCHIVE_SEAL_SIZE) {
        snprintf(text, sizeof text, "its entry %s is not a seal of %d bytes", ARCHIVE_SEAL_NAME,
                 int(ARCHIVE_SEAL_SIZE));
    } else if (int64_t(seal->length) != seal->data_end) {
        snprintf(text, sizeof text, "it covers %u bytes, but %lld lie in front of the directory",
                 seal->length, (long long)seal->data_end);
    } else {
        snprintf(text, sizeof text,
                 "its CRC-32 is %08X, the %u bytes in front of the directory give %08X", seal->crc,
                 seal->length, seal->computed);
    }
    return text;
}

const char* seal_word(int state) {
    // By ArchiveSealState.
    static const char* const kWords[] = {"none", "ok", "mismatch", "unreadable", "missing"};
    static_assert(ARCHIVE_SEAL_NONE == 0 && ARCHIVE_SEAL_SOUND == 1 && ARCHIVE_SEAL_MISMATCH == 2 &&
                      ARCHIVE_SEAL_UNREADABLE == 3 && ARCHIVE_SEAL_MISSING == 4,
                  "the words follow the states");
    // The static_assert ties the array's order to the states. Any state outside 0 to 4 is called
    // "unreadable".
    return state >= 0 && state < 5 ? kWords[state] : "unreadable";
}

std::string signature_summary(const ArchiveEnd& end) {
    // A sound signature gives its table. Otherwise a problem with the certificate-table entry is
    // added after "not signed", when there is one.
    if (end.signature == ARCHIVE_SIGNED)
        return "signed: a certificate table of " + table_words(end);
    std::string problem = signature_problem(end);
    return problem.empty() ? "not signed" : "not signed: " + problem;
}

std::string signature_problem(const ArchiveEnd& end) {
    switch (end.signature) {
        case ARCHIVE_TABLE_OUTSIDE:
            return "its certificate table (" + table_words(end) +
                   ") would run past the end of the file (" + std::to_string(end.file_size) +
                   " bytes): cut short, or its header is damaged";
        case ARCHIVE_TABLE_NOT_LAST: {
            // The table's end is rounded up to a multiple of 8. For example, offset 1000 and size
            // 1234 end at 2234, which rounds to 2240, so a 2300-byte file has 60 bytes following.
            int64_t table_end = (int64_t(end.table_offset) + end.table_size + 7) / 8 * 8;
            return std::to_string(end.file_size - table_end) +
                   " bytes follow its certificate table (" + table_words(end) +
                   "): a signed file ends with its table, so it was changed after signing";
        }
        case ARCHIVE_TABLE_MALFORMED:
            return "its certificate-table entry (" + table_words(end) +
                   ") names no certificate table after the program: its header is damaged";
        default:
            return "";
    }
}

// workspace is declared before reader, so it exists when archive_reader_init is handed it.
InputArchive::InputArchive() : workspace(new TransferWorkspace()) {
    archive_reader_init(&reader, workspace.get(), nullptr);
}

// The destructor body runs before workspace is freed, so the reader is closed while its workspace
// still exists. This happens on every way out of a command, early returns included.
InputArchive::~InputArchive() { archive_close(&reader); }

bool open_input_archive(ArchiveReader* in, const std::string& file, Console& console) {
    archive_reset_errors(in, 1);
    if (archive_open_read(in, file.c_str()) != kFileInvalid) return true;
    // The end is copied after the failed open. The default case below chooses its message from
    // this copy's signature state.
    const ArchiveEnd end = *archive_input_end(in);
    std::error_code ec;
    switch (archive_open_stage(in)) {
        case ARCHIVE_STAGE_NOT_OPENED:
            console.err << "scrpack: cannot open " << file
                        << (fs::exists(file, ec) ? "" : ": no such file") << '\n';
            break;
        case ARCHIVE_STAGE_SHORT_READ:
            console.err << "scrpack: cannot read the end of " << file << '\n';
            break;
        case ARCHIVE_STAGE_TOO_LARGE:
            console.err << "scrpack: " << file << " holds " << fs::file_size(file, ec)
                        << " bytes: too large for an installer or screensaver file, whose "
                           "offsets end at 2 GiB\n";
            break;
        default:
            // The file was read, but no directory was found at its end. A table that runs outside
            // the file or is not last comes first, then any other table problem, then a sound
            // signature with no directory ending where its table starts. Anything else is simply
            // not an archive.
            if (end.signature == ARCHIVE_TABLE_OUTSIDE || end.signature == ARCHIVE_TABLE_NOT_LAST) {
                // Whatever stands at its end is not read: it may be an archive
                // appended after the signature.
                console.err << "scrpack: " << file << ": " << signature_problem(end)
                            << "; damaged: nothing in it is read\n";
            } else if (!signature_problem(end).empty()) {
                console.err << "scrpack: " << file << ": " << signature_problem(end)
                            << "; no archive directory at its end\n";
            } else if (end.signature == ARCHIVE_SIGNED) {
                console.err << "scrpack: " << file
                            << ": signed, but no archive directory ends where its certificate "
                               "table starts (offset "
                            << end.table_offset
                            << "): damaged, or signed from an installer whose length was no "
                               "multiple of 8 (build it again and sign that)\n";
            } else {
                console.err << "scrpack: " << file
                            << ": no archive directory at its end: not an installer or "
                               "screensaver file, or damaged\n";
            }
    }
    archive_reset_errors(in, 1);
    return false;
}

bool read_installer_config(const ArchiveReader* in, ConfigBlock* block) {
    if (archive_entry_count(in) < 1) return false;
    const ArchiveEntry* e = archive_entry_at(in, 0);
    // The configuration lives in the first record only when that record is sound and stored, so
    // that its marker and key apply to plain bytes.
    if (!record_problem(in, e).empty() || entry_kind(e) != ARCHIVE_KIND_STORED) return false;
    int32_t marker = entry_marker_position(e);
    // The marker must leave room for a whole block inside the unpacked data. The 64-bit sum keeps
    // a large marker from wrapping: the last allowed marker is unpacked − CONFIG_BLOCK_SIZE.
    if (marker < 0 || int64_t(marker) + CONFIG_BLOCK_SIZE > entry_unpacked_size(e)) return false;
    if (!read_at(in, int64_t(entry_data_offset(e)) + marker, block, CONFIG_BLOCK_SIZE))
        return false;
    // The stored entry's key is removed from the block as read_through would remove it. The
    // block's length field is then checked, and finally it is descrambled.
    xor_bytes(reinterpret_cast<uint8_t*>(block), CONFIG_BLOCK_SIZE, entry_key(e));
    if (load_le32(block->length) != CONFIG_DATA_SIZE) return false;
    return descramble_config(block) == 1;
}

bool read_installer_program(const ArchiveReader* in, std::vector<uint8_t>* program) {
    // Sizes above the limit are refused before the vector is resized, so a damaged size cannot ask
    // for gigabytes.
    const uint32_t kProgramMax = 64 * 1024 * 1024;  // stubs are tens of KiB
    if (archive_entry_count(in) < 1) return false;
    const ArchiveEntry* e = archive_entry_at(in, 0);
    if (!record_problem(in, e).empty() || entry_kind(e) != ARCHIVE_KIND_STORED) return false;
    uint32_t size = uint32_t(entry_unpacked_size(e));
    if (size > kProgramMax) return false;
    program->resize(size);
    // A zero-size program skips the read and returns an empty vector with true.
    if (size && !read_at(in, int64_t(entry_data_offset(e)), program->data(), size)) return false;
    xor_bytes(program->data(), size, entry_key(e));
    return true;
}

std::string first_entry_problem(const ArchiveReader* in, const std::vector<bool>& expanded) {
    // Entries are read through into the null device, so each one is fully read and its output is
    // thrown away.
    FileHandle sink = file_create(kNullDevice, FILE_CREATE_ALWAYS, nullptr);
    if (sink == kFileInvalid) return std::string("cannot open ") + kNullDevice;
    std::string found;
    // The loop stops at the first problem. An index past the end of expanded counts as not
    // expanded. The sink is closed on both results.
    for (int i = 0; i < archive_entry_count(in) && found.empty(); i++) {
        const ArchiveEntry* e = archive_entry_at(in, i);
        bool checked = size_t(i) < expanded.size() && expanded[size_t(i)];
        std::string problem = content_problem(in, e, sink, checked);
        if (!problem.empty()) found = "entry '" + printable(name_of(e)) + "': " + problem;
    }
    file_close(sink);
    return found;
}

bool read_installer_texts(ArchiveReader* in, TextRecords* records) {
    records->clear();
    const ArchiveEntry* e = archive_find(in, kTextEntryName, ARCHIVE_FIND_DATA);
    int32_t size = e ? entry_unpacked_size(e) : -1;
    // The size test comes first, so a missing entry (size −1) is refused before record_problem
    // would be given null. Accepted sizes are even, from 2 to 65536 bytes.
    if (size <= 0 || size > 65536 || size % 2 || !record_problem(in, e).empty()) return false;
    std::vector<uint8_t> bytes(size_t(size), 0);
    archive_reset_errors(in, 1);
    // The buffer holds exactly the record's unpacked size. Extraction succeeds when
    // archive_extract_to_memory returns non-zero.
    bool read = archive_extract_to_memory(in, kTextEntryName, bytes.data(), size) != 0;
    archive_reset_errors(in, 1);
    if (!read) return false;
    *records = text_records(bytes);
    return true;
}

bool is_text_entry(const ArchiveEntry* e) {
    // The texts' record is the non-inline one with kTextEntryName. An inline record of that name
    // does not count.
    return !is_inline(e) && entry_name_matches(e, kTextEntryName);
}
