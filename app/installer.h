// The installer program: a hidden driver window runs the install flow once;
// the flow asks its question and runs the install sequence, under the
// progress dialog or without it, then the post-install action. Win32 only.
//
// Each file keeps its state in one struct of its own; the other files reach
// it only through the functions below.
#pragma once

#include <windows.h>

#include <cstdint>

#include "config/config_block.h"
#include "config/installer_description.h"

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

// Resources of the program (resources/installer.rc).
enum {
    RESOURCE_ICON = 200,
    RESOURCE_PROGRESS_DIALOG = 1010,
    CONTROL_PROGRESS_BAR = 1000,
    CONTROL_PROGRESS_TEXT = 1001,
};

enum {
    CAPTION_SIZE = 64,
    README_PATH_SIZE = 256,
    PREVIEW_NAME_SIZE = 276,
};

extern const char kDamagedMessage[];  // the fixed text for a damaged installer file

// ---- Program entry and install flow (entry.cpp, install_flow.cpp) ----------

LRESULT CALLBACK driver_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The whole install, once: configuration, caption, runtime probe, question,
// the sequence (with or without the dialog), post-install action.
void run_install_flow();

// The configuration block that every part reads (the program's own).
ConfigBlock* installer_config();

void set_app_instance(HINSTANCE instance);
HINSTANCE app_instance();
void set_driver_window(HWND window);
HWND driver_window();

// The screensaver file name less its last four characters; the caption of
// every message box and the progress dialog's window text.
const char* caption_name();
// Fills caption_name from a screensaver file name. A name shorter than four
// characters has no extension to cut and is kept whole.
void derive_caption_name(const char* scr_file_name);

// 1 when the installed runtime library is missing, cannot be loaded, lacks
// "Version" or reports a version below 2.
int old_runtime();
// Probes the runtime library by full path in the Windows directory or, when
// no such file is there, in the system directory; never by bare name. Sets
// and returns old_runtime.
int probe_runtime(const char* runtime_file_name);

int install_succeeded();
void set_install_succeeded(int succeeded);

// The program's exit code, for scripts and deployment tools that start it.
enum {
    INSTALL_EXIT_DONE = 0,      // the install succeeded
    INSTALL_EXIT_DECLINED = 1,  // the question was answered No: nothing was done
    INSTALL_EXIT_FAILED = 2,    // the file or its configuration is damaged, or the install failed
};
// What the last run of the install flow comes to, as an exit code.
int install_exit_code();

// ---- Install sequence (install_sequence.cpp) --------------------------------

// Builds the screensaver file and the files beside it from the program's own
// archive. Returns 0 in every case; the outcome is install_succeeded.
int run_install_sequence();

// Opens the program's own archive and checks its seal: 1 when it is sound,
// when the installer carries none, or when no archive opens (the sequence
// reports that before it writes anything); 0 when the sealed bytes cannot be
// read or are not those that were sealed.
int check_installer_seal();

// The 20 bytes patched over the marker of the main entry.
uint8_t* settings_payload();

// The README's path in a private folder of the temporary directory; empty
// until built.
const char* readme_path();
// Makes a new private folder in the temporary directory (platform.h), held
// open until the README is removed, and builds readme_path as that folder and
// readme_file_name. 1 when made; 0 leaves it empty (no temporary directory, a
// path that does not fit, or no new folder). An empty name gives the folder
// itself, where no file can be made.
int build_readme_path(const char* readme_file_name);
// Removes the README and its private folder, now or (at_restart: a reader
// has it open) at the next restart, and empties readme_path. Nothing else is
// ever scheduled there: only what the installer made in its own folder.
void remove_readme(int at_restart);

// player_file_name with everything from its last "." replaced by ".prv", or
// ".prv" appended when it has no dot. out holds PREVIEW_NAME_SIZE bytes; 0
// (out empty) when the result would not fit.
int make_preview_name(const char* player_file_name, char* out, uint32_t size);

// ---- Message boxes and progress reporting (messages.cpp) -------------------

// The open progress dialog, or nullptr.
HWND progress_dialog();
void set_progress_dialog(HWND dialog);

void end_progress_dialog();
// Shows text in an OK box unless a message has been shown already; an empty
// text does nothing at all.
void show_message_once(const char* text);
// MessageBoxIndirectA owned by the driver window, with icon 200.
int show_message_box(const char* text, const char* caption, UINT style);
// Codec callbacks: progress in units of 1024 bytes; every 128th tick pumps.
void on_bytes_written(int32_t count);
void on_tick();

int32_t bytes_done();

// ---- Post-install actions (post_install.cpp) --------------------------------

// Runs the configured action; true only when post_install_action is 0.
int run_post_install_action();
// Activates the first suitable top-level window, passing over skip_a and skip_b.
void restore_foreground_window(HWND skip_a, HWND skip_b);
// The window restore_foreground_window would activate, or nullptr.
HWND foreground_candidate(HWND skip_a, HWND skip_b);

// ---- Progress dialog (progress_dialog.cpp) ----------------------------------

INT_PTR CALLBACK progress_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Where a window of the given rectangle goes to be centred on the desktop's.
POINT centred_origin(const RECT& desktop, const RECT& window);
// The lparam of PROGRESS_SET_RANGE for progress_total: 0 low, total/1024 high.
LPARAM progress_range(int32_t progress_total);

// ---- Test seams -------------------------------------------------------------

// Stands in for MessageBoxIndirectA; nullptr restores it.
typedef int (*MessageBoxFunction)(const MSGBOXPARAMSA* params);
void set_message_box_function(MessageBoxFunction function);
// The sequence's input archive; nullptr (the default) is the program's own file.
void set_input_archive_path(const char* path);
// Every module's state back to its start values.
void reset_installer_state();
void reset_flow_state();
void reset_sequence_state();
void reset_message_state();
void reset_dialog_state();
