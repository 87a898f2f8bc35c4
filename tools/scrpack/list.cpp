// scrpack list: the entries of an archive, as a table or JSON.
#include <cstdio>
#include <iomanip>
#include <iostream>

#include "archive/archive.h"
#include "tools/scrpack/inspect.h"

namespace {

// This builds a JSON object without its closing brace, which the caller adds. Names are converted
// from Windows-1252 to UTF-8 before quoting. Inline records get "bytes"; the others get key,
// offset, both sizes and marker, which is null when negative.
std::string json_entry_common(const ArchiveReader* in, const ArchiveEntry* e, int index) {
    bool in_record = is_inline(e);
    int same = shares_data_with(in, index);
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
         (same >= 0 ? json_quote(cp1252_to_utf8(name_of(archive_entry_at(in, same)))) : "null");
    return j;
}

int list_json(ArchiveReader* in, const std::string& file, Console& console) {
    ConfigBlock block;
    std::ostream& out = console.out;
    // "installer" is true only when the configuration block reads and descrambles through
    // read_installer_config.
    out << "{\"file\": " << json_quote(file)
        << ", \"installer\": " << (read_installer_config(in, &block) ? "true" : "false")
        << ", \"entries\": [";
    for (int i = 0; i < archive_entry_count(in); i++) {
        // Entries after the first are preceded by a comma, so the array stays valid JSON with
        // none, one or many entries.
        out << (i ? ",\n  " : "\n  ") << json_entry_common(in, archive_entry_at(in, i), i) << '}';
    }
    out << "\n]}\n";
    archive_close(in);
    return EXIT_SUCCESS_STATUS;
}

}  // namespace

int command_list(const std::string& file, Console& console) {
    InputArchive input;
    ArchiveReader* in = &input.reader;
    if (!open_input_archive(in, file, console)) return EXIT_INPUT;
    if (console.json) return list_json(in, file, console);
    std::ostream& out = console.out;
    // The header's widths and alignment match those of each row written below, so the columns line
    // up.
    out << std::left << std::setw(17) << "NAME" << std::setw(11) << "KIND" << std::right
        << std::setw(4) << "KEY" << std::setw(11) << "OFFSET" << std::setw(11) << "STORED"
        << std::setw(11) << "UNPACKED" << std::setw(11) << "MARKER" << ' ' << std::setw(6)
        << "RATIO" << '\n';
    int count = archive_entry_count(in);
    for (int i = 0; i < count; i++) {
        const ArchiveEntry* e = archive_entry_at(in, i);
        bool in_record = is_inline(e);
        char key[8] = "-", ratio[16] = "-", marker[16] = "-";
        // Records with key 0 show "-", as inline records do.
        if (!in_record && entry_key(e)) snprintf(key, sizeof key, "%02X", unsigned(entry_key(e)));
        int64_t stored = in_record ? inline_length(e) : entry_stored_size(e);
        int64_t unpacked = in_record ? inline_length(e) : entry_unpacked_size(e);
        // The ratio is rounded to the nearest percent, and unpacked 0 skips it to avoid dividing
        // by zero. For example, 300 stored of 1000 unpacked gives (30000 + 500) / 1000 = 30%.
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
        int same = shares_data_with(in, i);
        if (same >= 0) out << "  same data as " << printable(name_of(archive_entry_at(in, same)));
        if (is_text_entry(e)) out << "  the texts as written (scrpack config shows them)";
        // A seal of the right size has the length it covers read from its inline bytes as
        // little-endian.
        if (is_seal(e) && inline_length(e) == ARCHIVE_SEAL_SIZE) {
            out << "  the seal of the " << load_le32(e->bytes + RECORD_INLINE)
                << " bytes in front of the directory";
        }
        out << '\n';
    }
    ConfigBlock block;
    // quiet leaves out the signature and count lines, so only the table is printed.
    if (!console.quiet) {
        out << signature_summary(*archive_input_end(in)) << '\n';
        out << count << (count == 1 ? " entry" : " entries")
            << (read_installer_config(in, &block)
                    ? "; an installer (its configuration: scrpack config)"
                    : "")
            << '\n';
    }
    archive_close(in);
    return EXIT_SUCCESS_STATUS;
}
