// Windows system integration: paths in the Windows directory, screensaver
// activation and the display settings window, uninstall registration, opening
// a document with its registered program, delete or rename at the next
// restart, and copying the movie out of a player file. Win32 only.
//
// Every operation fails silently: it reports through its result at most and
// never touches an archive's error word. Buffers are fixed; a result that would
// not fit is refused, never cut into a different path or command.
#pragma once

#include <windows.h>

#include <cstdint>

struct TransferWorkspace;  // transfer/transfer.h
struct TransferProgress;

enum {
    PLATFORM_PATH_SIZE = 260,
    // A command line of a program path of any length that fits a path, quoted,
    // and a switch such as " /U" or " /s".
    PLATFORM_COMMAND_SIZE = PLATFORM_PATH_SIZE + 8,
};

// ---- Paths in the Windows directory ----------------------------------------

// The Windows directory, one backslash and name, in a module-level buffer of
// PLATFORM_PATH_SIZE bytes that every call overwrites (use it at once or copy
// it; appending in place is allowed within the buffer's size). When the
// system cannot tell the directory, "c:\win95" stands in. A path that would
// not fit leaves the buffer empty, so that every file call on it fails.
char* windows_path(const char* name);

// As windows_path, but with the file's 8.3 name when name itself is not one
// and the file exists and has a short name. Same buffer.
char* windows_short_path(const char* name);

// 1 when name is at most 8 plain characters (letters, digits, "_"), optionally
// followed by one separator (a byte from 0x2E to 0x7F that is not plain) and
// at most 3 plain characters; else 0.
int is_short_name(const char* name);

// Test seam: a stand-in for GetWindowsDirectoryA with its contract (length on
// success, the size needed when the buffer is too small, 0 on failure).
// nullptr restores the system call.
typedef UINT (*WindowsDirectorySource)(char* buffer, UINT size);
void platform_set_windows_directory_source(WindowsDirectorySource source);

// ---- Screensaver activation and the display settings window ---------------

// The caption of the installer's windows, which is also the title of the
// screensaver's own settings dialog. Copied; a caption that does not fit (or
// nullptr) is kept empty, and an empty caption matches no dialog.
void platform_set_caption(const char* caption);

// The top-level window titled exactly "Display Properties", or nullptr.
HWND find_display_properties();

// Cancels the screensaver's settings dialog inside the display settings window
// (when the first window titled with the caption is owned by it), then tells
// the display settings window's thread to quit. Returns the display settings
// window as found, or nullptr at once when it was not open.
HWND close_display_properties();

// Names the screensaver in system.ini ("boot", "SCRNSAVE.EXE", the path of
// windows_short_path) and switches the screensaver on. Results are ignored.
void activate_screensaver(const char* scr_file_name);

// ---- Uninstall registration ------------------------------------------------

// 1-based position of pattern in text, ASCII letters compared without case;
// 0 when absent. An empty pattern is found at 1.
int find_nocase(const char* text, const char* pattern);

// Creates or opens HKEY_LOCAL_MACHINE\key and stores text as the REG_SZ value
// name. 1 on success.
int write_hklm_string(const char* key, const char* name, const char* text);

// Enters the screensaver file (a bare name in the Windows directory) in the
// system's uninstall list under
// SOFTWARE\Microsoft\Windows\CurrentVersion\UnInstall\<name>, every value
// through the Unicode registry calls: "DisplayName" made from the file name,
// the quoted "QuietUninstallString" (/U /Q), "InstallDate" (YYYYMMDD), then
// the values that records (count units of the installer's texts as written,
// config/installer_description.h; nullptr: none) carry, and last
// "UninstallString". 1 when the uninstall command was stored. When a text
// does not fit, nothing is written.
int register_uninstall(const char* scr_file_name, const uint16_t* records, uint32_t count);

// An 8-bit text in the system's ANSI code page as UTF-16 in out (size units);
// 0 when it does not fit, out then undefined. Every code page gives at most
// one unit a byte: a room of the text's size in bytes always fits.
int widen(const char* text, WCHAR* out, uint32_t size);

// The length of text, at most max: strnlen's contract, written here because
// the C library's copy brings unwind tables into the stub, a file block of
// 512 bytes for 52.
uint32_t text_length(const char* text, uint32_t max);

// Builds "program arguments" into out (size bytes), the program quoted when it
// holds a space and is not quoted already, so that a space never changes
// which program runs. arguments may be nullptr or empty (no space is added).
// 0, with out empty, when the result does not fit or program is empty.
int build_command_line(char* out, uint32_t size, const char* program, const char* arguments);

// ---- Starting programs ------------------------------------------------------

// The full path of the program that command (a command line) starts: a
// quoted first word, or the shortest unquoted run that names a file, as
// CreateProcess reads it, with ".exe" added to a name without an extension.
// A bare name is looked up in the system directory, then the Windows
// directory, never in the installer's folder or the current directory; a
// relative path is refused. 1 when found, with out (size bytes) filled.
int program_path(const char* command, char* out, uint32_t size);

// Starts command (as written, shown normally) with the program that
// program_path names, and waits, as WinExec does, until it is ready for
// input (at most 30 s). 1 when it started.
int start_program(const char* command);

// ---- Opening a document with its registered program -----------------------

// Opens a file path, or an address holding "://" (with the program registered
// for ".html"), with the program that the machine's classes
// (HKEY_LOCAL_MACHINE\Software\Classes) name for its type; a user's own
// classes are never read. 1 when a program was started.
int open_document(const char* document);

// Reads the open command of extension's file type, puts the document in it and
// starts it with start_program. 1 when the program started.
int open_with_association(const char* document, const char* extension);

// The default value of HKEY_LOCAL_MACHINE\Software\Classes\key, with environment variables
// expanded for REG_EXPAND_SZ, in a module-level 256-byte buffer that every
// call overwrites; nullptr when the key or value cannot be read or would not
// fit.
const char* read_machine_class(const char* key);

// ---- A private folder in a user-writable place ------------------------------

// The length of the name make_private_folder adds: "ss", 8 letters a-p, "\\".
enum { PRIVATE_FOLDER_NAME_LENGTH = 11 };

// Makes a new folder inside the folder that path names (ending in a
// backslash; size bytes of room), under a name that nothing stood at, and
// appends that name and a backslash to path. Returns the folder held open
// without delete sharing (it cannot be renamed or replaced while held; close
// it once done), or INVALID_HANDLE_VALUE with path as it was when no new
// folder could be made or what was made turned out to be a link.
HANDLE make_private_folder(char* path, uint32_t size);

// ---- Delete or rename at the next restart ---------------------------------

// Schedules existing to become new_name at the next restart; new_name nullptr
// or "NUL" removes it. Asks the system first (MoveFileExA); where it refuses,
// writes the request into WININIT.INI of the Windows directory. 1 when the
// request was handed over or written (or was already there).
int replace_file_on_reboot(const char* existing, const char* new_name);

// Test seam: with skip on, the system is not asked, so the WININIT.INI editor
// runs on its own.
void platform_skip_move_file_ex(int skip);

// ---- Movie extraction from a player file -----------------------------------

// Copies the movie that the trailer of the player file locates into the
// preview file (both bare names in the Windows directory), replacing it, on
// workspace and with progress as the copy goes. A preview that could not be
// filled completely is deleted.
void extract_player_movie(const char* player_file_name, const char* preview_file_name,
                          TransferWorkspace* workspace, const TransferProgress* progress);
