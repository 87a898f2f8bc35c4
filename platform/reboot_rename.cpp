// Removing or renaming a file at the next restart: through the system where
// it can, else through the "[Rename]" section of WININIT.INI.
#include <cstring>

#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace {

struct RebootState {
    int skip_move_file_ex;  // test seam: go straight to WININIT.INI
};
RebootState g_reboot;

const char kHeader[] = "[Rename]\r\n";
enum { kHeaderLength = sizeof kHeader - 1, kLineSize = 2 * PLATFORM_PATH_SIZE + 4 };

bool names_removal(const char* new_name) { return !new_name || lstrcmpiA(new_name, "NUL") == 0; }

// Edits the open, mapped file: puts line first in the section, adding the
// section at the end when there is none. data holds size bytes followed by
// zeros, room for the line, a header and a line break. Returns the new size.
DWORD insert_request(char* data, DWORD size, const char* line, DWORD length) {
    DWORD insert_at = 0;
    int header = find_nocase(data, kHeader);
    if (header == 0) {
        // A last line without a break would run into the header.
        if (size > 0 && data[size - 1] != '\n') {
            memcpy(data + size, "\r\n", 2);
            size += 2;
        }
        memcpy(data + size, kHeader, kHeaderLength);
        size += kHeaderLength;
        insert_at = size;
    } else {
        char* section = data + header - 1;
        if (find_nocase(section, line)) return size;
        insert_at = DWORD(strchr(section, '\n') + 1 - data);
        memmove(data + insert_at + length, data + insert_at, size - insert_at);
    }
    memcpy(data + insert_at, line, length);
    return size + length;
}

int write_wininit_request(const char* line) {
    char path[PLATFORM_PATH_SIZE];
    uint32_t got = query_windows_directory(path, sizeof path);
    // Without the real Windows directory there is no WININIT.INI to edit.
    if (got == 0 || got >= sizeof path) return 0;
    size_t dir_length = strlen(path);
    const char* name = dir_length > 0 && path[dir_length - 1] == '\\' ? "WinInit.Ini" : "\\WinInit.Ini";
    if (!text_append(path, sizeof path, name)) return 0;

    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;

    DWORD length = DWORD(strlen(line));
    DWORD room = length + kHeaderLength + 2;
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    int result = 0;
    bool sized = !(size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) && high == 0 &&
                 size <= 0x7FFFFFFFu - room;
    if (sized) {
        HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, size + room, nullptr);
        if (mapping) {
            char* data = (char*)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
            if (data) {
                size = insert_request(data, size, line, length);
                UnmapViewOfFile(data);
                result = 1;
            }
            CloseHandle(mapping);
        }
        // Drops the zeros the mapping added, or restores the old length.
        SetFilePointer(file, LONG(size), nullptr, FILE_BEGIN);
        SetEndOfFile(file);
    }
    CloseHandle(file);
    return result;
}

}  // namespace

void platform_skip_move_file_ex(int skip) { g_reboot.skip_move_file_ex = skip; }

int replace_file_on_reboot(const char* existing, const char* new_name) {
    bool removal = names_removal(new_name);
    // "NUL" means removal only to WININIT.INI; the system wants no name.
    if (!g_reboot.skip_move_file_ex &&
        MoveFileExA(existing, removal ? nullptr : new_name, MOVEFILE_DELAY_UNTIL_REBOOT))
        return 1;
    char line[kLineSize] = "";
    if (!text_append(line, sizeof line, removal ? "NUL" : new_name) || !text_append(line, sizeof line, "=") ||
        !text_append(line, sizeof line, existing) || !text_append(line, sizeof line, "\r\n"))
        return 0;
    return write_wininit_request(line);
}
