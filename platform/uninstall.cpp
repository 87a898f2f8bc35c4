// The uninstall entry of the installed screensaver.
#include <cstring>

#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace {
const char kUninstallRoot[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\";
enum { kTextSize = 128 };
}  // namespace

int write_hklm_string(const char* key, const char* name, const char* text) {
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &handle, nullptr) != ERROR_SUCCESS)
        return 0;
    LONG stored = RegSetValueExA(handle, name, 0, REG_SZ, (const BYTE*)text, DWORD(strlen(text) + 1));
    RegCloseKey(handle);
    return stored == ERROR_SUCCESS;
}

int register_uninstall(const char* scr_file_name) {
    // Every text is built before anything is written: an entry without its
    // command would list a screensaver that cannot be removed.
    char key[kTextSize] = "";
    if (!text_copy(key, sizeof key, kUninstallRoot) || !text_append(key, sizeof key, scr_file_name))
        return 0;

    char display_name[kTextSize] = "";
    if (!text_copy(display_name, sizeof display_name, scr_file_name)) return 0;
    size_t length = strlen(display_name);
    if (length > 4) display_name[length - 4] = 0;
    bool named =
        find_nocase(display_name, "screensaver") || find_nocase(display_name, "screen saver");
    if (!named && !text_append(display_name, sizeof display_name, " ScreenSaver")) return 0;

    char command[PLATFORM_COMMAND_SIZE];  // any path that fits, quoted, and " /U"
    if (!build_command_line(command, sizeof command, windows_path(scr_file_name), "/U")) return 0;

    write_hklm_string(key, "DisplayName", display_name);  // its failure does not stop the command
    return write_hklm_string(key, "UninstallString", command);
}
