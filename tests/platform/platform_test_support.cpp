#include "platform_test_support.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.h"

std::string real_windows_directory() {
    char directory[MAX_PATH];
    UINT length = GetWindowsDirectoryA(directory, sizeof directory);
    return std::string(directory, length);
}

std::string directory_of_this_program() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text = path;
    return text.substr(0, text.find_last_of('\\'));
}

bool file_exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string read_file(const std::string& path) {
    std::string bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return bytes;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
    fclose(file);
    return bytes;
}

void write_file(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return;
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

bool read_registry(HKEY root, const std::string& key, const char* name, std::string* value, DWORD* type) {
    HKEY handle;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    DWORD kind = 0;
    bool ok = RegQueryValueExA(handle, name, nullptr, &kind, nullptr, &size) == ERROR_SUCCESS;
    std::vector<char> data(size + 1);
    ok = ok && RegQueryValueExA(handle, name, nullptr, &kind, (BYTE*)data.data(), &size) == ERROR_SUCCESS;
    RegCloseKey(handle);
    if (!ok) return false;
    value->assign(data.data(), size);
    if (kind == REG_SZ || kind == REG_EXPAND_SZ)
        while (!value->empty() && value->back() == 0) value->pop_back();
    if (type) *type = kind;
    return true;
}

void delete_registry_tree(HKEY root, const std::string& key) {
    HKEY handle;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_ALL_ACCESS, &handle) == ERROR_SUCCESS) {
        char child[256];
        while (RegEnumKeyA(handle, 0, child, sizeof child) == ERROR_SUCCESS)
            delete_registry_tree(root, key + "\\" + child);
        RegCloseKey(handle);
    }
    RegDeleteKeyA(root, key.c_str());
}
