// Starting a program from a command line, named by its full path. WinExec
// and a CreateProcess without a program path look for a bare name in the
// installer's own folder and the current directory before the system's: a
// file planted in a download folder as control.exe would run there, with the
// installer's administrator rights. Here a bare name is looked up in the
// system and Windows directories only, and anything else must be a full path.
#include <cstring>

#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace {

enum { kLineSize = 1024, kWaitForStartUpMs = 30000 };

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool names_a_file(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// "X:\..." or "\\server\...": a path that no current directory completes.
bool is_full_path(const char* name) {
    bool drive = ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == ':' &&
                 (name[2] == '\\' || name[2] == '/');
    return drive || (name[0] == '\\' && name[1] == '\\');
}

bool is_bare(const char* name) { return !strpbrk(name, "\\/:"); }

// folder, a backslash, name and ".exe" when name has no extension (as
// CreateProcess adds it), into out; 1 when that file exists.
int try_path(char* out, uint32_t size, const char* folder, const char* name) {
    out[0] = 0;
    if (folder && (!text_copy(out, size, folder) || !text_append(out, size, "\\"))) return 0;
    if (!text_append(out, size, name)) return 0;
    const char* last = out + strlen(out);
    while (last > out && last[-1] != '\\' && last[-1] != '/' && last[-1] != '.') last--;
    bool extension = last > out && last[-1] == '.';
    if (!extension && !text_append(out, size, ".exe")) return 0;
    if (names_a_file(out)) return 1;
    out[0] = 0;
    return 0;
}

// The full path of the program that name (length bytes of a command line)
// stands for, or 0.
int resolve_name(char* out, uint32_t size, const char* name, size_t length) {
    char copy[PLATFORM_PATH_SIZE];
    if (length == 0 || length >= sizeof copy) return 0;
    memcpy(copy, name, length);
    copy[length] = 0;
    if (is_full_path(copy)) return try_path(out, size, nullptr, copy);
    if (!is_bare(copy)) return 0;  // relative: the current directory would complete it
    char folder[PLATFORM_PATH_SIZE];
    UINT got = GetSystemDirectoryA(folder, sizeof folder);
    if (got > 0 && got < sizeof folder && try_path(out, size, folder, copy)) return 1;
    got = query_windows_directory(folder, sizeof folder);
    return got > 0 && got < sizeof folder && try_path(out, size, folder, copy);
}

}  // namespace

int program_path(const char* command, char* out, uint32_t size) {
    if (size == 0) return 0;
    out[0] = 0;
    while (is_blank(*command)) command++;
    if (*command == '"') {
        const char* end = strchr(command + 1, '"');
        return end && resolve_name(out, size, command + 1, size_t(end - command - 1));
    }
    // Unquoted: a bare name ends at the first blank; a full path may hold
    // blanks, and the shortest run that names a file wins, as CreateProcess
    // decides.
    const char* end = command;
    for (;;) {
        while (*end && !is_blank(*end)) end++;
        size_t length = size_t(end - command);
        if (resolve_name(out, size, command, length)) return 1;
        // Only a full path goes on past a blank (its first three characters
        // hold no blank).
        if (!*end || length >= PLATFORM_PATH_SIZE || !is_full_path(command)) return 0;
        while (is_blank(*end)) end++;
    }
}

int start_program(const char* command) {
    char program[PLATFORM_PATH_SIZE];
    char line[kLineSize];
    if (!program_path(command, program, sizeof program) || !text_copy(line, sizeof line, command))
        return 0;
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process;
    // The program gets the command line as written; only its path is fixed.
    if (!CreateProcessA(program, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return 0;
    WaitForInputIdle(process.hProcess, kWaitForStartUpMs);  // as WinExec waits
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 1;
}
