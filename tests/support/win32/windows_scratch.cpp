/*
 * Windows-only test helpers. ScratchDir makes a folder under the temporary path, named by process
 * id and a counter, and empties and removes it on destruction. TemporaryDirectoryAs and
 * WindowsDirectoryAs override TMP and the platform's Windows-directory source for their lifetime,
 * then restore them. The rest read, write and wait for files, reporting setup failures through
 * ADD_FAILURE so the test goes on.
 */
#include "support/win32/windows_scratch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

// Read by fake_windows_directory, so only one WindowsDirectoryAs directory is in force at a time.
char g_fake_directory[1024];
int g_scratch_count;

// Follows the GetWindowsDirectory contract. Too small a buffer returns the size needed, counting
// the terminator; otherwise it returns the length without it. A 4-character path in a 4-byte
// buffer returns 5.
UINT fake_windows_directory(char* buffer, UINT size) {
    size_t length = strlen(g_fake_directory);
    if (length + 1 > size) return UINT(length + 1);
    memcpy(buffer, g_fake_directory, length + 1);
    return UINT(length);
}

UINT failing_windows_directory(char*, UINT) { return 0; }

}  // namespace

ScratchDir::ScratchDir() {
    char temp[MAX_PATH] = "";
    DWORD length = GetTempPathA(sizeof temp, temp);
    if (length == 0 || length >= sizeof temp) {
        ADD_FAILURE() << "no temporary directory";
        // The scratch name then becomes relative to the working directory.
        temp[0] = 0;
    }
    char name[MAX_PATH];
    snprintf(name, sizeof name, "%ssstest_%lu_%d", temp, GetCurrentProcessId(), ++g_scratch_count);
    path_ = name;
    // A folder left by an earlier run under the same process id is reused.
    if (!CreateDirectoryA(path_.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        ADD_FAILURE() << "cannot create " << path_;
}

ScratchDir::~ScratchDir() {
    empty_folder(path_);
    RemoveDirectoryA(path_.c_str());
}

void empty_folder(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        std::string path = folder + "\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            empty_folder(path);
            RemoveDirectoryA(path.c_str());
            continue;
        }
        // Attributes are cleared first, since DeleteFileA refuses read-only files. Failures are
        // ignored.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

TemporaryDirectoryAs::TemporaryDirectoryAs(const std::string& directory) {
    // Asked for its size first: a TMP longer than any fixed buffer is still
    // put back as it was.
    DWORD size = GetEnvironmentVariableA("TMP", nullptr, 0);
    had_ = size > 0;
    if (had_) {
        old_.resize(size);
        // The first call counted the terminator, and the second returns the length without it, so
        // the string is trimmed to the value.
        old_.resize(GetEnvironmentVariableA("TMP", &old_[0], size));
    }
    SetEnvironmentVariableA("TMP", directory.c_str());
}

TemporaryDirectoryAs::~TemporaryDirectoryAs() {
    // A TMP that was unset before is deleted again rather than set empty.
    SetEnvironmentVariableA("TMP", had_ ? old_.c_str() : nullptr);
}

WindowsDirectoryAs::WindowsDirectoryAs(const std::string& directory) {
    snprintf(g_fake_directory, sizeof g_fake_directory, "%s", directory.c_str());
    platform_set_windows_directory_source(fake_windows_directory);
}

WindowsDirectoryAs::~WindowsDirectoryAs() { platform_set_windows_directory_source(nullptr); }

// The returned object's destructor resets the source to nullptr, like any other.
WindowsDirectoryAs WindowsDirectoryAs::Fail() {
    platform_set_windows_directory_source(failing_windows_directory);
    return WindowsDirectoryAs();
}

std::string directory_of_this_program() {
    char path[MAX_PATH] = "";
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) {
        ADD_FAILURE() << "no path for this program";
        path[0] = 0;
    }
    std::string text = path;
    // Keeps everything before the last backslash; with no backslash, the whole path is kept.
    return text.substr(0, text.find_last_of('\\'));
}

bool file_exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string read_whole_file(const std::string& path) {
    std::string bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return bytes;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
    fclose(file);
    return bytes;
}

std::string wait_for_record(const std::string& path, DWORD ms) {
    std::string bytes;
    // Polls every 20 ms, counted nominally, so 1000 ms gives 51 checks. An empty file counts as
    // not yet written, and on timeout the result is empty.
    for (DWORD waited = 0; waited <= ms; waited += 20) {
        if (file_exists(path) && !(bytes = read_whole_file(path)).empty()) break;
        Sleep(20);
    }
    return bytes;
}

// A fixture that was not written would fail its test for the wrong reason.
void write_whole_file(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) {
        ADD_FAILURE() << "cannot create " << path;
        return;
    }
    bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose is checked as well, since buffered bytes may fail to reach the file only when it is
    // flushed.
    if (fclose(file) != 0 || !written) ADD_FAILURE() << "cannot write " << path;
}

std::string short_name_of(const std::string& path) {
    char short_path[MAX_PATH];
    DWORD length = GetShortPathNameA(path.c_str(), short_path, sizeof short_path);
    if (length == 0 || length >= sizeof short_path) return "";
    std::string name = short_path;
    // Returns only the last component of the short path, or an empty string when it cannot be had.
    return name.substr(name.find_last_of('\\') + 1);
}
