// The uninstall entry of the installed screensaver: what the list of
// installed programs shows and runs. Every value goes through the Unicode
// registry calls, so names in any language read as written.
#include <cstring>

#include "config/installer_description.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace {
const char kUninstallRoot[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\";
enum { kTextSize = 128 };

LONG set_text(HKEY key, const WCHAR* name, const WCHAR* text) {
    DWORD length = 0;
    while (text[length]) length++;
    return RegSetValueExW(key, name, 0, REG_SZ, (const BYTE*)text,
                          DWORD((length + 1) * sizeof(WCHAR)));
}

// An 8-bit text (a path or a name made from the file name) as a value.
LONG set_ansi_text(HKEY key, const WCHAR* name, const char* text) {
    WCHAR wide[PLATFORM_COMMAND_SIZE + 4];  // the quiet command's room
    if (!widen(text, wide, PLATFORM_COMMAND_SIZE + 4)) return ERROR_INVALID_DATA;
    return set_text(key, name, wide);
}

// Today's local date as the digits YYYYMMDD.
void install_date(WCHAR date[9]) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    DWORD value = DWORD(now.wYear) * 10000 + DWORD(now.wMonth) * 100 + now.wDay;
    for (int i = 7; i >= 0; i--) {
        date[i] = WCHAR(L'0' + value % 10);
        value /= 10;
    }
    date[8] = 0;
}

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

int register_uninstall(const char* scr_file_name, const uint16_t* records, uint32_t count) {
    // Every text is built before anything is written: an entry without its
    // command would list a screensaver that cannot be removed.
    char key[kTextSize];
    if (!text_copy(key, sizeof key, kUninstallRoot) || !text_append(key, sizeof key, scr_file_name))
        return 0;

    char display_name[kTextSize];
    if (!text_copy(display_name, sizeof display_name, scr_file_name)) return 0;
    size_t length = strlen(display_name);
    if (length > 4) display_name[length - 4] = 0;
    bool named =
        find_nocase(display_name, "screensaver") || find_nocase(display_name, "screen saver");
    if (!named && !text_append(display_name, sizeof display_name, " ScreenSaver")) return 0;

    const char* path = windows_path(scr_file_name);
    char command[PLATFORM_COMMAND_SIZE];  // any path that fits, quoted, and " /U"
    if (!build_command_line(command, sizeof command, path, "/U")) return 0;
    char quiet[PLATFORM_COMMAND_SIZE + 4];  // always quoted, and " /U /Q"
    if (!text_copy(quiet, sizeof quiet, "\"") || !text_append(quiet, sizeof quiet, path) ||
        !text_append(quiet, sizeof quiet, "\" /U /Q"))
        return 0;

    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &handle, nullptr) != ERROR_SUCCESS)
        return 0;
    // A value that fails does not stop the next: the command matters most.
    set_ansi_text(handle, L"DisplayName", display_name);
    set_ansi_text(handle, L"QuietUninstallString", quiet);
    WCHAR date[9];
    install_date(date);
    set_text(handle, L"InstallDate", date);

    const WCHAR* name = nullptr;
    uint32_t at = 0;
    uint16_t id = 0;
    while (const uint16_t* text = next_text_record(records, count, &at, &id)) {
        const WCHAR* data = (const WCHAR*)text;
        if (id == TEXT_VALUE_NAME) {
            name = data;
            continue;
        }
        if (!name) continue;
        if (id == TEXT_VALUE_TEXT) {
            set_text(handle, name, data);
        } else if (id == TEXT_VALUE_NUMBER) {
            DWORD number = text_record_number(text);
            RegSetValueExW(handle, name, 0, REG_DWORD, (const BYTE*)&number, sizeof number);
        } else if (id == TEXT_VALUE_PATH) {
            set_ansi_text(handle, name, path);  // still the screensaver's: no other path was made
        }
        name = nullptr;
    }
    LONG stored = set_ansi_text(handle, L"UninstallString", command);
    RegCloseKey(handle);
    return stored == ERROR_SUCCESS;
}
