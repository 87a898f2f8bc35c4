// The build command's parts, shared by its files: the manifest as read
// (manifest.cpp), the installer's rules (rules.cpp), the stub (stub.cpp),
// writing and reading back (write.cpp); build.cpp runs them in order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "config/installer_description.h"
#include "tools/scrpack/scrpack.h"
#include "transfer/transfer.h"

namespace build {

namespace fs = std::filesystem;

enum class Storage { Auto, Compressed, Stored, Inline };

// The installer's own buffers (config/installer_description.h).
const uint32_t kExpandBuffer = CODEC_BLOCK_SIZE;
const uint32_t kCopyChunk = TRANSFER_CHUNK;
const uint32_t kSettingsPatch = SETTINGS_PATCH_SIZE;
// The progress bar counts in KiB up to 65535.
const int64_t kLargeTotal = 64 * 1024 * 1024;
// Why a progress_total of kLargeTotal or more is warned about.
const char* const kLargeTotalWhy =
    "64 MiB or more: the progress bar counts in KiB up to 65535 and will not show the install's "
    "progress";
// Records that build adds to the manifest's entries: the installer program
// first, then after the entries its texts as written, the seal last.
const size_t kBuiltRecords = 3;

struct Entry {
    std::string name;
    std::string file;
    fs::path path;
    // Auto until the build decides it (resolve_storage): then Compressed or
    // Stored, with storage_auto telling that the manifest left it open.
    Storage storage = Storage::Auto;
    bool storage_auto = true;
    uint8_t key = 0;
    int line = 0;
    int64_t size = -1;           // -1: not read
    std::vector<uint8_t> bytes;  // inline entries and the main entry
    int same_as = -1;            // an earlier entry whose data area this one shares
    bool scan = false;           // added with the marker scan (the main entry's data)
};

// The installer program's own icon and version information ([program]).
const size_t kIconFileMax = 256 * 1024;
struct ProgramInfo {
    std::vector<uint8_t> icon;  // an .ico file's bytes; empty: the stub's icon
    std::string company, product, description, copyright;
    std::string url;           // for the list of installed programs only
    std::string version_text;  // version as written
    uint16_t version[4] = {0, 0, 0, 0};
    bool version_given = false;
    bool has_version_info() const {
        return version_given || !company.empty() || !product.empty() || !description.empty() ||
               !copyright.empty();
    }
    bool any() const { return !icon.empty() || has_version_info(); }
};

struct Manifest {
    std::string path;
    ConfigBlock block;  // plain
    std::vector<std::pair<std::string, int>> key_lines;
    int installer_line = 0;
    bool progress_total_given = false;
    std::vector<Entry> entries;
    ProgramInfo program;
    // The installer's bitness: the 32-bit stub, or with [program] arch = "x64"
    // (or build --arch x64) the 64-bit one.
    bool x64 = false;
    // The texts that take any Unicode, as written (UTF-8), by their record id.
    std::map<uint16_t, std::string> texts;

    int line_of(const char* key) const {
        for (auto& kl : key_lines) {
            if (kl.first == key) return kl.second;
        }
        return installer_line;
    }
};

struct Diagnostics {
    const std::string& file;
    Console& console;
    int errors = 0;

    void print(int line, const char* kind, const std::string& message) {
        console.err << file;
        if (line > 0) console.err << ':' << line;
        console.err << ": " << kind << ": " << message << '\n';
    }
    void error(int line, const std::string& message) {
        errors++;
        print(line, "error", message);
    }
    void warning(int line, const std::string& message) { print(line, "warning", message); }
    void note(int line, const std::string& message) {
        if (!console.quiet) print(line, "note", message);
    }
};

inline std::string in_quotes(const std::string& s) { return "'" + s + "'"; }

// ---- Reading the manifest (manifest.cpp) ------------------------------------
bool parse_manifest(const std::string& path, Manifest& m, Diagnostics& d);
// Reads size (and, when wanted, the bytes) of an entry's file.
void read_entry_file(Entry& e, const fs::path& base, bool want_bytes, Diagnostics& d);

// ---- The installer's rules (rules.cpp) ----------------------------------------
void check_names(Manifest& m, Diagnostics& d);
const Entry* provided(const Manifest& m, const char* name);
// What the installer counts as existing: a stored or compressed entry.
const Entry* data_entry(const Manifest& m, const char* name);
// The first offset where the patcher, given the content in buffers of chunk
// bytes, finds the marker; -1 when it finds none.
int64_t visible_marker(const std::vector<uint8_t>& bytes, uint32_t chunk);
int64_t first_marker(const std::vector<uint8_t>& bytes);
// Every offset of the marker in bytes.
std::vector<int64_t> marker_offsets(const std::vector<uint8_t>& bytes);
// The main entry must carry the marker where the installer's patcher sees
// it; a compressed entry that cannot is stored instead when the manifest left
// the storage open.
void check_main_marker(Entry& main, Diagnostics& d);
// Refuses configurations under which the install would fail, and warns of
// entries the configuration names that the installer would skip.
void check_configuration(Manifest& m, Diagnostics& d);
// Two entries of one file with one storage share a data area.
void find_aliases(Manifest& m);
int data_owner(const Manifest& m, const Entry* e);
// The installer's plan for the manifest's configuration and entries.
InstallPlan plan_of(const Manifest& m);
// What the installer's codec writes while it follows the plan.
int64_t computed_progress_total(const Manifest& m);

// storage = "auto" (the default): compressed when a trial on a sample of the
// file shows that compressing pays, else stored. False, with the message
// printed, when a file could not be read for its trial.
bool resolve_storage(Manifest& m, Console& console);

// ---- The entry of texts as written (text_entry.cpp) --------------------------
// Its bytes: the manifest's texts as written, and the values of the uninstall
// key (product as DisplayName, company as Publisher, version as
// DisplayVersion, url as URLInfoAbout, EstimatedSize, DisplayIcon when the
// screensaver carries an icon, NoModify and NoRepair).
std::vector<uint8_t> text_entry(const Manifest& m);
// The bytes the install writes into the Windows directory, by the plan.
int64_t installed_bytes(const Manifest& m);

// ---- Windows programs (pe.cpp) ------------------------------------------------
const uint32_t kScnCode = 0x00000020;
const uint32_t kScnInitialized = 0x00000040;
const uint32_t kScnExecute = 0x20000000;
const uint32_t kScnWrite = 0x80000000;

struct PeSection {
    std::string name;
    uint32_t virtual_size = 0, rva = 0, raw_size = 0, raw_offset = 0, characteristics = 0;
};
const uint16_t kMachineI386 = 0x14C;
const uint16_t kMachineAmd64 = 0x8664;

struct PeImage {
    uint16_t machine = 0;
    uint32_t optional_offset = 0, directories_offset = 0, directory_count = 0;
    uint32_t section_table = 0;
    std::vector<PeSection> sections;
};
// Starts with "MZ": a Windows program, whose headers must then be sound.
bool looks_like_pe(const std::vector<uint8_t>& bytes);
// Reads the headers; nullptr, or what is wrong with them. bytes may be the
// start of a file of file_size bytes: its sections are then held to that size.
const char* read_pe(const std::vector<uint8_t>& bytes, PeImage* image, uint64_t file_size = 0);
// Where the headers and the sections' raw data end: the bytes to read of a
// program whose headers read_pe took from its start.
uint64_t image_extent(const PeImage& image);
// The file offset of an RVA that has raw data, or -1.
int64_t rva_offset(const PeImage& image, uint32_t rva);
// The DLLs the program's import table names, in its order; bounded: at most
// kMaxImportedDlls names of at most kMaxDllName bytes, all within bytes.
// nullptr, or what is wrong with the table.
const uint32_t kMaxImportedDlls = 1024;
const size_t kMaxDllName = 255;
const char* imported_dlls(const std::vector<uint8_t>& bytes, const PeImage& image,
                          std::vector<std::string>* names);
// How many of a section's raw bytes the loader maps: those within its
// virtual size, all of them when that is 0.
uint32_t mapped_raw_size(const PeSection& s);
// The section whose mapped raw data hold [offset, offset + length), or nullptr.
const PeSection* section_holding(const PeImage& image, uint64_t offset, uint64_t length);
// The section whose raw data hold offset, or nullptr.
const PeSection* section_touching(const PeImage& image, uint64_t offset);
std::string section_kind(const PeSection& s);  // "code", "read-only data", ...
bool writable_initialised(const PeSection& s);

// ---- Advice (advice.cpp) ---------------------------------------------------------
// A player's movie trailer, as its file of size bytes ends: whether it ends
// in the trailer's magic, the movie's length the trailer states, and that
// length when the installer would cut the movie out as the preview, else 0.
struct MovieTrailer {
    bool found = false;
    int64_t stated = 0;
    int64_t movie = 0;
};
MovieTrailer read_movie_trailer(const fs::path& player, int64_t size);
// Warnings about what builds but will not do what the author meant: entries
// nothing uses, a preview without a movie, a dialog without text, texts that
// will not fit, a marker that occurs more than once.
void advise(const Manifest& m, Diagnostics& d);
// A main entry that is a Windows program must carry its first marker inside
// writable initialised data, with room for the block the installer writes.
void check_marker_place(const Entry& main, Diagnostics& d);
// The width of progress_text (UTF-8) in dialog units, estimated for the
// dialog's 8-point font, and the width of its place.
int progress_text_width(const std::string& text);
// About how many lines the progress dialog wraps text onto: each line break
// starts one, and a line holds kProgressTextPlace dialog units.
int progress_text_lines(const std::string& text);
const int kProgressTextPlace = 130;
// The lines the dialog can grow to show on a small screen (600 pixels high at
// 96 dots per inch, or 768 at 144).
const int kProgressTextLines = 30;

// ---- What the installed programs need of Windows (program_needs.cpp) -------------
// Warns of every DLL the main entry or the player imports that Windows does
// not provide and the package does not carry; notes a 64-bit screensaver in
// a 32-bit installer (installer_x64 false).
void check_programs(const Manifest& m, bool installer_x64, Diagnostics& d);
// Whether every supported Windows carries the DLL (windows_dlls.cpp, the one
// list of them); case is ignored.
bool windows_provides(const std::string& dll);

// ---- The installer's own resources (resources.cpp) --------------------------------
// A Windows program that holds an icon group in its resources.
bool carries_icon(const std::vector<uint8_t>& program);
// Why bytes are no usable .ico file, or nullptr.
const char* ico_problem(const std::vector<uint8_t>& ico);
// Replaces the stub's icon group and version block with the manifest's,
// writing its resource section anew; sections in front of it keep their
// offsets. False, with *problem, when the stub does not allow it.
bool rewrite_resources(std::vector<uint8_t>& stub, const ProgramInfo& program,
                       std::string* problem);
// What an installer program carries of a [program] table: its icon group as
// an .ico file, and the version information build writes (a stub's own is
// left out). False, with *problem, when its resources cannot be read.
bool read_program_info(const std::vector<uint8_t>& program, ProgramInfo* info,
                       std::string* problem);

// ---- The stub (stub.cpp) -----------------------------------------------------
// The stub at stub_path, or the embedded one of the manifest's bitness.
bool load_stub(const std::string& stub_path, bool x64, std::vector<uint8_t>& stub,
               Console& console);
// The stub must carry its configuration's place once, where the patcher sees it.
const char* stub_problem(const std::vector<uint8_t>& stub);

// ---- Writing and reading back (write.cpp) ------------------------------------
// Compressed entries are compressed on jobs worker threads (0: one per core)
// and each stream expanded once more there; *expanded gets, by record
// index, which entries were so checked. The bytes are the same for any jobs.
bool write_installer(const std::string& path, Manifest& m, const std::vector<uint8_t>& stub,
                     unsigned jobs, Console& console, std::string* failed_at,
                     std::vector<bool>* expanded);
// Reads the written installer back: entries + kBuiltRecords records, a sound
// seal, every entry reads through (the streams in expanded are only walked
// block by block); else false, with what went wrong in *failed_at. *end (when
// given) receives where the archive was found to end.
bool read_back(const std::string& path, size_t entries, const std::vector<bool>& expanded,
               std::string* failed_at, ArchiveEnd* end = nullptr);

// ---- Signing (sign.cpp) ------------------------------------------------------
// Splits a signing command into words: blanks part them, and "..." or '...'
// keep blanks and the other quote inside one word (no escapes, so Windows
// paths stay as written).
bool split_sign_command(const std::string& command, std::vector<std::string>* words,
                        std::string* problem);
// Runs command on file without a shell: every {file} in a word becomes file's
// path and every {signed} signed_copy's, in one pass (*wrote_copy then says
// the tool writes the signed installer there); with neither, the path is the
// last argument. The first word is the program: a path as written, or a bare
// name found in an absolute folder of PATH, never in the current folder;
// *program receives the full path it was started by. Fails, saying why, when
// the program cannot be found or started or ends with a non-zero status.
bool sign_installer(const std::string& command, const std::string& file,
                    const std::string& signed_copy, bool* wrote_copy, std::string* program,
                    std::string* problem);

}  // namespace build
