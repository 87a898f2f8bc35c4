// scrpack list, verify, extract and config: reading archives this system
// writes (installers and installed screensaver files). Their directories
// come from outside and are checked before any of their numbers is used.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <set>

#include "archive/archive.h"
#include "codec/codec.h"
#include "tools/scrpack/scrpack.h"
#include "transfer/transfer.h"

namespace fs = std::filesystem;

namespace {


std::string name_of(const ArchiveEntry* e) {
    char name[ARCHIVE_NAME_SIZE + 1];
    entry_name(e, name);
    return name;
}

bool is_inline(const ArchiveEntry* e) { return entry_kind(e) == ARCHIVE_KIND_INLINE; }

// An inline record's length as the reader takes it (0 when out of range).
int inline_length(const ArchiveEntry* e) {
    int length = int8_t(entry_count_byte(e));
    return length < 0 || length > ARCHIVE_INLINE_MAX ? 0 : length;
}

// Where entry data may lie: everything before the directory, which ends
// the archive (before a certificate table in a signed file).
int64_t data_end() {
    return archive_input_end()->end - int64_t(archive_entry_count()) * ARCHIVE_RECORD_SIZE;
}

bool read_at(int64_t offset, void* buffer, uint32_t count) {
    uint32_t got = 0;
    FileHandle in = archive_input_handle();
    return file_seek(in, offset) && file_read(in, buffer, count, &got) && got == count;
}

// Why a record cannot describe sound data; empty when it can.
std::string record_problem(const ArchiveEntry* e) {
    char text[160];
    uint8_t kind = entry_kind(e);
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
    if (offset < 0 || stored < 0 || unpacked < 0)
        return "its record is damaged: a negative offset or size";
    if (offset + stored > data_end()) {
        snprintf(text, sizeof text,
                 "its data (%lld bytes at %lld) run past the data area, which ends at %lld",
                 (long long)stored, (long long)offset, (long long)data_end());
        return text;
    }
    if (kind == ARCHIVE_KIND_STORED && stored != unpacked) {
        snprintf(text, sizeof text,
                 "its record is damaged: stored size %lld differs from unpacked size %lld",
                 (long long)stored, (long long)unpacked);
        return text;
    }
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
std::string stream_problem(const ArchiveEntry* e) {
    const int64_t offset = entry_data_offset(e);  // sound records only: both from 0 to 2^31
    const uint32_t stored = uint32_t(entry_stored_size(e));
    char text[200];
    std::vector<uint8_t> block(CODEC_BLOCK_SIZE);
    if (stored < 16) {
        snprintf(text, sizeof text, "its %u bytes are shorter than any compressed stream (16)",
                 stored);
        return text;
    }
    const uint32_t first_block = CODEC_HEADER_SIZE + 4;  // the header, then the length
    if (!read_at(offset, block.data(), first_block)) return "its data cannot be read";
    uint32_t block_length = 0;
    if (codec_check_block(block.data(), first_block, &block_length) != CODEC_BLOCK_SOUND ||
        block_length != first_block) {
        return "the stream's first block (its length) is damaged";
    }
    uint32_t length = load_le32(block.data() + CODEC_HEADER_SIZE);
    if (length != uint32_t(entry_unpacked_size(e))) {
        snprintf(text, sizeof text, "the stream holds %u bytes but the record says %d", length,
                 entry_unpacked_size(e));
        return text;
    }
    uint32_t position = first_block;
    for (int index = 1;; index++) {
        if (position + CODEC_HEADER_SIZE > stored) {
            snprintf(text, sizeof text,
                     "the stream is cut short before block %d (at %u of %u bytes)", index, position,
                     stored);
            return text;
        }
        uint32_t size = std::min<uint32_t>(CODEC_BLOCK_SIZE, stored - position);
        if (!read_at(offset + position, block.data(), size)) return "its data cannot be read";
        CodecBlockCheck check = codec_check_block(block.data(), size, &block_length);
        if (check == CODEC_BLOCK_BAD_HEADER) {
            snprintf(text, sizeof text, "block %d (at %u) has a damaged header", index, position);
            return text;
        }
        if (check == CODEC_BLOCK_BAD_CHECKSUM) {
            snprintf(text, sizeof text, "block %d (at %u) fails its checksum", index, position);
            return text;
        }
        position += block_length;
        if (block_length < CODEC_BLOCK_SIZE) break;
    }
    if (position != stored) {
        snprintf(text, sizeof text, "the stream ends at %u but the record holds %u bytes", position,
                 stored);
        return text;
    }
    return "";
}

// A new file in folder under a name that no entry can have (entry names hold
// at most 16 characters), created exclusively: nothing that stands at a name
// is opened or followed, a name taken is passed over. *path receives it.
FileHandle create_working_file(const fs::path& folder, std::string* path) {
    for (int n = 0; n < 1000; n++) {
        *path = (folder / (".scrpack-extract-" + std::to_string(n) + ".part")).string();
        int exists = 0;
        FileHandle file = file_create(path->c_str(), FILE_CREATE_NEW, &exists);
        if (file != kFileInvalid || !exists) return file;
    }
    return kFileInvalid;
}

// Runs an entry's data through the installer's own reading path into
// destination; *delivered receives the bytes written.
bool read_through(const ArchiveEntry* e, FileHandle destination, uint32_t* delivered) {
    *delivered = 0;
    if (is_inline(e)) {
        int length = inline_length(e);
        return file_write(destination, entry_inline_bytes(e), uint32_t(length), delivered) &&
               *delivered == uint32_t(length);
    }
    if (!file_seek(archive_input_handle(), entry_data_offset(e))) return false;
    uint32_t length = uint32_t(entry_stored_size(e));
    TransferFlags flags =
        entry_kind(e) == ARCHIVE_KIND_COMPRESSED ? TransferFlags(TRANSFER_EXPAND) : entry_key(e);
    int ok = transfer(archive_input_handle(), destination, &length, flags);
    *delivered = length;
    return ok && length == uint32_t(entry_unpacked_size(e));
}

// Why an entry's content cannot be read; empty when it reads through. A
// compressed stream already expanded before it was written (expanded) is
// only walked block by block.
std::string content_problem(const ArchiveEntry* e, FileHandle destination, bool expanded = false) {
    std::string problem = record_problem(e);
    if (!problem.empty()) return problem;
    if (!is_inline(e) && entry_kind(e) == ARCHIVE_KIND_COMPRESSED) {
        problem = stream_problem(e);
        if (!problem.empty() || expanded) return problem;
    }
    uint32_t delivered = 0;
    if (read_through(e, destination, &delivered)) return "";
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

// An earlier record with the same data area, or -1.
int shares_data_with(int index) {
    const ArchiveEntry* e = archive_entry_at(index);
    if (is_inline(e)) return -1;
    for (int j = 0; j < index; j++) {
        const ArchiveEntry* o = archive_entry_at(j);
        if (!is_inline(o) && entry_data_offset(o) == entry_data_offset(e) &&
            entry_stored_size(o) == entry_stored_size(e) && entry_kind(o) == entry_kind(e) &&
            entry_key(o) == entry_key(e)) {
            return j;
        }
    }
    return -1;
}

// A field's value as TOML, its text decoded, and its limit for a comment.
std::string field_text(const ConfigField& f, const uint8_t* slot) {
    const char* text = reinterpret_cast<const char*>(slot);
    return cp1252_to_utf8(std::string(text, strnlen(text, f.size - 1)));
}

std::string field_value(const ConfigField& f, const uint8_t* slot) {
    switch (f.kind) {
        case FIELD_TEXT:
            return toml_quote(field_text(f, slot));
        case FIELD_FLAG:
            return slot[0] ? "true" : "false";
        case FIELD_BYTE:
            return std::to_string(slot[0]);
        case FIELD_ACTION:
            return action_name(slot[0]) ? toml_quote(action_name(slot[0])) : std::to_string(slot[0]);
        case FIELD_INT32:
            return std::to_string(int32_t(load_le32(slot)));
    }
    return "";
}

std::string field_limit(const ConfigField& f) {
    return f.kind == FIELD_TEXT ? ", at most " + std::to_string(f.size - 1) + " characters" : "";
}

bool is_seal(const ArchiveEntry* e) {
    return is_inline(e) && same_name(name_of(e), ARCHIVE_SEAL_NAME);
}

// Checks the open input archive's seal into *seal, as the installer does: an
// installer whose configuration says it was sealed must carry its seal. Why
// it fails, or empty when it is sound or there is none.
std::string seal_failure(ArchiveSeal* seal) {
    ConfigBlock block;
    bool required = read_installer_config(&block) && config_sealed(&block);
    archive_check_seal(archive_input_end()->end, required, seal);
    char text[200];
    if (seal->state == ARCHIVE_SEAL_NONE || seal->state == ARCHIVE_SEAL_SOUND) return "";
    if (seal->state == ARCHIVE_SEAL_MISSING) {
        snprintf(text, sizeof text,
                 "its configuration says it was sealed, but its directory holds no %s entry",
                 ARCHIVE_SEAL_NAME);
    } else if (seal->state == ARCHIVE_SEAL_UNREADABLE) {
        snprintf(text, sizeof text, "the %u bytes it covers cannot be read", seal->length);
    } else if (const ArchiveEntry* e = archive_find(ARCHIVE_SEAL_NAME, ARCHIVE_FIND_ANY);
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

// verify's word for a seal state.
const char* seal_word(int state) {
    switch (state) {
        case ARCHIVE_SEAL_SOUND: return "ok";
        case ARCHIVE_SEAL_NONE: return "none";
        case ARCHIVE_SEAL_MISMATCH: return "mismatch";
        case ARCHIVE_SEAL_MISSING: return "missing";
        default: return "unreadable";
    }
}

std::string table_words(const ArchiveEnd& end) {
    return std::to_string(end.table_size) + " bytes at offset " + std::to_string(end.table_offset);
}

}  // namespace

std::string signature_summary(const ArchiveEnd& end) {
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

bool open_input_archive(const std::string& file, Console& console) {
    archive_reset_errors(1);
    if (archive_open_read(file.c_str()) != kFileInvalid) return true;
    const ArchiveEnd end = *archive_input_end();
    std::error_code ec;
    switch (archive_open_stage()) {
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
            if (!signature_problem(end).empty()) {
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
    archive_reset_errors(1);
    return false;
}

bool read_installer_config(ConfigBlock* block) {
    if (archive_entry_count() < 1) return false;
    const ArchiveEntry* e = archive_entry_at(0);
    if (!record_problem(e).empty() || entry_kind(e) != ARCHIVE_KIND_STORED) return false;
    int32_t marker = entry_marker_position(e);
    if (marker < 0 || int64_t(marker) + CONFIG_BLOCK_SIZE > entry_unpacked_size(e)) return false;
    if (!read_at(int64_t(entry_data_offset(e)) + marker, block, CONFIG_BLOCK_SIZE)) return false;
    xor_bytes(reinterpret_cast<uint8_t*>(block), CONFIG_BLOCK_SIZE, entry_key(e));
    if (load_le32(block->length) != CONFIG_DATA_SIZE) return false;
    return descramble_config(block) == 1;
}

std::string first_entry_problem(const std::vector<bool>& expanded) {
    FileHandle sink = file_create(kNullDevice, FILE_CREATE_ALWAYS, nullptr);
    if (sink == kFileInvalid) return std::string("cannot open ") + kNullDevice;
    std::string found;
    for (int i = 0; i < archive_entry_count() && found.empty(); i++) {
        const ArchiveEntry* e = archive_entry_at(i);
        bool checked = size_t(i) < expanded.size() && expanded[size_t(i)];
        std::string problem = content_problem(e, sink, checked);
        if (!problem.empty()) found = "entry '" + printable(name_of(e)) + "': " + problem;
    }
    file_close(sink);
    return found;
}

namespace {

std::string json_entry_common(const ArchiveEntry* e, int index) {
    bool in_record = is_inline(e);
    int same = shares_data_with(index);
    std::string j = "{\"name\": " + json_quote(cp1252_to_utf8(name_of(e))) +
                    ", \"kind\": " + json_quote(kind_name(e));
    if (!in_record) {
        j += ", \"key\": " + std::to_string(entry_key(e)) +
             ", \"offset\": " + std::to_string(entry_data_offset(e)) +
             ", \"stored\": " + std::to_string(entry_stored_size(e)) +
             ", \"unpacked\": " + std::to_string(entry_unpacked_size(e)) + ", \"marker\": " +
             (entry_marker_position(e) >= 0 ? std::to_string(entry_marker_position(e)) : "null");
    } else {
        j += ", \"bytes\": " + std::to_string(inline_length(e));
    }
    j += ", \"same_data_as\": " +
         (same >= 0 ? json_quote(cp1252_to_utf8(name_of(archive_entry_at(same)))) : "null");
    return j;
}

int list_json(const std::string& file, Console& console) {
    ConfigBlock block;
    std::ostream& out = console.out;
    out << "{\"file\": " << json_quote(file)
        << ", \"installer\": " << (read_installer_config(&block) ? "true" : "false")
        << ", \"entries\": [";
    for (int i = 0; i < archive_entry_count(); i++) {
        out << (i ? ",\n  " : "\n  ") << json_entry_common(archive_entry_at(i), i) << '}';
    }
    out << "\n]}\n";
    archive_close(archive_input_handle());
    return EXIT_SUCCESS_STATUS;
}

}  // namespace

int command_list(const std::string& file, Console& console) {
    if (!open_input_archive(file, console)) return EXIT_INPUT;
    if (console.json) return list_json(file, console);
    std::ostream& out = console.out;
    out << std::left << std::setw(17) << "NAME" << std::setw(11) << "KIND" << std::right
        << std::setw(4) << "KEY" << std::setw(11) << "OFFSET" << std::setw(11) << "STORED"
        << std::setw(11) << "UNPACKED" << std::setw(11) << "MARKER" << ' ' << std::setw(6)
        << "RATIO" << '\n';
    int count = archive_entry_count();
    for (int i = 0; i < count; i++) {
        const ArchiveEntry* e = archive_entry_at(i);
        bool in_record = is_inline(e);
        char key[8] = "-", ratio[16] = "-", marker[16] = "-";
        if (!in_record && entry_key(e)) snprintf(key, sizeof key, "%02X", unsigned(entry_key(e)));
        int64_t stored = in_record ? inline_length(e) : entry_stored_size(e);
        int64_t unpacked = in_record ? inline_length(e) : entry_unpacked_size(e);
        if (!in_record && unpacked > 0) {
            snprintf(ratio, sizeof ratio, "%lld%%",
                     (long long)((stored * 100 + unpacked / 2) / unpacked));
        }
        if (!in_record && entry_marker_position(e) >= 0) {
            snprintf(marker, sizeof marker, "%d", entry_marker_position(e));
        }
        out << std::left << std::setw(17) << printable(name_of(e)) << std::setw(11) << kind_name(e)
            << std::right << std::setw(4) << key << std::setw(11);
        if (in_record)
            out << "-";
        else
            out << entry_data_offset(e);
        out << std::setw(11) << stored << std::setw(11) << unpacked << std::setw(11) << marker
            << ' ' << std::setw(6) << ratio;
        int same = shares_data_with(i);
        if (same >= 0) out << "  same data as " << printable(name_of(archive_entry_at(same)));
        if (is_seal(e) && inline_length(e) == ARCHIVE_SEAL_SIZE) {
            out << "  the seal of the " << load_le32(e->bytes + 23)
                << " bytes in front of the directory";
        }
        out << '\n';
    }
    ConfigBlock block;
    if (!console.quiet) {
        out << signature_summary(*archive_input_end()) << '\n';
        out << count << (count == 1 ? " entry" : " entries")
            << (read_installer_config(&block) ? "; an installer (its configuration: scrpack config)"
                                              : "")
            << '\n';
    }
    archive_close(archive_input_handle());
    return EXIT_SUCCESS_STATUS;
}

int command_verify(const std::string& file, Console& console) {
    if (!open_input_archive(file, console)) return EXIT_INPUT;
    ArchiveSeal seal;
    const std::string seal_problem = seal_failure(&seal);
    if (console.json) {
        // The seal goes into the JSON document.
    } else if (!seal_problem.empty()) {
        console.out << "seal: " << seal_word(seal.state) << '\n';
    } else if (!console.quiet) {
        console.out << (seal.state == ARCHIVE_SEAL_SOUND ? "seal: ok\n" : "not sealed\n");
    }
    FileHandle sink = file_create(kNullDevice, FILE_CREATE_ALWAYS, nullptr);
    if (sink == kFileInvalid) {
        console.err << "scrpack: cannot open " << kNullDevice << '\n';
        archive_close(archive_input_handle());
        return EXIT_INPUT;
    }
    int count = archive_entry_count(), damaged = 0;
    std::string json;
    for (int i = 0; i < count; i++) {
        const ArchiveEntry* e = archive_entry_at(i);
        std::string problem = content_problem(e, sink);
        std::string name = printable(name_of(e));
        if (console.json) {
            json += std::string(i ? ",\n  " : "\n  ") + "{\"name\": " +
                    json_quote(cp1252_to_utf8(name_of(e))) + ", \"kind\": " + json_quote(kind_name(e)) +
                    ", \"bytes\": " +
                    std::to_string(is_inline(e) ? inline_length(e) : entry_unpacked_size(e)) +
                    ", \"sound\": " + (problem.empty() ? "true" : "false") +
                    ", \"problem\": " + (problem.empty() ? "null" : json_quote(problem)) + "}";
            damaged += !problem.empty();
        } else if (!problem.empty()) {
            damaged++;
            console.out << std::left << std::setw(17) << name << "DAMAGED: " << problem << '\n';
        } else if (!console.quiet) {
            console.out << std::left << std::setw(17) << name << "ok (" << kind_name(e) << ", "
                        << (is_inline(e) ? inline_length(e) : entry_unpacked_size(e))
                        << " bytes)\n";
        }
    }
    file_close(sink);
    ConfigBlock block;
    bool installer = read_installer_config(&block);
    const ArchiveEnd end = *archive_input_end();
    archive_close(archive_input_handle());
    archive_reset_errors(1);
    if (!seal_problem.empty())
        console.err << "scrpack: " << file << ": the seal fails: " << seal_problem << '\n';
    if (console.json) {
        bool sound = !damaged && seal_problem.empty() && signature_problem(end).empty();
        console.out << "{\"file\": " << json_quote(file) << ", \"sound\": "
                    << (sound ? "true" : "false") << ", \"damaged\": " << damaged
                    << ", \"configuration_readable\": " << (installer ? "true" : "false")
                    << ", \"seal\": \"" << seal_word(seal.state) << "\", \"entries\": [" << json << "\n]}\n";
        return sound ? EXIT_SUCCESS_STATUS : EXIT_INPUT;
    }
    if (damaged) {
        console.err << "scrpack: " << file << ": " << damaged << " of " << count
                    << (count == 1 ? " entry" : " entries") << " damaged\n";
    }
    if (!seal_problem.empty() || damaged) return EXIT_INPUT;
    // The archive reads at the file's end, but its header names a
    // certificate table that cannot be one: Windows sees a broken signature.
    if (!signature_problem(end).empty()) {
        console.err << "scrpack: " << file << ": " << signature_problem(end) << '\n';
        return EXIT_INPUT;
    }
    if (!console.quiet) {
        console.out << file << ": all " << count << (count == 1 ? " entry" : " entries") << " sound"
                    << (seal.state == ARCHIVE_SEAL_SOUND ? ", sealed" : "")
                    << (installer ? ", configuration readable" : "") << "; "
                    << signature_summary(end) << '\n';
    }
    return EXIT_SUCCESS_STATUS;
}

int command_extract(const std::string& file, const std::vector<std::string>& names,
                    const std::string& directory, Console& console) {
    if (!open_input_archive(file, console)) return EXIT_INPUT;
    int count = archive_entry_count(), failures = 0;
    // What reads through is still extracted: only the checksum of each
    // compressed block vouches for it then.
    ArchiveSeal seal;
    const std::string seal_problem = seal_failure(&seal);
    if (!seal_problem.empty()) {
        console.err << "scrpack: " << file << ": the seal fails: " << seal_problem
                    << "; extracting the entries that read through\n";
        failures++;
    }
    std::vector<int> chosen;
    for (const std::string& wanted : names) {
        int found = -1;
        for (int i = 0; i < count && found < 0; i++) {
            if (same_name(name_of(archive_entry_at(i)), wanted)) found = i;
        }
        if (found < 0) {
            console.err << "scrpack: " << file << " has no entry named " << printable(wanted)
                        << '\n';
            failures++;
        } else if (std::find(chosen.begin(), chosen.end(), found) == chosen.end()) {
            chosen.push_back(found);
        }
    }
    if (names.empty()) {
        for (int i = 0; i < count; i++) chosen.push_back(i);
    }
    std::error_code ec;
    fs::path dir = directory.empty() ? fs::path(".") : fs::path(directory);
    if (!chosen.empty()) fs::create_directories(dir, ec);
    std::set<int> done;
    std::vector<std::pair<fs::path, std::string>> written;  // files made, with their entries
    for (int i : chosen) {
        const ArchiveEntry* e = archive_entry_at(i);
        std::string name = name_of(e);
        if (const char* problem = entry_name_problem(name)) {
            console.err << "scrpack: refused entry " << printable(name) << ": " << problem << '\n';
            failures++;
            continue;
        }
        // A later record of a name already written would overwrite it.
        int earlier = -1;
        for (int d : done) {
            if (same_name(name_of(archive_entry_at(d)), name)) earlier = d;
        }
        if (earlier >= 0) {
            if (shares_data_with(i) == earlier) continue;
            console.err << "scrpack: refused entry " << printable(name)
                        << ": an earlier entry has that name\n";
            failures++;
            continue;
        }
        done.insert(i);
        fs::path target = dir / name;
        std::string path = target.string();
        // So would one whose name the system takes for an earlier file's
        // (a short 8.3 name, or letters of another case).
        std::string clash;
        for (const auto& [file, entry] : written) {
            if (clash.empty() && fs::equivalent(target, file, ec)) clash = entry;
        }
        if (!clash.empty()) {
            console.err << "scrpack: refused entry " << printable(name)
                        << ": it names the same file as the entry " << printable(clash) << '\n';
            failures++;
            continue;
        }
        std::string problem = record_problem(e);
        if (problem.empty() && !is_inline(e) && entry_kind(e) == ARCHIVE_KIND_COMPRESSED)
            problem = stream_problem(e);
        if (!problem.empty()) {
            console.err << "scrpack: " << printable(name) << " is damaged: " << problem << '\n';
            failures++;
            continue;
        }
        // Expanded once, into a new file of its own, which replaces whatever
        // stands at the name only when the entry read through: a link there
        // is replaced, never followed, and a damaged entry leaves it as it was.
        std::string working;
        FileHandle out = create_working_file(dir, &working);
        if (out == kFileInvalid) {
            console.err << "scrpack: cannot create " << path << " (no new file can be made in "
                        << dir.string() << ")\n";
            failures++;
            continue;
        }
        uint32_t delivered = 0;
        bool through = read_through(e, out, &delivered);
        file_close(out);
        if (!through) {
            file_delete(working.c_str());
            // Only now is it read again, to nowhere, to tell damage from a
            // disk that failed.
            FileHandle sink = file_create(kNullDevice, FILE_CREATE_ALWAYS, nullptr);
            problem = sink == kFileInvalid ? "" : content_problem(e, sink);
            file_close(sink);
            if (!problem.empty()) {
                console.err << "scrpack: " << printable(name) << " is damaged: " << problem
                            << '\n';
            } else {
                console.err << "scrpack: writing " << path << " failed (" << printable(name)
                            << " itself reads through: is the disk full?)\n";
            }
            failures++;
            continue;
        }
        fs::rename(working, target, ec);
        if (ec) {
            file_delete(working.c_str());
            console.err << "scrpack: cannot create " << path << ": " << ec.message() << '\n';
            failures++;
            continue;
        }
        written.push_back({target, name});
        if (!console.quiet) console.out << path << '\n';
    }
    archive_close(archive_input_handle());
    archive_reset_errors(1);
    return failures ? EXIT_INPUT : EXIT_SUCCESS_STATUS;
}

void write_installer_table(std::ostream& out, const ConfigBlock& block, const char* comment_out) {
    const uint8_t* data = config_data_bytes(const_cast<ConfigBlock*>(&block));
    for (const ConfigField& f : config_fields()) {
        out << (strcmp(f.key, "progress_total") == 0 ? comment_out : "") << f.key << " = "
            << field_value(f, data + f.offset) << "  # " << f.help << field_limit(f) << '\n';
    }
}

namespace {

int config_json(const std::string& file, const ConfigBlock& block, Console& console) {
    std::ostream& out = console.out;
    const uint8_t* data = config_data_bytes(const_cast<ConfigBlock*>(&block));
    out << "{\"file\": " << json_quote(file) << ", \"installer\": {";
    bool first = true;
    for (const ConfigField& f : config_fields()) {
        std::string value = field_value(f, data + f.offset);
        const uint8_t* slot = data + f.offset;
        if (f.kind == FIELD_TEXT) value = json_quote(field_text(f, slot));
        if (f.kind == FIELD_ACTION && action_name(slot[0])) value = json_quote(action_name(slot[0]));
        out << (first ? "\n  " : ",\n  ") << json_quote(f.key) << ": " << value;
        first = false;
    }
    out << "\n}, \"entries\": [";
    int count = archive_entry_count();
    for (int i = 1; i < count; i++) {
        const ArchiveEntry* e = archive_entry_at(i);
        int same = shares_data_with(i);
        out << (i > 1 ? ",\n  " : "\n  ") << "{\"name\": " << json_quote(cp1252_to_utf8(name_of(e)))
            << ", \"file\": "
            << json_quote(cp1252_to_utf8(name_of(archive_entry_at(same >= 0 ? same : i))))
            << ", \"storage\": " << json_quote(kind_name(e)) << ", \"xor\": "
            << (entry_kind(e) == ARCHIVE_KIND_STORED ? int(entry_key(e)) : 0) << '}';
    }
    out << "\n]}\n";
    archive_close(archive_input_handle());
    return EXIT_SUCCESS_STATUS;
}

}  // namespace

int command_config(const std::string& file, Console& console) {
    if (!open_input_archive(file, console)) return EXIT_INPUT;
    ArchiveSeal seal;
    const std::string seal_problem = seal_failure(&seal);
    if (!seal_problem.empty()) {
        console.err << "scrpack: " << file << ": the seal fails: " << seal_problem
                    << "; the configuration may read garbled\n";
    }
    ConfigBlock block;
    if (!read_installer_config(&block)) {
        console.err << "scrpack: " << file
                    << " is not an installer: its first entry carries no configuration\n";
        archive_close(archive_input_handle());
        return EXIT_INPUT;
    }
    std::ostream& out = console.out;
    if (console.json) return config_json(file, block, console);
    out << "# The configuration of " << fs::path(file).filename().string()
        << ", and its entries as `scrpack extract` writes them.\n[installer]\n";
    write_installer_table(out, block, "");
    int count = archive_entry_count();
    for (int i = 1; i < count; i++) {
        const ArchiveEntry* e = archive_entry_at(i);
        if (is_seal(e)) continue;  // build adds it
        int same = shares_data_with(i);
        out << "\n[[entry]]\nname = " << toml_quote(cp1252_to_utf8(name_of(e))) << "\nfile = "
            << toml_quote(cp1252_to_utf8(name_of(archive_entry_at(same >= 0 ? same : i)))) << '\n';
        out << "storage = " << toml_quote(kind_name(e)) << '\n';
        if (entry_kind(e) == ARCHIVE_KIND_STORED && entry_key(e)) {
            char key[8];
            snprintf(key, sizeof key, "0x%02X", unsigned(entry_key(e)));
            out << "xor = " << key << '\n';
        }
    }
    archive_close(archive_input_handle());
    return seal_problem.empty() ? EXIT_SUCCESS_STATUS : EXIT_INPUT;
}
