// scrpack build: reads a TOML manifest, refuses what would make the install
// fail, and writes the installer: the stub with its configuration patched in,
// then the entries, then the directory. Each job has its own file (build.h).
#include "tools/scrpack/build.h"

#include <filesystem>
#include <iostream>
#include <limits>

#include "archive/archive.h"
#include "tools/scrpack/compress.h"
#include "tools/scrpack/inspect.h"
#include "tools/scrpack/pe.h"
#include "tools/scrpack/scrpack.h"
#include "tools/scrpack/text.h"

namespace fs = std::filesystem;
using namespace build;

namespace {

// Everything build does before it writes: the manifest, its files, the
// configuration, progress_total and the stub. EXIT_SUCCESS_STATUS when the
// installer can be written.
int prepare_build(const std::string& manifest_path, const std::string& stub_path,
                  const std::string& arch, Console& console, Manifest& m,
                  std::vector<uint8_t>& stub) {
    Diagnostics d{manifest_path, console};
    m.path = manifest_path;
    // A manifest that does not parse stops here with EXIT_USAGE, before any check runs on a
    // half-filled model.
    if (!parse_manifest(manifest_path, m, d)) return EXIT_USAGE;
    // An empty arch keeps the manifest's own bitness; any other value from --arch replaces it.
    if (!arch.empty()) m.x64 = arch == kArchX64;

    // Entry files are found relative to the manifest's folder, not the current directory.
    fs::path base = fs::path(manifest_path).parent_path();
    const char* main_name = config_main_entry(&m.block);
    // The main entry's bytes are read only when patching is on, because only then do the marker
    // checks need them. Entries without a file are skipped.
    bool patch = !config_no_patch(&m.block);
    for (Entry& e : m.entries) {
        if (e.file.empty()) continue;
        read_entry_file(e, base, patch && same_name(e.name, main_name), d);
    }
    // An entry file that cannot be read for its compression trial gives EXIT_INPUT rather than
    // EXIT_USAGE, since the manifest itself is sound.
    if (!resolve_storage(m, console)) return EXIT_INPUT;
    check_names(m, d);
    check_configuration(m, d);
    // If several entries share the main name, the last one wins. Inline entries and entries whose
    // file was not read (size < 0) never qualify, which leaves main null and skips the marker
    // checks.
    Entry* main = nullptr;
    for (Entry& e : m.entries) {
        if (same_name(e.name, main_name) && e.storage != Storage::Inline && e.size >= 0) main = &e;
    }
    if (patch && main) check_main_marker(*main, d);
    if (patch && main) check_marker_place(*main, d);
    // Every error found so far is reported before the build stops. Warnings from advise come after
    // this point and never block it.
    if (d.errors) return EXIT_USAGE;
    advise(m, d);
    // The limit is on the UTF-16 size of the texts plus the uninstall values, so it cannot be
    // judged from the manifest's UTF-8 lengths.
    size_t text_bytes = text_entry(m).size();
    if (text_bytes > TEXT_ENTRY_MAX) {
        d.error(m.installer_line, "the texts as written and the uninstall values take " +
                                      std::to_string(text_bytes) +
                                      " bytes as UTF-16; the installer reads at most " +
                                      std::to_string(int(TEXT_ENTRY_MAX)) + ": shorten the texts");
        return EXIT_USAGE;
    }

    // Aliases must be known before data_owner, which maps main to the entry that holds the shared
    // data area.
    find_aliases(m);
    // The flag goes on the owner of main's data area rather than on main, because aliases share
    // one area.
    if (patch && main) m.entries[size_t(data_owner(m, main))].scan = true;
    // When main is an alias, its owner takes main's bytes, the ones read for the marker checks.
    if (patch && main && main->same_as >= 0) m.entries[size_t(main->same_as)].bytes = main->bytes;

    // Each data area is counted once: aliases and inline entries add nothing. The sum feeds the 2
    // GiB check below.
    int64_t input_total = 0;
    for (const Entry& e : m.entries) {
        if (e.same_as < 0 && e.storage != Storage::Inline) input_total += e.size;
    }
    if (!m.progress_total_given) {
        int64_t total = computed_progress_total(m);
        // For example, a computed 3,000,000,000 is stored as 2,147,483,647, because the
        // configuration field is 32-bit.
        if (total > std::numeric_limits<int32_t>::max())
            total = std::numeric_limits<int32_t>::max();
        config_put_int32(m.block.data.progress_total, int32_t(total));
        // The warning compares the clamped total, not the raw one.
        if (total >= kLargeTotal) {
            d.warning(m.installer_line,
                      "the install expands " + std::to_string(total) + " bytes, " + kLargeTotalWhy);
        }
    }

    // Every installer build writes is sealed: its seal is then required.
    config_mark_sealed(&m.block);

    // A missing stub file fails inside load_stub. An empty result means no stub of this bitness is
    // embedded, which is a usage error.
    if (!load_stub(stub_path, m.x64, stub, console)) return EXIT_INPUT;
    if (stub.empty()) {
        console.err << "scrpack: this scrpack carries no " << (m.x64 ? "64-bit" : "32-bit")
                    << " installer stub; give one with --stub PATH\n";
        return EXIT_USAGE;
    }
    // A stub given by path is as wide as it is.
    PeImage stub_image;
    bool x64 = m.x64;
    // The width found here reaches only check_programs; m.x64 is left as it was.
    if (!stub_path.empty() && looks_like_pe(stub) && !read_pe(stub, &stub_image))
        x64 = stub_image.headers.machine == PE_MACHINE_AMD64;
    check_programs(m, x64, d);
    // The stub is checked before its resources are rewritten and checked again after.
    if (const char* problem = stub_problem(stub)) {
        console.err << "scrpack: the installer stub "
                    << (stub_path.empty() ? "(embedded)" : stub_path)
                    << " cannot be used: " << problem << '\n';
        return EXIT_INPUT;
    }
    // A copy of the untouched stub is kept so the first marker's offset can be compared once the
    // resource section is written anew.
    if (m.program.any()) {
        std::vector<uint8_t> original = stub;
        std::string why;
        if (!rewrite_resources(stub, m.program, &why)) {
            console.err << "scrpack: the installer stub "
                        << (stub_path.empty() ? "(embedded)" : stub_path)
                        << " cannot take the [program] icon and version: " << why << '\n';
            return EXIT_INPUT;
        }
        if (first_marker(stub) != first_marker(original) || stub_problem(stub)) {
            console.err
                << "scrpack: rewriting the stub's resources moved its configuration's place\n";
            return EXIT_INPUT;
        }
    }
    // Offsets in the directory are signed 32-bit; what compression adds is
    // checked once the file is written.
    if (input_total + int64_t(stub.size()) > std::numeric_limits<int32_t>::max()) {
        console.err
            << "scrpack: the entries add up to 2 GiB or more; archive offsets are signed 32-bit\n";
        return EXIT_USAGE;
    }
    return EXIT_SUCCESS_STATUS;
}

// Runs the signing command on partial; a tool that writes a signed copy
// ({signed}) leaves it in signed_copy, which then replaces partial.
bool sign_signed_copy(const std::string& command, const std::string& partial,
                      const std::string& signed_copy, Console& console, std::string* failed_at) {
    bool wrote_copy = false;
    std::string program, problem;
    bool ran = sign_installer(command, partial, signed_copy, &wrote_copy, &program, &problem);
    // The program is named whenever it was found, even if the run then fails.
    if (!program.empty() && !console.quiet) console.out << "signing with " << program << '\n';
    if (!ran) {
        *failed_at = "signing it: " + problem;
        return false;
    }
    std::error_code ec;
    // With {signed}, the tool leaves the original untouched. Its copy is renamed over partial so
    // the later steps read one path. Without {signed}, partial was signed in place.
    if (wrote_copy) {
        if (!fs::exists(signed_copy, ec)) {
            *failed_at = "signing it: the signing command wrote no " + signed_copy;
            return false;
        }
        fs::rename(signed_copy, partial, ec);
        if (ec) {
            *failed_at = "renaming " + signed_copy + " to " + partial + ": " + ec.message();
            return false;
        }
    }
    return true;
}

}  // namespace

// Runs every check build makes without writing anything, under the manifest's own bitness; the
// manifest and stub are discarded.
int check_build(const std::string& manifest_path, const std::string& stub_path, Console& console) {
    Manifest m;
    std::vector<uint8_t> stub;
    return prepare_build(manifest_path, stub_path, "", console, m, stub);
}

bool build::resolve_storage(Manifest& m, Console& console) {
    for (Entry& e : m.entries) {
        // Only entries left on "auto" are tried. Any explicit storage stays as written.
        if (e.storage != Storage::Auto) continue;
        // Compressed is set first, so an unread entry (size < 0) ends up Compressed.
        e.storage = Storage::Compressed;
        if (e.size < 0) continue;  // not read: reported with the manifest's errors
        // A player's movie is judged apart from the program in front of it.
        std::vector<uint64_t> cuts;
        MovieTrailer trailer = read_movie_trailer(e.path, e.size);
        // For a 10,000-byte player whose trailer states 6,000, the cuts fall at 10,000 −
        // PLAYER_TRAILER_SIZE − 6,000 and at 10,000 − PLAYER_TRAILER_SIZE. A negative start means
        // the stated length cannot fit in the file, so the file is tried whole.
        int64_t movie_start = e.size - PLAYER_TRAILER_SIZE - trailer.stated;
        if (trailer.found && trailer.stated > 0 && movie_start >= 0)
            cuts = {uint64_t(movie_start), uint64_t(e.size - PLAYER_TRAILER_SIZE)};
        Trial trial = compression_trial(e.path.string(), uint64_t(e.size), cuts);
        // A read that fails here must fail the build: a guess would give
        // other bytes than the same build that reads well.
        if (trial == Trial::NotRead) {
            console.err << "scrpack: reading " << e.file << " failed while trying entry '" << e.name
                        << "' compressed\n";
            return false;
        }
        // Every other trial result keeps Compressed.
        if (trial == Trial::DoesNotPay) e.storage = Storage::Stored;
    }
    return true;
}

int command_build(const std::string& manifest_path, const std::string& output_arg,
                  const std::string& stub_path, Console& console, unsigned jobs,
                  const std::string& sign, const std::string& arch) {
    Manifest m;
    std::vector<uint8_t> stub;
    int status = prepare_build(manifest_path, stub_path, arch, console, m, stub);
    if (status != EXIT_SUCCESS_STATUS) return status;

    std::string output = output_arg;
    // For example, games/saver.toml gives games/saver.exe.
    if (output.empty()) output = fs::path(manifest_path).replace_extension(".exe").string();
    std::error_code ec;
    // fs::equivalent needs both paths to exist, so the clash test runs only for an existing
    // output. With ec, an error counts as no clash.
    if (fs::exists(output, ec)) {
        bool clash = fs::equivalent(output, manifest_path, ec) ||
                     (!stub_path.empty() && fs::equivalent(output, stub_path, ec));
        for (const Entry& e : m.entries) clash = clash || fs::equivalent(output, e.path, ec);
        if (clash) {
            console.err << "scrpack: the output " << output << " is one of the input files\n";
            return EXIT_USAGE;
        }
    }

    // The installer is written under .part and renamed only after it reads back well, so a failed
    // build leaves no broken file under the output's name.
    std::string partial = output + ".part";
    std::string failed_at;
    std::vector<bool> expanded;
    bool ok = write_installer(partial, m, stub, jobs, console, &failed_at, &expanded);
    // The size is checked after writing because compression may add bytes that prepare_build could
    // not count.
    int64_t written = ok ? int64_t(fs::file_size(partial, ec)) : -1;
    if (ok && (ec || written > ARCHIVE_MAX_FILE_SIZE)) {
        ok = false;
        failed_at = "checking its size (an archive stays below 2 GiB)";
    }
    std::string signed_copy = output + ".signed.part";
    if (ok && !sign.empty()) {
        // A copy left by an earlier run must not pass for the signing tool's.
        fs::remove(signed_copy, ec);
        // The file must be gone after removal; a copy that stays, or an error, stops the build
        // before the tool runs.
        if (fs::exists(signed_copy, ec) || ec) {
            ok = false;
            failed_at = "removing " + signed_copy + " left by an earlier run";
        }
    }
    if (ok && !sign.empty()) {
        ok = sign_signed_copy(sign, partial, signed_copy, console, &failed_at);
        // The size is read again because signing changes the file.
        written = ok ? int64_t(fs::file_size(partial, ec)) : -1;
    }
    ArchiveEnd end{};
    // The read-back covers the signed file when signing ran, so the signing tool cannot leave a
    // damaged archive.
    if (ok) ok = read_back(partial, m.entries.size(), expanded, &failed_at, &end);
    // A signed build must end in a certificate table that read_back found sound.
    if (ok && !sign.empty() && end.signature != ARCHIVE_SIGNED) {
        ok = false;
        failed_at = "checking the signed file: " +
                    (end.signature == ARCHIVE_UNSIGNED
                         ? std::string("the signing command left it without a certificate table")
                         : signature_problem(end));
    }
    if (ok) {
        fs::rename(partial, output, ec);
        if (ec) {
            ok = false;
            failed_at = "renaming " + partial + " to it: " + ec.message();
        }
    }
    // Both temporary files are removed, with errors from the removal ignored; any existing output
    // is left untouched.
    if (!ok) {
        fs::remove(partial, ec);
        fs::remove(signed_copy, ec);
        console.err << "scrpack: writing " << output << " failed while " << failed_at << '\n';
        return EXIT_INPUT;
    }
    if (!console.quiet) {
        // The record count is the entries plus the kBuiltRecords records build adds.
        console.out << "wrote " << output << ": " << written << " bytes, "
                    << m.entries.size() + kBuiltRecords << " records, progress_total "
                    << config_progress_total(&m.block)
                    << (sign.empty() ? "" : "; " + signature_summary(end)) << '\n';
    }
    return EXIT_SUCCESS_STATUS;
}
