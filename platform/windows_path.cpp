// Full paths of the files that live in the Windows directory, and the 8.3
// form of the one that system.ini names.
#include <cstring>

#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace {

struct PathState {
    char path[PLATFORM_PATH_SIZE];  // the last path built; callers may append in place
    WindowsDirectorySource source;  // test stand-in for GetWindowsDirectoryA
};
PathState g_path;

const char kFallbackDirectory[] = "c:\\win95";

bool is_plain(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_separator(unsigned char c) { return c >= 0x2E && c <= 0x7F && !is_plain(c); }

}  // namespace

void platform_set_windows_directory_source(WindowsDirectorySource source) { g_path.source = source; }

uint32_t query_windows_directory(char* buffer, uint32_t size) {
    UINT got = g_path.source ? g_path.source(buffer, size) : GetWindowsDirectoryA(buffer, size);
    if (got > 0 && got < size) buffer[got] = 0;
    return got;
}

char* windows_path(const char* name) {
    char* path = g_path.path;
    uint32_t size = sizeof g_path.path;
    uint32_t got = query_windows_directory(path, size);
    if (got == 0) {
        text_copy(path, size, kFallbackDirectory);
    } else if (got >= size) {
        // A directory too long for the buffer: refuse rather than cut it.
        path[0] = 0;
        return path;
    }
    size_t length = strlen(path);
    bool fits = length == 0 || path[length - 1] == '\\' || text_append(path, size, "\\");
    if (!fits || !text_append(path, size, name)) path[0] = 0;
    return path;
}

int is_short_name(const char* name) {
    int budget = 8;
    bool separated = false;
    for (const unsigned char* p = (const unsigned char*)name; *p; p++) {
        if (is_plain(*p)) {
            if (--budget < 0) return 0;
        } else if (is_separator(*p) && !separated) {
            separated = true;
            budget = 3;
        } else {
            return 0;
        }
    }
    return 1;
}

char* windows_short_path(const char* name) {
    if (is_short_name(name)) return windows_path(name);
    char* path = windows_path(name);
    // A wildcard would let the search report some other file's short name.
    if (path[0] == 0 || strpbrk(name, "*?") != nullptr) return path;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return path;
    FindClose(search);
    char short_name[sizeof found.cAlternateFileName];
    memcpy(short_name, found.cAlternateFileName, sizeof short_name);
    short_name[sizeof short_name - 1] = 0;
    if (short_name[0] != 0) return windows_path(short_name);
    return path;
}
