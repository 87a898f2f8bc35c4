// scrpack verify: the seal first, then every entry read through as the
// installer reads it.
#include <iomanip>
#include <iostream>

#include "archive/archive.h"
#include "tools/scrpack/inspect.h"

// The result is EXIT_INPUT when the file cannot be opened, the seal fails, an entry is damaged or
// the signature area is broken; otherwise it is EXIT_SUCCESS_STATUS.
int command_verify(const std::string& file, Console& console) {
    InputArchive input;
    ArchiveReader* in = &input.reader;
    if (!open_input_archive(in, file, console)) return EXIT_INPUT;
    ArchiveSeal seal;
    // An empty text means the seal did not fail. seal.state still separates sealed files from
    // unsealed ones for the messages below.
    const std::string seal_problem = seal_failure(in, &seal);
    if (console.json) {
        // The seal goes into the JSON document.
    } else if (!seal_problem.empty()) {
        console.out << "seal: " << seal_word(seal.state) << '\n';
    } else if (!console.quiet) {
        console.out << (seal.state == ARCHIVE_SEAL_SOUND ? "seal: ok\n" : "not sealed\n");
    }
    // Every entry is read through into the null device, so its content is checked without being
    // kept.
    FileHandle sink = file_create(kNullDevice, FILE_CREATE_ALWAYS, nullptr);
    if (sink == kFileInvalid) {
        console.err << "scrpack: cannot open " << kNullDevice << '\n';
        archive_close(in);
        return EXIT_INPUT;
    }
    int count = archive_entry_count(in), damaged = 0;
    std::string json;
    for (int i = 0; i < count; i++) {
        const ArchiveEntry* e = archive_entry_at(in, i);
        // An empty problem marks the entry as sound; damaged counts the others in both JSON and
        // text output.
        std::string problem = content_problem(in, e, sink);
        std::string name = printable(name_of(e));
        if (console.json) {
            // Records are joined with a comma before every one but the first, and go inside the
            // entries array written at the end.
            json += std::string(i ? ",\n  " : "\n  ") +
                    "{\"name\": " + json_quote(cp1252_to_utf8(name_of(e))) +
                    ", \"kind\": " + json_quote(kind_name(e)) + ", \"bytes\": " +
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
    bool installer = read_installer_config(in, &block);
    // The archive end is copied before the archive is closed, for the signature checks below.
    const ArchiveEnd end = *archive_input_end(in);
    archive_close(in);
    archive_reset_errors(in, 1);
    if (!seal_problem.empty())
        console.err << "scrpack: " << file << ": the seal fails: " << seal_problem << '\n';
    if (console.json) {
        // In JSON the signature is folded into "sound", which alone decides the exit status, while
        // a failed seal still gets its line on err.
        bool sound = !damaged && seal_problem.empty() && signature_problem(end).empty();
        console.out << "{\"file\": " << json_quote(file)
                    << ", \"sound\": " << (sound ? "true" : "false") << ", \"damaged\": " << damaged
                    << ", \"configuration_readable\": " << (installer ? "true" : "false")
                    << ", \"seal\": \"" << seal_word(seal.state) << "\", \"entries\": [" << json
                    << "\n]}\n";
        return sound ? EXIT_SUCCESS_STATUS : EXIT_INPUT;
    }
    if (damaged) {
        console.err << "scrpack: " << file << ": " << damaged << " of " << count
                    << (count == 1 ? " entry" : " entries") << " damaged\n";
    }
    // In text mode, a failed seal or damage returns before the signature is looked at, so only the
    // first kind of failure is reported.
    if (!seal_problem.empty() || damaged) return EXIT_INPUT;
    // The archive reads at the file's end, but its header names a
    // certificate table that cannot be one: Windows sees a broken signature.
    if (!signature_problem(end).empty()) {
        console.err << "scrpack: " << file << ": " << signature_problem(end) << '\n';
        return EXIT_INPUT;
    }
    if (!console.quiet) {
        // The summary appears only when everything passed and quiet is off.
        console.out << file << ": all " << count << (count == 1 ? " entry" : " entries") << " sound"
                    << (seal.state == ARCHIVE_SEAL_SOUND ? ", sealed" : "")
                    << (installer ? ", configuration readable" : "") << "; "
                    << signature_summary(end) << '\n';
    }
    return EXIT_SUCCESS_STATUS;
}
