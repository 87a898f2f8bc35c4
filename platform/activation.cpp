// The system's display settings window, and making the installed screensaver
// the active one.
#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace {

struct ActivationState {
    char caption[128];  // title of the screensaver's own settings dialog
};
ActivationState g_activation;

const char kDisplayProperties[] = "Display Properties";

// The settings dialog runs in another process; a hung one must not hold the
// installer forever.
const UINT kCancelTimeoutMs = 5000;

void drop_one_message() {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
}

}  // namespace

void platform_set_caption(const char* caption) {
    if (!caption || !text_copy(g_activation.caption, sizeof g_activation.caption, caption))
        g_activation.caption[0] = 0;
}

HWND find_display_properties() { return FindWindowA(nullptr, kDisplayProperties); }

HWND close_display_properties() {
    HWND display = find_display_properties();
    if (!display) return nullptr;
    // An empty caption would match any untitled window.
    HWND dialog = g_activation.caption[0] ? FindWindowA(nullptr, g_activation.caption) : nullptr;
    if (dialog && GetParent(dialog) == display) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutA(dialog, WM_COMMAND, IDCANCEL, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG,
                            kCancelTimeoutMs, &answer);
        drop_one_message();
        Sleep(100);
    }
    PostMessageA(display, WM_QUIT, 0, 0);
    drop_one_message();
    Sleep(300);
    return display;
}

void activate_screensaver(const char* scr_file_name) {
    const char* value = windows_short_path(scr_file_name);
    if (value[0] == 0) return;  // path refused: name nothing rather than a wrong file
    WritePrivateProfileStringA("boot", "SCRNSAVE.EXE", value, "system.ini");
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 1, nullptr, SPIF_UPDATEINIFILE);
}
