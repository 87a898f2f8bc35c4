/* scrsaver_uninstall.h: what a screensaver does on "/U" (and "/U /Q"): it
 * removes what this system's installer wrote for it.
 *
 * The installer writes, all in the Windows directory:
 *
 *   scr_file_name       the screensaver itself
 *   player_file_name    the player
 *   the preview         player_file_name with everything from its last "."
 *                       replaced by ".prv" (".prv" appended without a dot)
 *   extra_file_name     the extra file, when the manifest has one
 *   runtime_file_name   the runtime library, shared by screensavers
 *
 * and the line SCRNSAVE.EXE in the [boot] section of system.ini, and the key
 * HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\UnInstall\
 * <scr_file_name>. On 64-bit Windows the 32-bit installer's key lands in the
 * 32-bit registry view and the 64-bit installer's in the 64-bit view; the
 * routine looks in both, whatever the screensaver's own bitness.
 *
 * Use: give the names of your manifest and call the routine on /U:
 *
 *     #define SCRSAVER_UNINSTALL_DEFINE   (in exactly one C or C++ file)
 *     #include "scrsaver_uninstall.h"
 *
 *     static const struct scrsaver_files files = {
 *         NULL,            (scr_file_name: NULL is this program's own name)
 *         "MySaver.exe",   (player_file_name)
 *         NULL,            (extra_file_name, or NULL)
 *         "MyRT.dll"};     (runtime_file_name, or NULL)
 *     ...
 *     return scrsaver_uninstall(&files, quiet).exit_code;
 *
 * With quiet 0 it asks once (Yes/No) and reports what it did in a message
 * box; with quiet 1 (the "/Q" switch) it shows nothing. It removes:
 *
 *   - the system.ini line, when it names this screensaver (by its long or its
 *     short path), and then switches the screensaver off;
 *   - the player, the preview and the extra file;
 *   - the runtime library, unless another screensaver file in the Windows
 *     directory names it (holds its name in its bytes, as an import or as a
 *     text, in any case);
 *   - the uninstall key, in either registry view or both;
 *   - the screensaver file: while it runs from there, Windows deletes it at
 *     the next restart (MoveFileEx with MOVEFILE_DELAY_UNTIL_REBOOT); a copy
 *     run from elsewhere deletes the installed file at once.
 *
 * A file that cannot be deleted at once (a player still running, a library
 * still loaded) is left for Windows to delete at the next restart. Names must
 * be plain file names in the Windows directory: a name with a path separator,
 * a drive, a wildcard or a control character, or one made only of dots and
 * spaces, is refused and nothing at all is done (exit code 3).
 *
 * Plain C89 and C++; GCC, Clang (mingw-w64) and MSVC; kernel32, user32 and
 * advapi32 only. */
#ifndef SCRSAVER_UNINSTALL_H
#define SCRSAVER_UNINSTALL_H

#include <windows.h>

/* What was removed, what failed: one bit per thing the installer wrote. */
#define SCRSAVER_UNINSTALL_SCREENSAVER 0x001u
#define SCRSAVER_UNINSTALL_PLAYER 0x002u
#define SCRSAVER_UNINSTALL_PREVIEW 0x004u
#define SCRSAVER_UNINSTALL_EXTRA 0x008u
#define SCRSAVER_UNINSTALL_RUNTIME 0x010u
#define SCRSAVER_UNINSTALL_SYSTEM_INI 0x020u
#define SCRSAVER_UNINSTALL_KEY_64 0x040u /* the key in the 64-bit registry view */
#define SCRSAVER_UNINSTALL_KEY_32 0x080u /* in the 32-bit view (32-bit Windows: the only one) */

/* exit_code: usable as the program's exit code. */
#define SCRSAVER_UNINSTALL_DONE 0       /* everything there is gone or goes at the restart */
#define SCRSAVER_UNINSTALL_DECLINED 1   /* the user answered No: nothing was touched */
#define SCRSAVER_UNINSTALL_INCOMPLETE 2 /* something there could not be removed (see failed) */
#define SCRSAVER_UNINSTALL_REFUSED 3    /* a name is not a plain file name: nothing was touched */

/* The names of the manifest's [installer] table. */
struct scrsaver_files {
    const char* scr_file_name;     /* NULL: the file name this program runs under */
    const char* player_file_name;  /* NULL: none */
    const char* extra_file_name;   /* NULL: none */
    const char* runtime_file_name; /* NULL: none */
};

struct scrsaver_uninstall_result {
    unsigned removed;    /* removed now, or (see at_restart) when Windows restarts */
    unsigned at_restart; /* left for Windows to delete at the next restart */
    unsigned failed;     /* there, and could not be removed */
    unsigned kept;       /* left on purpose: the runtime library another screensaver names */
    int exit_code;       /* SCRSAVER_UNINSTALL_DONE, _DECLINED, _INCOMPLETE or _REFUSED */
};

#ifdef __cplusplus
extern "C" {
#endif

/* Removes what the installer wrote for the screensaver that files names.
 * quiet 0: asks once, then reports; 1: shows nothing. */
struct scrsaver_uninstall_result scrsaver_uninstall(const struct scrsaver_files* files, int quiet);

#ifdef __cplusplus
}
#endif

#ifdef SCRSAVER_UNINSTALL_DEFINE

#ifdef __cplusplus
extern "C" {
#endif

#define SCRSAVER_UNINSTALL_KEYS "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\"
#define SCRSAVER_UNINSTALL_SCAN 16384 /* bytes read at a time when a screensaver is searched */

/* The state of one run: the names, their paths, and the report. */
struct scrsaver_uninstall_run {
    char windows[MAX_PATH];
    char scr[MAX_PATH];
    char preview_name[MAX_PATH];
    char path[5][MAX_PATH]; /* the files, in the order of the bits above */
    const char* names[5];
    char report[1024];
    struct scrsaver_uninstall_result result;
};

/* Bounded text: each copies what fits and returns 0 when something did not. */
static int scrsaver_append(char* out, int size, const char* text) {
    int used = lstrlenA(out);
    int length = lstrlenA(text);
    if (used + length >= size) {
        if (used < size - 1) lstrcpynA(out + used, text, size - used);
        return 0;
    }
    lstrcpynA(out + used, text, size - used);
    return 1;
}

static int scrsaver_join(char* out, int size, const char* a, const char* b, const char* c) {
    out[0] = 0;
    return scrsaver_append(out, size, a) & scrsaver_append(out, size, b) &
           scrsaver_append(out, size, c);
}

static char scrsaver_fold(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

/* The index of the last c in text, or -1. */
static int scrsaver_last(const char* text, char c) {
    int i, at = -1;
    for (i = 0; text[i]; i++)
        if (text[i] == c) at = i;
    return at;
}

/* A name of a file in the Windows directory: no separator, drive, wildcard
 * or control character, and not only dots and spaces (which Windows trims
 * to the directory itself or its parent). */
static int scrsaver_plain_name(const char* name) {
    const char* p;
    int something = 0;
    if (!name || !name[0]) return 0;
    for (p = name; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (c < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' ||
            c == '<' || c == '>' || c == '|')
            return 0;
        if (c != '.' && c != ' ') something = 1;
    }
    return something;
}

/* Two paths name the same file (compared by their long forms when both exist). */
static int scrsaver_same_file(const char* a, const char* b) {
    char la[MAX_PATH], lb[MAX_PATH];
    DWORD na = GetLongPathNameA(a, la, MAX_PATH), nb = GetLongPathNameA(b, lb, MAX_PATH);
    if (na == 0 || na >= MAX_PATH || nb == 0 || nb >= MAX_PATH) return lstrcmpiA(a, b) == 0;
    return lstrcmpiA(la, lb) == 0;
}

/* A file, not a folder, is at path: a folder is nothing the installer wrote. */
static int scrsaver_exists(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

static void scrsaver_note(struct scrsaver_uninstall_run* run, const char* what, const char* name) {
    scrsaver_append(run->report, sizeof run->report, what);
    scrsaver_append(run->report, sizeof run->report, name);
    scrsaver_append(run->report, sizeof run->report, ".\n");
}

static void scrsaver_failed(struct scrsaver_uninstall_run* run, unsigned item, const char* what,
                            const char* name) {
    run->result.failed |= item;
    scrsaver_note(run, what, name);
}

static void scrsaver_at_restart(struct scrsaver_uninstall_run* run, unsigned item,
                                const char* path) {
    if (MoveFileExA(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        run->result.removed |= item;
        run->result.at_restart |= item;
    } else {
        scrsaver_failed(run, item, "Please delete this file yourself: ", path);
    }
}

/* Deletes a file that is there; one in use goes at the next restart. */
static void scrsaver_remove_file(struct scrsaver_uninstall_run* run, unsigned item,
                                 const char* path) {
    if (!scrsaver_exists(path)) return;
    if (DeleteFileA(path))
        run->result.removed |= item;
    else
        scrsaver_at_restart(run, item, path);
}

/* 1 when name (n bytes, ASCII letters in any case) is at p, as 8-bit text
 * (step 1) or as UTF-16LE (step 2). */
static int scrsaver_match(const unsigned char* p, const char* name, DWORD n, DWORD step) {
    DWORD k;
    for (k = 0; k < n; k++)
        if (scrsaver_fold((char)p[k * step]) != scrsaver_fold(name[k]) ||
            (step == 2 && p[k * 2 + 1] != 0))
            return 0;
    return 1;
}

/* 1 when the len bytes at p hold name, in either form. */
static int scrsaver_bytes_name(const unsigned char* p, DWORD len, const char* name, DWORD n) {
    DWORD i;
    for (i = 0; i + n <= len; i++)
        if (scrsaver_match(p + i, name, n, 1) ||
            (i + 2 * n <= len && scrsaver_match(p + i, name, n, 2)))
            return 1;
    return 0;
}

/* 1 when the file at path names name, or cannot be read (then the library
 * stays: better a file too many than a screensaver that no longer starts). */
static int scrsaver_file_names(const char* path, const char* name) {
    static unsigned char buffer[SCRSAVER_UNINSTALL_SCAN + 2 * MAX_PATH];
    DWORD n = (DWORD)lstrlenA(name), kept = 0, got = 0;
    int found = 0;
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    for (;;) {
        DWORD total, carry;
        if (!ReadFile(file, buffer + kept, SCRSAVER_UNINSTALL_SCAN, &got, NULL)) {
            found = 1;
            break;
        }
        if (got == 0) break;
        total = kept + got;
        if (scrsaver_bytes_name(buffer, total, name, n)) {
            found = 1;
            break;
        }
        /* A match may begin in the last 2n - 1 bytes and end in the next read. */
        carry = total < 2 * n ? total : 2 * n - 1;
        MoveMemory(buffer, buffer + total - carry, carry);
        kept = carry;
    }
    CloseHandle(file);
    return found;
}

/* 1 when a screensaver file in the Windows directory, other than this one,
 * names the runtime library. */
static int scrsaver_runtime_named(struct scrsaver_uninstall_run* run, const char* runtime) {
    char pattern[MAX_PATH], other[MAX_PATH];
    WIN32_FIND_DATAA found;
    HANDLE search;
    int named = 0;
    if (!scrsaver_join(pattern, MAX_PATH, run->windows, "\\", "*.scr")) return 1;
    search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() != ERROR_FILE_NOT_FOUND;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (!scrsaver_join(other, MAX_PATH, run->windows, "\\", found.cFileName)) {
            named = 1; /* cannot be searched: keep the library */
            break;
        }
        if (scrsaver_same_file(other, run->scr)) continue;
        named = scrsaver_file_names(other, runtime);
    } while (!named && FindNextFileA(search, &found));
    FindClose(search);
    return named;
}

/* system.ini names the active screensaver by its short path; its line goes
 * only when it names this one. */
static void scrsaver_clear_system_ini(struct scrsaver_uninstall_run* run) {
    char value[MAX_PATH];
    GetPrivateProfileStringA("boot", "SCRNSAVE.EXE", "", value, MAX_PATH, "system.ini");
    if (!value[0]) return;
    if (!scrsaver_same_file(value, run->scr)) return;
    if (!WritePrivateProfileStringA("boot", "SCRNSAVE.EXE", NULL, "system.ini")) {
        scrsaver_failed(run, SCRSAVER_UNINSTALL_SYSTEM_INI, "Could not update ", "system.ini");
        return;
    }
    run->result.removed |= SCRSAVER_UNINSTALL_SYSTEM_INI;
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, NULL, SPIF_UPDATEINIFILE);
}

typedef LONG(WINAPI* scrsaver_delete_key_ex)(HKEY, LPCSTR, REGSAM, DWORD);

/* The key in both registry views. RegDeleteKeyExA chooses the view; Windows
 * without it (32-bit XP and older) has only one view. 32-bit Windows ignores
 * the view, so its one key is found first, as the 32-bit view's. */
static void scrsaver_remove_keys(struct scrsaver_uninstall_run* run, const char* scr_name) {
    static const REGSAM views[2] = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};
    static const unsigned bits[2] = {SCRSAVER_UNINSTALL_KEY_32, SCRSAVER_UNINSTALL_KEY_64};
    char key[MAX_PATH];
    HMODULE advapi = GetModuleHandleA("advapi32.dll"); /* loaded already: this file imports it */
    scrsaver_delete_key_ex delete_key_ex =
        advapi ? (scrsaver_delete_key_ex)(void (*)(void))GetProcAddress(advapi, "RegDeleteKeyExA")
               : NULL;
    int i;
    if (!scrsaver_join(key, MAX_PATH, SCRSAVER_UNINSTALL_KEYS, scr_name, "")) {
        scrsaver_failed(run, bits[0] | bits[1],
                        "The name is too long to find its entry: ", scr_name);
        return;
    }
    for (i = 0; i < 2; i++) {
        LONG r = delete_key_ex ? delete_key_ex(HKEY_LOCAL_MACHINE, key, views[i], 0)
                               : RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
        if (r == ERROR_SUCCESS)
            run->result.removed |= bits[i];
        else if (r != ERROR_FILE_NOT_FOUND)
            scrsaver_failed(run, bits[i], "Could not remove from the list of programs: ", scr_name);
        if (!delete_key_ex) break;
    }
}

/* The running file cannot delete itself: Windows does it at the restart. */
static void scrsaver_remove_self(struct scrsaver_uninstall_run* run, const char* self_long) {
    if (!scrsaver_exists(run->scr)) return;
    if (scrsaver_same_file(run->scr, self_long))
        scrsaver_at_restart(run, SCRSAVER_UNINSTALL_SCREENSAVER, run->scr);
    else
        scrsaver_remove_file(run, SCRSAVER_UNINSTALL_SCREENSAVER, run->scr);
}

/* The preview's name: player_file_name up to its last "." (or whole), ".prv". */
static int scrsaver_preview_name(char* out, const char* player) {
    int stem = scrsaver_last(player, '.');
    if (stem < 0) stem = lstrlenA(player);
    if (stem + 5 > MAX_PATH) return 0;
    lstrcpynA(out, player, stem + 1);
    return scrsaver_append(out, MAX_PATH, ".prv");
}

/* The names and their paths; 0 when a name is refused or a path is too long. */
static int scrsaver_uninstall_paths(struct scrsaver_uninstall_run* run,
                                    const struct scrsaver_files* files, const char* self_long) {
    const char* scr = files->scr_file_name;
    int i;
    DWORD n = GetWindowsDirectoryA(run->windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 0;
    if (run->windows[n - 1] == '\\') run->windows[n - 1] = 0;       /* a drive's root */
    if (!scr) scr = self_long + scrsaver_last(self_long, '\\') + 1; /* this program's name */
    if (!scrsaver_plain_name(scr) ||
        (files->player_file_name &&
         !scrsaver_preview_name(run->preview_name, files->player_file_name)))
        return 0;
    run->names[0] = scr;
    run->names[1] = files->player_file_name;
    run->names[2] = files->player_file_name ? run->preview_name : NULL;
    run->names[3] = files->extra_file_name;
    run->names[4] = files->runtime_file_name;
    for (i = 0; i < 5; i++) {
        if (!run->names[i]) continue;
        if (!scrsaver_plain_name(run->names[i]) ||
            !scrsaver_join(run->path[i], MAX_PATH, run->windows, "\\", run->names[i]))
            return 0;
    }
    lstrcpynA(run->scr, run->path[0], MAX_PATH);
    return 1;
}

/* The name shown in the boxes: the screensaver file's name less its extension. */
static void scrsaver_title(char* out, const char* scr) {
    int dot;
    lstrcpynA(out, scr, MAX_PATH);
    dot = scrsaver_last(out, '.');
    if (dot > 0) out[dot] = 0;
}

struct scrsaver_uninstall_result scrsaver_uninstall(const struct scrsaver_files* files, int quiet) {
    static struct scrsaver_uninstall_run run; /* large: kept off the stack */
    char self[MAX_PATH], self_long[MAX_PATH], title[MAX_PATH], text[MAX_PATH + 1200];
    DWORD n;
    int i;
    ZeroMemory(&run, sizeof run);
    n = GetModuleFileNameA(NULL, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) self[0] = 0;
    n = GetLongPathNameA(self, self_long, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) lstrcpynA(self_long, self, MAX_PATH);
    if (!files || !scrsaver_uninstall_paths(&run, files, self_long)) {
        if (!quiet)
            MessageBoxA(NULL,
                        "This screensaver's uninstall names a file outside the Windows "
                        "directory, or one whose path is too long, so it removes nothing.",
                        "Uninstall", MB_OK | MB_ICONERROR);
        run.result.exit_code = SCRSAVER_UNINSTALL_REFUSED;
        return run.result;
    }
    scrsaver_title(title, run.names[0]);

    if (!quiet) {
        scrsaver_join(text, sizeof text, "Remove the ", title, " screensaver from this computer?");
        if (MessageBoxA(NULL, text, title, MB_YESNO | MB_ICONQUESTION) != IDYES) {
            run.result.exit_code = SCRSAVER_UNINSTALL_DECLINED;
            return run.result;
        }
    }

    scrsaver_clear_system_ini(&run); /* first: it compares files that still exist */
    for (i = 1; i <= 3; i++)
        if (run.names[i]) scrsaver_remove_file(&run, 1u << i, run.path[i]);
    if (run.names[4] && scrsaver_exists(run.path[4])) {
        if (scrsaver_runtime_named(&run, run.names[4]))
            run.result.kept |= SCRSAVER_UNINSTALL_RUNTIME;
        else
            scrsaver_remove_file(&run, SCRSAVER_UNINSTALL_RUNTIME, run.path[4]);
    }
    scrsaver_remove_keys(&run, run.names[0]);
    scrsaver_remove_self(&run, self_long);

    run.result.exit_code =
        run.result.failed ? SCRSAVER_UNINSTALL_INCOMPLETE : SCRSAVER_UNINSTALL_DONE;
    if (!quiet) {
        scrsaver_join(text, sizeof text, "The ", title, " screensaver has been removed.");
        if (run.result.at_restart)
            scrsaver_append(text, sizeof text, " Some of its files go when Windows restarts.");
        if (run.report[0])
            scrsaver_join(text + lstrlenA(text), sizeof text - lstrlenA(text), "\n\n", run.report,
                          "");
        MessageBoxA(NULL, text, title,
                    MB_OK | (run.result.failed ? MB_ICONWARNING : MB_ICONINFORMATION));
    }
    return run.result;
}

#ifdef __cplusplus
}
#endif

#endif /* SCRSAVER_UNINSTALL_DEFINE */
#endif /* SCRSAVER_UNINSTALL_H */
