// A folder of the installer's own inside a place that an unelevated user can
// write to (the temporary folder). Whatever stands there under a known name
// (a file, a link, a junction) may have been planted to steer the elevated
// installer's writes and its deletion at the next restart; a folder made new
// under a name no one has used, held open so that it cannot be renamed or
// swapped for a link while the installer works in it, is the installer's.
#include <cstring>

#include "platform/platform.h"

namespace {
enum { kAttempts = 16 };
}  // namespace

HANDLE make_private_folder(char* path, uint32_t size) {
    size_t length = strlen(path);
    if (length + PRIVATE_FOLDER_NAME_LENGTH >= size) return INVALID_HANDLE_VALUE;
    // The time-stamp counter: a name hard to guess, without another import.
    uint32_t seed = uint32_t(__builtin_ia32_rdtsc());
    for (int attempt = 0; attempt < kAttempts; attempt++, seed = seed * 69069u + 1u) {
        char* name = path + length;
        name[0] = 's';
        name[1] = 's';
        for (int i = 0; i < 8; i++) name[2 + i] = char('a' + ((seed >> (4 * i)) & 15));
        name[10] = 0;
        // Creating fails when anything stands at the name, a dangling link
        // included: what is made here is new.
        if (!CreateDirectoryA(path, nullptr)) continue;
        // Opened without delete sharing, the folder keeps its name and place.
        HANDLE folder = CreateFileA(
            path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        DWORD attributes = GetFileAttributesA(path);
        if (folder != INVALID_HANDLE_VALUE &&
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                FILE_ATTRIBUTE_DIRECTORY) {
            name[10] = '\\';
            name[11] = 0;
            return folder;
        }
        // Swapped for something else before it could be held: not ours.
        if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
        break;
    }
    path[length] = 0;
    return INVALID_HANDLE_VALUE;
}
