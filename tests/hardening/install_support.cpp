/*
 * Builds an installer in-process from a package and runs its install against scratch Windows and
 * temporary folders, recording what each run leaves behind. InstallBench::build must succeed
 * first; its installer path and plain or stored configuration are then handed to run_sequence or
 * run_flow. Each run empties the folders, points the install state at the file, runs it, and
 * gathers the folders' files and the message-box texts through collect. The shared hardening
 * package, the order its steps write files, and failure_rule together judge whether a failed
 * install left the folders as the rules allow.
 */
#include "install_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "archive/archive.h"
#include "support/test_package.h"
#include "tools/scrpack/inspect.h"
#include "tools/scrpack/scrpack.h"

// Returns an empty map when the search cannot start, for example when the folder does not exist.
std::map<std::string, Bytes> folder_files(const std::string& folder) {
    std::map<std::string, Bytes> files;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return files;
    do {
        std::string name = found.cFileName;
        // The continue jumps to the loop condition, so FindNextFileA still moves on past
        // directories, including "." and "..".
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        files[name] = read_file((folder + "\\" + name).c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return files;
}

namespace {

// The temporary folder's files, and those of its subfolders (the README's own
// folder) by their names; a subfolder left empty shows as its name and "\\".
std::map<std::string, Bytes> temporary_files(const std::string& folder) {
    std::map<std::string, Bytes> files = folder_files(folder);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return files;
    do {
        std::string name = found.cFileName;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == "." || name == "..")
            continue;
        std::map<std::string, Bytes> inside = folder_files(folder + "\\" + name);
        // Files found inside are merged by their bare names, and map::insert keeps an existing
        // key, so a top-level file of the same name wins.
        if (inside.empty()) files[name + "\\"] = {};
        files.insert(inside.begin(), inside.end());
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return files;
}

}  // namespace

InstallBench::InstallBench() {}

// Clears the archive path held in the shared install state, so that state no longer names this
// bench's installer.
InstallBench::~InstallBench() { set_input_archive_path(test_install(), nullptr); }

// Builds package.exe in the work folder. It then reopens the result to fill plain_ and
// config_offset_, so the accessors hold data only after a true return.
bool InstallBench::build(const std::string& manifest, const std::map<std::string, Bytes>& files) {
    for (const auto& [name, bytes] : files) write_file(work_.file(name).c_str(), bytes);
    write_file(work_.file("package.toml").c_str(), bytes_of(manifest.c_str()));
    installer_ = work_.file("package.exe");
    std::ostringstream out, err;
    Console console{out, err, true, false};
    // The embedded stub of this program's own bitness, which runs beside it.
    const char* arch = sizeof(void*) == 8 ? kArchX64 : kArchX86;
    if (command_build(work_.file("package.toml"), installer_, "", console, 0, "", arch) != 0) {
        ADD_FAILURE() << "scrpack build: " << err.str();
        return false;
    }
    installer_bytes_ = read_file(installer_.c_str());
    InputArchive input;
    ArchiveReader* in = &input.reader;
    if (!open_input_archive(in, installer_, console) || !read_installer_config(in, &plain_)) {
        ADD_FAILURE() << "the installer's configuration does not read back";
        return false;
    }
    const ArchiveEntry* first = archive_entry_at(in, 0);
    // The scrambled block lies at the first entry's data offset plus the position of its marker
    // within that data.
    config_offset_ = size_t(entry_data_offset(first) + entry_marker_position(first));
    archive_close(in);
    return true;
}

// The README folder is released before emptying. prepare_ runs only after the folders are empty
// and is cleared, so it affects exactly one run.
void InstallBench::empty_folders() {
    release_readme_folder(&test_install()->readme);  // lets go of a README folder a run left held
    empty_folder(windows_.path());
    empty_folder(temp_.path());
    if (prepare_) prepare_();
    prepare_ = nullptr;
}

namespace {
// Starts at 1 and drops to 0 only for the duration of run_install_sequence or run_install_flow.
int g_finished = 1;
}  // namespace

int install_finished() { return g_finished; }

InstallOutcome InstallBench::collect(int succeeded) {
    InstallOutcome outcome;
    outcome.succeeded = succeeded;
    outcome.windows = folder_files(windows_.path());
    outcome.temp = temporary_files(temp_.path());
    return outcome;
}

// The directory redirections and the box recorder are scoped to this call. The archive path is
// cleared at the end, before they go out of scope. A fault is injected only when one is asked for,
// and the fault state is cleared both before and after the run.
InstallOutcome InstallBench::run_sequence(const std::string& file, const ConfigBlock& plain,
                                          FileOp op, uint32_t nth, FileFault fault) {
    empty_folders();
    WindowsDirectoryAs windows(windows_.path());
    // With temp_as_ set, the install is told that directory, while collect still reads the bench's
    // own temp_ folder.
    TemporaryDirectoryAs temp(temp_as_.empty() ? temp_.path() : temp_as_);
    reset_app_for_test();
    *test_install()->flow.config = plain;
    set_input_archive_path(test_install(), file.c_str());
    probe_runtime(test_install(), config_runtime_file_name(&plain));
    MessageBoxRecorder boxes;
    file_fault_clear();
    if (fault != FILE_FAULT_NONE) file_fault_inject(op, nth, fault);
    g_finished = 0;
    int succeeded = run_install_sequence(test_install());
    g_finished = 1;
    // The counts are taken before the second file_fault_clear.
    uint32_t reads = file_op_count(FILE_OP_READ), writes = file_op_count(FILE_OP_WRITE);
    file_fault_clear();
    InstallOutcome outcome = collect(succeeded);
    outcome.reads = reads;
    outcome.writes = writes;
    for (const RecordedBox& box : boxes.boxes()) outcome.boxes.push_back(box.text);
    set_input_archive_path(test_install(), nullptr);
    return outcome;
}

// Every question box is answered IDYES. Success means the exit code equals INSTALL_EXIT_DONE. The
// reads and writes fields stay 0 here.
InstallOutcome InstallBench::run_flow(const std::string& file, const ConfigBlock& stored) {
    empty_folders();
    WindowsDirectoryAs windows(windows_.path());
    TemporaryDirectoryAs temp(temp_as_.empty() ? temp_.path() : temp_as_);
    reset_app_for_test();
    *test_install()->flow.config = stored;
    set_input_archive_path(test_install(), file.c_str());
    MessageBoxRecorder boxes({IDYES});
    g_finished = 0;
    int exit_code = run_install_flow(test_install());
    g_finished = 1;
    // Queued window messages are handled before the folders are collected.
    drain_messages();
    InstallOutcome outcome = collect(exit_code == INSTALL_EXIT_DONE);
    outcome.exit_code = exit_code;
    for (const RecordedBox& box : boxes.boxes()) outcome.boxes.push_back(box.text);
    set_input_archive_path(test_install(), nullptr);
    return outcome;
}

// ---- The package that the install tests share ---------------------------------

const char* const kHardeningFailure = "The Aquarium could not be installed.";

// The README action line is inserted only when open_readme is set. MOVIE and MOVIE2 name the same
// source file, and kContentEntryLines follows the runtime and extra settings.
std::string hardening_manifest(bool open_readme) {
    return test_manifest(std::string(R"(scr_file_name = "Aquarium.scr"
player_file_name = "Aquarium.exe"
extra_file_name = "Aquarium.dat"
failure_message = "The Aquarium could not be installed."
readme_file_name = "aquarium.txt"
)") + (open_readme ? "post_install_action = \"open-readme\"\n" : "") +
                             R"(make_preview = true
patch_value_a = 3
patch_value_b = 1
runtime_file_name = "SsFltRT.dll"
runtime_entry = "RT"
extra_entry = "EXTRA"
)" + kContentEntryLines,
                         {{"SAVER", "saver.scr"},
                          {"MOVIE", "movie.swf"},
                          {"MOVIE2", "movie.swf"},
                          {"STUB", "stub.bin", "stored", 0x5A},
                          {"PROJECTOR", "projector.bin"},
                          {"SWFTERM", "swfterm.bin", "inline"},
                          {"EXTRA", "extra.dat", "stored"},
                          {"RT", "rt.dll"},
                          {"PREVIEWSWF", "preview.swf"},
                          {"README", "readme.txt", "stored"}});
}

std::map<std::string, Bytes> hardening_files() {
    Bytes saver(6000);
    // 6000 bytes of the 20-character text repeated, with a marker placed at offset 3000.
    for (size_t i = 0; i < saver.size(); i++) saver[i] = uint8_t("screensaver program "[i % 20]);
    put_marker(saver, 3000);
    return {{"saver.scr", saver},
            {"movie.swf", pattern_bytes(12000, 3)},  // two compressed blocks
            {"stub.bin", pattern_bytes(700, 4)},
            {"projector.bin", pattern_bytes(900, 5)},
            {"swfterm.bin", bytes_of("the trailer")},
            {"extra.dat", bytes_of("extra file\r\n")},
            {"rt.dll", pattern_bytes(800, 6)},
            {"preview.swf", pattern_bytes(500, 7)},
            {"readme.txt", bytes_of("Read me.\r\n")}};
}

// The order matches the enum SCR, EXTRA, PLAYER, RUNTIME, PREVIEW, README, so kSteps[i] is the
// file of step i.
const Step kSteps[6] = {{'w', "Aquarium.scr"}, {'w', "Aquarium.dat"}, {'w', "Aquarium.exe"},
                        {'w', "SsFltRT.dll"},  {'w', "Aquarium.prv"}, {'t', "aquarium.txt"}};

const Bytes* file_of(const InstallOutcome& o, const Step& step) {
    const auto& folder = step.folder == 'w' ? o.windows : o.temp;
    auto found = folder.find(step.name);
    return found == folder.end() ? nullptr : &found->second;
}

std::string failure_rule(const InstallOutcome& got, const InstallOutcome& clean, bool* broken) {
    const Bytes* file[STEPS];
    bool same[STEPS];
    for (int i = 0; i < STEPS; i++) {
        file[i] = file_of(got, kSteps[i]);
        const Bytes* want = file_of(clean, kSteps[i]);  // none: a step this package skips
        // When the clean install lacks a step's file, "same" means the failed run lacks it too.
        // Otherwise the failed run must hold identical bytes.
        same[i] = want ? file[i] && *file[i] == *want : !file[i];
    }
    *broken = true;
    if (got.windows.size() + got.temp.size() > STEPS) return "files no install writes";
    for (const auto& [name, bytes] : got.windows) {
        bool known = false;
        for (const Step& step : kSteps) known = known || (step.folder == 'w' && name == step.name);
        if (!known) return "an unknown file " + name;
    }
    // Without the screensaver file, no runtime, preview or README may remain. The extra file's
    // state then tells which step failed.
    if (!file[SCR]) {
        for (int i : {PLAYER, RUNTIME, PREVIEW, README})
            if (file[i]) return std::string(kSteps[i].name) + " stays without the screensaver file";
        *broken = false;
        if (!file[EXTRA]) return "screensaver file failed: deleted, nothing else written";
        if (!same[EXTRA]) return "extra file failed: screensaver file deleted, partial extra stays";
        return "player failed: screensaver and player deleted, extra stays";
    }
    for (int i : {SCR, EXTRA, PLAYER})
        if (!same[i]) return std::string(kSteps[i].name) + " stays but is not whole";
    // The first later step that differs is taken as the failure, and no step after it may have a
    // file. Example: scr, dat and exe are whole, SsFltRT.dll is partial and nothing follows it,
    // which gives "runtime failed: nothing deleted" with *broken false.
    for (int i = RUNTIME; i < STEPS; i++) {
        if (same[i]) continue;
        for (int later = i + 1; later < STEPS; later++)
            if (file[later]) return std::string(kSteps[later].name) + " written after a failure";
        *broken = false;
        return std::string(i == RUNTIME   ? "runtime"
                           : i == PREVIEW ? "preview"
                                          : "README") +
               " failed: nothing deleted";
    }
    *broken = false;
    return "failure reported, every file whole";
}
