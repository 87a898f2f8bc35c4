#include "support/win32/windows_scratch.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

char g_fake_directory[1024];
int g_scratch_count;

UINT fake_windows_directory(char* buffer, UINT size) {
    size_t length = strlen(g_fake_directory);
    if (length + 1 > size) return UINT(length + 1);
    memcpy(buffer, g_fake_directory, length + 1);
    return UINT(length);
}

UINT failing_windows_directory(char*, UINT) { return 0; }

}  // namespace

ScratchDir::ScratchDir() {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    char name[MAX_PATH];
    snprintf(name, sizeof name, "%ssstest_%lu_%d", temp, GetCurrentProcessId(), ++g_scratch_count);
    path_ = name;
    CreateDirectoryA(path_.c_str(), nullptr);
}

ScratchDir::~ScratchDir() {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path_ + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            SetFileAttributesA(file(name).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(file(name).c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(path_.c_str());
}

WindowsDirectoryAs::WindowsDirectoryAs(const std::string& directory) {
    snprintf(g_fake_directory, sizeof g_fake_directory, "%s", directory.c_str());
    platform_set_windows_directory_source(fake_windows_directory);
}

WindowsDirectoryAs::~WindowsDirectoryAs() { platform_set_windows_directory_source(nullptr); }

WindowsDirectoryAs WindowsDirectoryAs::Fail() {
    platform_set_windows_directory_source(failing_windows_directory);
    return WindowsDirectoryAs();
}
