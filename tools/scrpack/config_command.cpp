// scrpack config: an installer's configuration as a manifest build accepts,
// or as JSON.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "archive/archive.h"
#include "tools/scrpack/fields.h"
#include "tools/scrpack/inspect.h"

namespace fs = std::filesystem;

namespace {

// A field's value as TOML, its text as written (from texts) or decoded, and
// its limit for a comment.
std::string field_text(const ConfigField& f, const uint8_t* slot, const TextRecords& texts) {
    // A field with a record id whose record is in texts returns that record as it stands. Any
    // other field, including one whose id has no record, is read from its slot in the block
    // instead.
    if (const std::string* written = f.text_id ? text_record(texts, f.text_id) : nullptr)
        return *written;
    // strnlen stops at size - 1 bytes, the room less the terminator, so a slot with no NUL still
    // ends before its last byte. For example, a 16-byte field yields at most 15 characters before
    // the Windows-1252 conversion.
    const char* text = reinterpret_cast<const char*>(slot);
    return cp1252_to_utf8(std::string(text, strnlen(text, f.size - 1)));
}

// Flags, bytes and actions read only the slot's first byte. FIELD_INT32 reads four bytes and casts
// them to int32_t, so a value with its top bit set prints as negative.
std::string field_value(const ConfigField& f, const uint8_t* slot, const TextRecords& texts) {
    switch (f.kind) {
        case FIELD_TEXT:
            return toml_quote(field_text(f, slot, texts));
        case FIELD_FLAG:
            return slot[0] ? "true" : "false";
        case FIELD_BYTE:
            return std::to_string(slot[0]);
        // An action byte with a name prints as a quoted string. A byte past the named actions,
        // where action_name returns nullptr, prints as its bare number so the value is not lost.
        case FIELD_ACTION:
            return action_name(slot[0]) ? toml_quote(action_name(slot[0]))
                                        : std::to_string(slot[0]);
        case FIELD_INT32:
            return std::to_string(int32_t(load_le32(slot)));
    }
    return "";
}

// text_id is tested first, so a Unicode text reports kTextMaxUnits rather than its slot's room. A
// Windows-1252 text reports size - 1, and every other kind gets no limit.
std::string field_limit(const ConfigField& f) {
    if (f.text_id)
        return ", any language, at most " + std::to_string(kTextMaxUnits) + " characters";
    return f.kind == FIELD_TEXT ? ", at most " + std::to_string(f.size - 1) + " characters" : "";
}

}  // namespace

// The const_cast only reaches config_data_bytes; this function reads the bytes and never writes
// them. Each field's value sits at data plus its offset.
void write_installer_table(std::ostream& out, const ConfigBlock& block, const char* comment_out,
                           const TextRecords& texts) {
    const uint8_t* data = config_data_bytes(const_cast<ConfigBlock*>(&block));
    // Only progress_total's line takes the comment_out prefix. Config passes "" so every key is
    // live, while init passes "# " so that key starts commented out.
    for (const ConfigField& f : config_fields()) {
        out << (strcmp(f.key, "progress_total") == 0 ? comment_out : "") << f.key << " = "
            << field_value(f, data + f.offset, texts) << "  # " << f.help << field_limit(f) << '\n';
    }
}

namespace {

// The configuration and its entries as JSON; the status as for the manifest
// text: 1 when the seal failed (seal_failed).
int config_json(ArchiveReader* in, const std::string& file, const ConfigBlock& block,
                const TextRecords& texts, const std::vector<uint8_t>& program,
                const std::string& icon_file, bool seal_failed, Console& console) {
    std::ostream& out = console.out;
    const uint8_t* data = config_data_bytes(const_cast<ConfigBlock*>(&block));
    out << "{\"file\": " << json_quote(file) << ", \"installer\": {";
    bool first = true;
    for (const ConfigField& f : config_fields()) {
        const uint8_t* slot = data + f.offset;
        // Texts and named actions bypass field_value to get json_quote instead of toml_quote.
        // Flags, bytes, ints and unnamed action bytes print the same in both formats and go
        // through field_value.
        std::string value = f.kind == FIELD_TEXT ? json_quote(field_text(f, slot, texts))
                            : f.kind == FIELD_ACTION && action_name(slot[0])
                                ? json_quote(action_name(slot[0]))
                                : field_value(f, slot, texts);
        out << (first ? "\n  " : ",\n  ") << json_quote(f.key) << ": " << value;
        first = false;
    }
    out << "\n}, \"program\": ";
    // The archive is closed here because this status is returned straight out of command_config.
    if (!write_program_json(out, program, texts, icon_file, console)) {
        archive_close(in);
        return EXIT_USAGE;
    }
    out << ", \"entries\": [";
    int count = archive_entry_count(in);
    first = true;
    // The loop starts at 1 because entry 0 carries the configuration (see command_config's check),
    // so it is not listed as an entry.
    for (int i = 1; i < count; i++) {
        const ArchiveEntry* e = archive_entry_at(in, i);
        if (is_seal(e) || is_text_entry(e)) continue;  // build adds them
        // same is the index of another entry this one shares data with, or negative if none. The
        // file printed is that entry's name, so both records point at one extracted file.
        int same = shares_data_with(in, i);
        out << (first ? "\n  " : ",\n  ") << "{\"name\": " << json_quote(cp1252_to_utf8(name_of(e)))
            << ", \"file\": "
            << json_quote(cp1252_to_utf8(name_of(archive_entry_at(in, same >= 0 ? same : i))))
            << ", \"storage\": " << json_quote(kind_name(e))
            << ", \"xor\": " << (entry_kind(e) == ARCHIVE_KIND_STORED ? int(entry_key(e)) : 0)
            << '}';
        first = false;
    }
    out << "\n]}\n";
    archive_close(in);
    return seal_failed ? EXIT_INPUT : EXIT_SUCCESS_STATUS;
}

}  // namespace

int command_config(const std::string& file, Console& console, const std::string& icon_file) {
    InputArchive input;
    ArchiveReader* in = &input.reader;
    if (!open_input_archive(in, file, console)) return EXIT_INPUT;
    ArchiveSeal seal;
    const std::string seal_problem = seal_failure(in, &seal);
    // A failed seal is reported but does not stop the output; the configuration is still printed,
    // and only the exit status records the failure.
    if (!seal_problem.empty()) {
        console.err << "scrpack: " << file << ": the seal fails: " << seal_problem
                    << "; the configuration may read garbled\n";
    }
    ConfigBlock block;
    if (!read_installer_config(in, &block)) {
        console.err << "scrpack: " << file
                    << " is not an installer: its first entry carries no configuration\n";
        archive_close(in);
        return EXIT_INPUT;
    }
    TextRecords texts;
    // The outcome is not checked: any text id without a record falls back to its slot in
    // field_text.
    read_installer_texts(in, &texts);
    std::vector<uint8_t> program;
    if (!read_installer_program(in, &program)) program.clear();
    std::ostream& out = console.out;
    if (console.json)
        return config_json(in, file, block, texts, program, icon_file, !seal_problem.empty(),
                           console);
    out << "# The configuration of " << fs::path(file).filename().string()
        << ", and its entries as `scrpack extract` writes them.\n[installer]\n";
    write_installer_table(out, block, "", texts);
    if (!write_program_table(out, program, texts, icon_file, console)) {
        archive_close(in);
        return EXIT_USAGE;
    }
    int count = archive_entry_count(in);
    // As in config_json, entry 0, the configuration, is skipped.
    for (int i = 1; i < count; i++) {
        const ArchiveEntry* e = archive_entry_at(in, i);
        if (is_seal(e) || is_text_entry(e)) continue;  // build adds them
        int same = shares_data_with(in, i);
        out << "\n[[entry]]\nname = " << toml_quote(cp1252_to_utf8(name_of(e))) << "\nfile = "
            << toml_quote(cp1252_to_utf8(name_of(archive_entry_at(in, same >= 0 ? same : i))))
            << '\n';
        out << "storage = " << toml_quote(kind_name(e)) << '\n';
        // The xor line appears only for a stored entry with a nonzero key. For example, key 90
        // prints as 0x5A; "0xFF" plus its NUL fits in the 8 bytes.
        if (entry_kind(e) == ARCHIVE_KIND_STORED && entry_key(e)) {
            char key[8];
            snprintf(key, sizeof key, "0x%02X", unsigned(entry_key(e)));
            out << "xor = " << key << '\n';
        }
    }
    archive_close(in);
    // Same rule as the JSON path: a failed seal makes the status EXIT_INPUT even though everything
    // was printed.
    return seal_problem.empty() ? EXIT_SUCCESS_STATUS : EXIT_INPUT;
}
