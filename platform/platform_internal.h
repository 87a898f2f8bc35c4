// Helpers shared by the Windows integration's own files; not for other modules.
#pragma once

#include <cstdint>

// Bounded text building: each returns 1 when the whole text fits (NUL
// included) and 0 otherwise, leaving out unchanged on failure.
int text_copy(char* out, uint32_t size, const char* text);
int text_append(char* out, uint32_t size, const char* text);

// Appends path, quoted when it holds a space and does not start with a quote.
int text_append_path(char* out, uint32_t size, const char* path);

// GetWindowsDirectoryA through the test seam, with its contract.
uint32_t query_windows_directory(char* buffer, uint32_t size);
