// The README that the post-install action opens: made in a private folder
// of the temporary directory, and removed with it, now or at the restart.
// Also the preview's file name beside the player.
#include <cstring>

#include "app/installer.h"
#include "platform/platform.h"

void release_readme_folder(ReadmePart* readme) {
    if (readme->folder) CloseHandle(readme->folder);
    readme->folder = nullptr;
}

int build_readme_path(ReadmePart* readme, const char* readme_file_name) {
    char* path = readme->path;
    path[0] = 0;
    release_readme_folder(readme);
    size_t name_length = strlen(readme_file_name);
    // Without a name the path is the private folder itself: the README's
    // extraction there fails, and so does the install, as it must when the
    // README it was told to open cannot be written.
    if (name_length > 250 - PRIVATE_FOLDER_NAME_LENGTH) return 0;
    // Room for the private folder's name, the README's name and the NUL
    // behind the temporary directory and its backslash.
    DWORD room = DWORD(254 - PRIVATE_FOLDER_NAME_LENGTH - name_length);
    DWORD length = GetTempPathA(room, path);
    if (length == 0 || length >= room) {
        path[0] = 0;
        return 0;
    }
    if (path[length - 1] != '\\') path[length++] = '\\';
    path[length] = 0;
    HANDLE folder = make_private_folder(path, README_PATH_SIZE);
    if (folder == INVALID_HANDLE_VALUE) {
        path[0] = 0;
        return 0;
    }
    readme->folder = folder;
    memcpy(path + length + PRIVATE_FOLDER_NAME_LENGTH, readme_file_name, name_length + 1);
    return 1;
}

void remove_readme(ReadmePart* readme, int at_restart) {
    char* path = readme->path;
    if (!path[0]) return;
    char folder[sizeof readme->path];
    memcpy(folder, path, sizeof folder);
    *strrchr(folder, '\\') = 0;  // the private folder's own backslash
    // Only what the installer made in its own folder: the README, then the
    // folder once empty.
    if (at_restart) {
        replace_file_on_reboot(path, "NUL");
        replace_file_on_reboot(folder, "NUL");
        release_readme_folder(readme);
    } else {
        DeleteFileA(path);
        release_readme_folder(readme);  // a held folder cannot be removed
        RemoveDirectoryA(folder);
    }
    path[0] = 0;
}

int make_preview_name(const char* player_file_name, char* out, uint32_t size) {
    static const char kExtension[] = ".prv";
    if (size == 0) return 0;
    out[0] = 0;
    size_t length = strlen(player_file_name);
    const char* dot = strrchr(player_file_name, '.');
    size_t stem = dot ? size_t(dot - player_file_name) : length;
    if (stem + sizeof kExtension > size) return 0;
    memcpy(out, player_file_name, stem);
    memcpy(out + stem, kExtension, sizeof kExtension);
    return 1;
}
