// File handles for the core: the only OS service that cipher, codec, transfer,
// archive and config need. One interface, one implementation per OS
// (file_win32.cpp, file_posix.cpp); no #ifdef in the callers.
//
// Every function returns 1 for success and 0 for failure unless it says
// otherwise. Nothing allocates, throws or logs.
#pragma once

#include <cstdint>

// A Win32 HANDLE on Windows; a file descriptor carried in the same pointer
// width on POSIX. kFileInvalid is INVALID_HANDLE_VALUE on both: "nothing open".
typedef void* FileHandle;
extern FileHandle const kFileInvalid;

enum FileCreate {
    FILE_CREATE_ALWAYS = 0,  // create, or truncate an existing file
    FILE_CREATE_NEW = 1,     // create only when the file does not exist yet
};

// Opens an existing file for reading; others may read and write it meanwhile.
FileHandle file_open_read(const char* path);

// Creates path for writing, without sharing; the handle also reads back what
// was written (a writer may checksum its own output). With FILE_CREATE_NEW and
// an existing file, fails and sets *exists (when given) to 1; every other
// outcome sets *exists to 0. FILE_CREATE_NEW never opens what stands at path,
// nor follows a link there (even one that points nowhere).
FileHandle file_create(const char* path, FileCreate mode, int* exists);

// Moves up to count bytes; *moved (required) receives how many did. A short
// count at the end of a file is success; an I/O error is failure.
int file_read(FileHandle file, void* buffer, uint32_t count, uint32_t* moved);
int file_write(FileHandle file, const void* buffer, uint32_t count, uint32_t* moved);

// Sets the position, counted from the start of the file. Positions and sizes
// are 64-bit on every system: nothing is taken modulo 2^32. A negative offset
// fails.
int file_seek(FileHandle file, int64_t offset);

// The file's size in bytes, or -1 on failure.
int64_t file_size(FileHandle file);

// Closes file; kFileInvalid is ignored.
void file_close(FileHandle file);

int file_delete(const char* path);

// Writes the running program's own path into buffer (size bytes, NUL
// included). Fails, leaving an empty string, when it would not fit.
int file_own_path(char* buffer, uint32_t size);

// ---- Test seam: fault injection ------------------------------------------
// Counts the reads and writes that reach the OS and lets a test make the
// nth of a kind (1-based, counted from the call) fail outright or move only
// half of what was asked (a short transfer that is not an error).

enum FileOp { FILE_OP_READ = 0, FILE_OP_WRITE = 1 };
enum FileFault { FILE_FAULT_NONE = 0, FILE_FAULT_FAIL = 1, FILE_FAULT_SHORT = 2 };

void file_fault_inject(FileOp op, uint32_t nth, FileFault fault);
void file_fault_clear();  // no fault armed; both counts back to 0
uint32_t file_op_count(FileOp op);

// For the OS files: called once per read or write; may shrink *count and
// answers 0 when the call must fail without touching the OS.
int file_fault_check(FileOp op, uint32_t* count);
