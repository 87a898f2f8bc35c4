// The build command's steps over its model (model.h), one file each: reading
// the manifest (manifest.cpp), the installer's rules (rules.cpp), the entry of
// texts (text_entry.cpp), advice (advice.cpp, program_needs.cpp), the
// installer's resources (resources.cpp), the stub (stub.cpp), writing and
// reading back (write.cpp), signing (sign.cpp); build.cpp runs them in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "tools/scrpack/model.h"

namespace build {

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
