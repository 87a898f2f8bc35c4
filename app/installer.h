// The installer program: a hidden driver window runs the install flow once;
// the flow asks its question and runs the install sequence, under the
// progress dialog or without it, then the post-install action. Win32 only.
//
// Each file keeps its state in one struct of its own; the other files reach
// it only through the functions below.
#pragma once

#include <windows.h>

#include <cstdint>

#include "archive/archive.h"
#include "config/config_block.h"
#include "config/installer_description.h"
#include "format/resource_ids.h"  // shared with resources/installer.rc
#include "transfer/transfer.h"

// Private messages: the driver window's start, the dialog's one-shot start.
enum : UINT {
    WM_START_INSTALL = WM_USER + 1,
    WM_RUN_SEQUENCE = WM_USER + 3,
};

// Progress bar messages (msctls_progress32).
enum : UINT {
    PROGRESS_SET_RANGE = WM_USER + 1,
    PROGRESS_SET_POS = WM_USER + 2,
};

enum {
    CAPTION_SIZE = 64,
    README_PATH_SIZE = 256,
    PREVIEW_NAME_SIZE = 276,
};

extern const char kDamagedMessage[];  // the fixed text for a damaged installer file

// Shows a message box in place of MessageBoxIndirectW (a test seam).
typedef int (*MessageBoxFunction)(const MSGBOXPARAMSW* params);

// ---- The install context --------------------------------------------------
// One install's state, made by the program's entry and passed from the flow to
// the dialog, the sequence and the post-install action; each part below is
// the state of one file, which the others read through the context only.

struct FlowPart {
    ConfigBlock* config;  // the program's own configuration block
    char caption_name[CAPTION_SIZE];
    WCHAR caption_text[CAPTION_SIZE];
    int old_runtime;
    int exit_code;
};

struct MessagePart {
    HWND dialog;  // the open progress dialog, or nullptr
    int32_t bytes_done;
    int32_t tick_calls;
    int message_pending;
    MessageBoxFunction message_box;  // nullptr: MessageBoxIndirectW
};

struct SequencePart {
    uint8_t settings_payload[SETTINGS_PAYLOAD_SIZE];
    char input_path[MAX_PATH];  // empty: the program's own file
    // The progress bar's callbacks once the dialog shows (none without it),
    // for every transfer of the sequence.
    TransferProgress progress;
    // The program's own archive, the screensaver file being written, and the
    // workspace that every transfer of theirs runs on; set up by each check
    // and each sequence.
    ArchiveReader input;
    ArchiveWriter output;
    TransferWorkspace workspace;
};

struct ReadmePart {
    char path[README_PATH_SIZE];
    HANDLE folder;  // the README's private folder, held open; nullptr: none
};

struct DialogPart {
    int sequence_pending;
    int succeeded;  // what the sequence that the dialog ran came to
    HICON icon;     // loaded for the monitor's DPI; the dialog's to destroy
};

enum { FALLBACK_TEXT_SIZE = 128 };  // progress_text's field, the longest of the four

struct TextPart {
    uint16_t units[TEXT_ENTRY_MAX / 2];
    uint32_t count;
    WCHAR fallback[TEXT_PROGRESS][FALLBACK_TEXT_SIZE];
};

struct InstallContext {
    HINSTANCE instance;
    HWND driver_window;
    FlowPart flow;
    MessagePart messages;
    SequencePart sequence;
    ReadmePart readme;
    DialogPart dialog;
    TextPart texts;
};

// Every part back to its start values; the instance, the driver window, the
// input path and the message box function stay.
void reset_install_context(InstallContext* install);

// ---- Program entry and install flow (entry.cpp, install_flow.cpp) ----------

LRESULT CALLBACK driver_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The whole install, once: configuration, caption, runtime probe, question,
// the sequence (with or without the dialog), post-install action. Returns the
// program's exit code (install->flow.exit_code).
int run_install_flow(InstallContext* install);

// Fills the caption from a screensaver file name: the name less its last four
// characters, the caption of every message box and the progress dialog's
// window text (caption_text: the same in UTF-16, as the ANSI code page reads
// it). A name shorter than four characters has no extension to cut and is
// kept whole.
void derive_caption_name(InstallContext* install, const char* scr_file_name);

// Probes the runtime library by full path in the Windows directory or, when
// no such file is there, in the system directory; never by bare name. Sets
// and returns old_runtime: 1 when the library is missing, cannot be loaded,
// lacks "Version" or reports a version below 2.
int probe_runtime(InstallContext* install, const char* runtime_file_name);

// The program's exit code, for scripts and deployment tools that start it.
enum {
    INSTALL_EXIT_DONE = 0,      // the install succeeded
    INSTALL_EXIT_DECLINED = 1,  // the question was answered No: nothing was done
    INSTALL_EXIT_FAILED = 2,    // the file or its configuration is damaged, or the install failed
};

// ---- Install sequence (install_sequence.cpp) --------------------------------

// Builds the screensaver file and the files beside it from the program's own
// archive. Returns 1 when the install succeeded.
int run_install_sequence(InstallContext* install);

// Opens the program's own archive and checks its seal: 1 when it is sound,
// when the installer carries none, or when no archive opens (the sequence
// reports that before it writes anything); 0 when the sealed bytes cannot be
// read or are not those that were sealed. A sound archive's texts as written
// are read then (load_installer_texts).
int check_installer_seal(InstallContext* install);

// The sequence's input archive; nullptr (the default) is the program's own file.
void set_input_archive_path(InstallContext* install, const char* path);

// ---- The README in a private folder (readme_file.cpp) -----------------------

// Makes a new private folder in the temporary directory (platform.h), held
// open until the README is removed, and builds readme.path as that folder and
// readme_file_name. 1 when made; 0 leaves it empty (no temporary directory, a
// path that does not fit, or no new folder). An empty name gives the folder
// itself, where no file can be made.
int build_readme_path(ReadmePart* readme, const char* readme_file_name);
// Removes the README and its private folder, now or (at_restart: a reader
// has it open) at the next restart, and empties readme.path. Nothing else is
// ever scheduled there: only what the installer made in its own folder.
void remove_readme(ReadmePart* readme, int at_restart);
// Lets go of the held folder.
void release_readme_folder(ReadmePart* readme);

// player_file_name with everything from its last "." replaced by ".prv", or
// ".prv" appended when it has no dot. out holds PREVIEW_NAME_SIZE bytes; 0
// (out empty) when the result would not fit.
int make_preview_name(const char* player_file_name, char* out, uint32_t size);

// ---- The texts as written (installer_texts.cpp) -----------------------------

// Reads the entry of texts from input's open archive; an entry that is
// missing, too large or unreadable leaves none.
void load_installer_texts(ArchiveReader* input, TextPart* texts);
// The text of id (TEXT_QUESTION to TEXT_PROGRESS) as written, or without its
// record its 8-bit field of config as the ANSI code page reads it.
const WCHAR* installer_text(TextPart* texts, const ConfigBlock* config, uint16_t id);
inline const WCHAR* installer_text(InstallContext* install, uint16_t id) {
    return installer_text(&install->texts, install->flow.config, id);
}
// Registers the uninstall entry with the values the texts carry.
void register_in_program_list(const TextPart* texts, const ConfigBlock* config);

// ---- Message boxes and progress reporting (messages.cpp) -------------------

void end_progress_dialog(InstallContext* install);
// Shows text in an OK box unless a message has been shown already; an empty
// text does nothing at all.
void show_message_once(InstallContext* install, const WCHAR* text);
// show_message_once with kDamagedMessage.
void show_damaged_message(InstallContext* install);
// MessageBoxIndirectW owned by the driver window, with icon 200.
int show_message_box(InstallContext* install, const WCHAR* text, const WCHAR* caption, UINT style);
// Transfer callbacks (context: the InstallContext): progress in units of 1024
// bytes; every 128th tick pumps.
void on_bytes_written(void* install, int32_t count);
void on_tick(void* install);

// ---- Post-install actions (post_install.cpp) --------------------------------

// Runs the configured action; true only when post_install_action is 0.
int run_post_install_action(InstallContext* install);
// Activates the first suitable top-level window, passing over skip_a and skip_b.
void restore_foreground_window(HWND skip_a, HWND skip_b);
// The window restore_foreground_window would activate, or nullptr.
HWND foreground_candidate(HWND skip_a, HWND skip_b);

// ---- Progress dialog (progress_dialog.cpp) ----------------------------------

// The dialog's lparam at its creation is the InstallContext.
INT_PTR CALLBACK progress_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Where a window of the given rectangle goes to be centred on the desktop's.
POINT centred_origin(const RECT& desktop, const RECT& window);
// The lparam of PROGRESS_SET_RANGE for progress_total: 0 low, total/1024 high.
LPARAM progress_range(int32_t progress_total);
