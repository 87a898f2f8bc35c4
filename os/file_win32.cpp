// File handles on Windows: the ANSI Win32 calls on a real HANDLE.
#include <windows.h>

#include "os/file.h"

FileHandle const kFileInvalid = INVALID_HANDLE_VALUE;

FileHandle file_open_read(const char* path) {
    // Both share flags let other processes keep reading and writing. On failure CreateFileA
    // returns INVALID_HANDLE_VALUE, which equals kFileInvalid.
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

FileHandle file_create(const char* path, FileCreate mode, int* exists) {
    DWORD disposition = mode == FILE_CREATE_NEW ? CREATE_NEW : CREATE_ALWAYS;
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // GetLastError is read right after CreateFileA, before any other call can overwrite it.
    if (exists) *exists = file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS;
    return file;
}

int file_read(FileHandle file, void* buffer, uint32_t count, uint32_t* moved) {
    *moved = 0;
    if (!file_fault_check(FILE_OP_READ, &count)) return 0;
    DWORD got = 0;
    // On a disk file, ReadFile reports the end of the file as success with got below count.
    BOOL ok = ReadFile(file, buffer, count, &got, nullptr);
    *moved = got;
    return ok != 0;
}

int file_write(FileHandle file, const void* buffer, uint32_t count, uint32_t* moved) {
    *moved = 0;
    if (!file_fault_check(FILE_OP_WRITE, &count)) return 0;
    DWORD put = 0;
    BOOL ok = WriteFile(file, buffer, count, &put, nullptr);
    *moved = put;
    return ok != 0;
}

int file_seek(FileHandle file, int64_t offset) {
    if (offset < 0) return 0;
    LONG high = LONG(offset >> 32);
    // INVALID_SET_FILE_POINTER is also a valid low word of a large offset, so the error code is
    // cleared first and only a set code counts as failure.
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(file, LONG(uint32_t(offset)), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return 0;
    // Confirms the position reached is the one asked for. The uint32_t cast keeps the high word
    // from sign-extending.
    return ((int64_t(uint32_t(high)) << 32) | low) == offset;
}

int64_t file_size(FileHandle file) {
    DWORD high = 0;
    // Same pattern: a file of exactly 0xFFFFFFFF bytes yields INVALID_FILE_SIZE with no error, so
    // only a set error code means failure.
    SetLastError(NO_ERROR);
    DWORD low = GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
    return (int64_t(high) << 32) | low;
}

void file_close(FileHandle file) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

int file_delete(const char* path) { return DeleteFileA(path) != 0; }

int file_own_path(char* buffer, uint32_t size) {
    if (size == 0) return 0;
    DWORD got = GetModuleFileNameA(nullptr, buffer, size);
    // GetModuleFileNameA returns size when it truncated the path, so got equal to size fails and
    // the buffer is emptied.
    if (got == 0 || got >= size) {
        buffer[0] = 0;
        return 0;
    }
    return 1;
}
