// File handles on POSIX: the descriptor travels in the pointer-sized handle.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/file.h"

// -1 in pointer bits, the same value open returns on failure.
FileHandle const kFileInvalid = reinterpret_cast<FileHandle>(intptr_t(-1));

namespace {
// The descriptor travels through intptr_t both ways. A negative value only appears as
// kFileInvalid.
FileHandle to_handle(int fd) { return reinterpret_cast<FileHandle>(intptr_t(fd)); }
int to_fd(FileHandle file) { return int(reinterpret_cast<intptr_t>(file)); }
}  // namespace

FileHandle file_open_read(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kFileInvalid;
    struct stat st;
    // open with O_RDONLY succeeds on a directory, so fstat rejects it here and the caller never
    // gets a directory handle.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return kFileInvalid;
    }
    return to_handle(fd);
}

FileHandle file_create(const char* path, FileCreate mode, int* exists) {
    int flags = O_RDWR | O_CREAT | O_CLOEXEC |
                (mode == FILE_CREATE_NEW ? O_EXCL | O_NOFOLLOW : O_TRUNC);
    int fd = open(path, flags, 0644);
    // Set on every call, 1 only for EEXIST. errno is read right after open, before any other call
    // can change it.
    if (exists) *exists = fd < 0 && errno == EEXIST;
    return fd < 0 ? kFileInvalid : to_handle(fd);
}

int file_read(FileHandle file, void* buffer, uint32_t count, uint32_t* moved) {
    *moved = 0;
    if (!file_fault_check(FILE_OP_READ, &count)) return 0;
    char* at = static_cast<char*>(buffer);
    while (*moved < count) {  // like ReadFile on a disk file: stop only at the end
        ssize_t got = read(to_fd(file), at + *moved, count - *moved);
        // Interrupted by a signal: retry the same remaining count.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return 0;
        // End of file: the loop stops, and a short total is still success.
        if (got == 0) break;
        *moved += uint32_t(got);
    }
    return 1;
}

int file_write(FileHandle file, const void* buffer, uint32_t count, uint32_t* moved) {
    *moved = 0;
    if (!file_fault_check(FILE_OP_WRITE, &count)) return 0;
    const char* at = static_cast<const char*>(buffer);
    while (*moved < count) {
        ssize_t put = write(to_fd(file), at + *moved, count - *moved);
        if (put < 0 && errno == EINTR) continue;
        // A write that moves zero bytes makes no progress, so it counts as failure rather than
        // looping forever.
        if (put <= 0) return 0;
        *moved += uint32_t(put);
    }
    return 1;
}

int file_seek(FileHandle file, int64_t offset) {
    // Rejects an offset that off_t cannot hold, such as 2^32 where off_t is 32 bits, instead of
    // seeking to a truncated position.
    if (offset < 0 || int64_t(off_t(offset)) != offset) return 0;
    return lseek(to_fd(file), off_t(offset), SEEK_SET) == off_t(offset);
}

int64_t file_size(FileHandle file) {
    struct stat st;
    if (fstat(to_fd(file), &st) != 0) return -1;
    return int64_t(st.st_size);
}

void file_close(FileHandle file) {
    if (file != kFileInvalid) close(to_fd(file));
}

int file_delete(const char* path) { return unlink(path) == 0; }

int file_own_path(char* buffer, uint32_t size) {
    if (size == 0) return 0;
    buffer[0] = 0;
    // readlink neither adds a NUL nor reports truncation. A result that fills the whole buffer
    // (size 16, got 16) may have been cut, so it is refused.
    ssize_t got = readlink("/proc/self/exe", buffer, size);
    if (got <= 0 || uint32_t(got) >= size) {
        buffer[0] = 0;
        return 0;
    }
    buffer[got] = 0;
    return 1;
}
