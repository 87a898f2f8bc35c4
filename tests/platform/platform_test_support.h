// Shared pieces of the Windows integration's tests: a scratch folder that can
// stand in for the Windows directory, and small file and registry helpers.
#pragma once

#include <windows.h>

#include <string>

#include "support/win32/windows_scratch.h"

std::string real_windows_directory();

// Registry: the value as text and its type; false when absent.
bool read_registry(HKEY root, const std::string& key, const char* name, std::string* value,
                   DWORD* type = nullptr);
// Deletes key and every subkey under it.
void delete_registry_tree(HKEY root, const std::string& key);
