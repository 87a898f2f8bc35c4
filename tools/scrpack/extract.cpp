// scrpack extract: each entry that reads through, into a new file of its own
// renamed over its name.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>

#include "archive/archive.h"
#include "tools/scrpack/inspect.h"

namespace fs = std::filesystem;

namespace {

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

}  // namespace

int command_extract(const std::string& file, const std::vector<std::string>& names,
                    const std::string& directory, Console& console) {
    InputArchive input;
    ArchiveReader* in = &input.reader;
    if (!open_input_archive(in, file, console)) return EXIT_INPUT;
    int count = archive_entry_count(in), failures = 0;
    // What reads through is still extracted: only the checksum of each
    // compressed block vouches for it then.
    ArchiveSeal seal;
    const std::string seal_problem = seal_failure(in, &seal);
    if (!seal_problem.empty()) {
        console.err << "scrpack: " << file << ": the seal fails: " << seal_problem
                    << "; extracting the entries that read through\n";
        failures++;
    }
    std::vector<int> chosen;
    for (const std::string& wanted : names) {
        int found = -1;
        for (int i = 0; i < count && found < 0; i++) {
            if (same_name(name_of(archive_entry_at(in, i)), wanted)) found = i;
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
        const ArchiveEntry* e = archive_entry_at(in, i);
        std::string name = name_of(e);
        if (const char* problem = entry_name_problem(name)) {
            console.err << "scrpack: refused entry " << printable(name) << ": " << problem << '\n';
            failures++;
            continue;
        }
        // A later record of a name already written would overwrite it.
        int earlier = -1;
        for (int d : done) {
            if (same_name(name_of(archive_entry_at(in, d)), name)) earlier = d;
        }
        if (earlier >= 0) {
            if (shares_data_with(in, i) == earlier) continue;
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
        std::string problem = record_problem(in, e);
        if (problem.empty() && !is_inline(e) && entry_kind(e) == ARCHIVE_KIND_COMPRESSED)
            problem = stream_problem(in, e, false);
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
        bool through = read_through(in, e, out, &delivered);
        file_close(out);
        if (!through) {
            file_delete(working.c_str());
            // Only now is it read again, to nowhere, to tell damage from a
            // disk that failed.
            FileHandle sink = file_create(kNullDevice, FILE_CREATE_ALWAYS, nullptr);
            problem = sink == kFileInvalid ? "" : content_problem(in, e, sink);
            file_close(sink);
            if (!problem.empty()) {
                console.err << "scrpack: " << printable(name) << " is damaged: " << problem << '\n';
            } else {
                console.err << "scrpack: writing " << path << " failed (" << printable(name)
                            << " itself reads through: is the disk full?)\n";
            }
            failures++;
            continue;
        }
        // What stands at the name goes first (a link itself, never what it
        // names; a folder stays, and the rename then fails): renaming over a
        // file makes ext4 write the new one out at once, its guard for
        // programs that replace files without syncing them, which took a
        // sixth of the time of extracting a 16 MiB entry. A crash between the
        // two leaves the name free; the archive still holds the entry.
        if (!fs::is_directory(fs::symlink_status(target, ec))) fs::remove(target, ec);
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
    archive_close(in);
    archive_reset_errors(in, 1);
    return failures ? EXIT_INPUT : EXIT_SUCCESS_STATUS;
}
