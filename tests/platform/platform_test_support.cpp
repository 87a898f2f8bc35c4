/*
 * Implements the shared test helpers with direct Win32 calls. It finds the real Windows directory,
 * reads a registry value in two queries (first its size, then its bytes), and deletes a key
 * recursively, emptying each key of subkeys before deleting it.
 */
#include "platform_test_support.h"

#include <vector>

std::string real_windows_directory() {
    char directory[MAX_PATH];
    UINT length = GetWindowsDirectoryA(directory, sizeof directory);
    return std::string(directory, length);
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
    // Only single strings lose their trailing NULs. A REG_MULTI_SZ keeps them, so its entry
    // separators and end marker stay readable.
    if (kind == REG_SZ || kind == REG_EXPAND_SZ)
        while (!value->empty() && value->back() == 0) value->pop_back();
    if (type) *type = kind;
    return true;
}

void delete_registry_tree(HKEY root, const std::string& key) {
    HKEY handle;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_ALL_ACCESS, &handle) == ERROR_SUCCESS) {
        char child[256];
        // Index 0 every time, since deleting a child moves the next one to the front.
        while (RegEnumKeyA(handle, 0, child, sizeof child) == ERROR_SUCCESS)
            delete_registry_tree(root, key + "\\" + child);
        RegCloseKey(handle);
    }
    RegDeleteKeyA(root, key.c_str());
}
