// After a successful install: open the display settings, start the new
// screensaver or open the README; otherwise hand the foreground to another
// window, since only the hidden driver window is left of the installer.
#include "app/installer.h"
#include "platform/platform.h"

namespace {

enum { MAX_WINDOWS_VISITED = 64, TITLE_SIZE = 128 };

void open_display_settings(const ConfigBlock* config) {
    if (find_display_properties()) return;
    const char* command = config_action_command(config);
    if (command[0]) start_program(command);
}

void start_screensaver(const ConfigBlock* config) {
    // Quoted when the path holds a space: unquoted, "C:\My Saver.scr /s"
    // would start C:\My.exe.
    char command[PLATFORM_COMMAND_SIZE];
    if (build_command_line(command, sizeof command, windows_path(config_scr_file_name(config)),
                           "/s")) {
        start_program(command);
    }
}

void open_readme(ReadmePart* readme) {
    if (!readme->path[0]) return;
    // When open in the reader: at the restart.
    remove_readme(readme, open_document(readme->path));
}

bool suitable(HWND window, HWND skip_a, HWND skip_b) {
    if (!IsWindow(window) || IsIconic(window) || !IsWindowVisible(window)) return false;
    if (window == skip_a || window == skip_b) return false;
    char title[TITLE_SIZE];
    if (GetWindowTextA(window, title, sizeof title) <= 0) return false;
    return (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST) == 0;
}

}  // namespace

int run_post_install_action(InstallContext* install) {
    const ConfigBlock* config = install->flow.config;
    switch (config_post_install_action(config)) {
        case ACTION_DISPLAY_SETTINGS:
            open_display_settings(config);
            break;
        case ACTION_START_SCREENSAVER:
            start_screensaver(config);
            break;
        case ACTION_OPEN_README:
            open_readme(&install->readme);
            break;
        default:
            break;
    }
    return config_post_install_action(config) == ACTION_NONE;
}

HWND foreground_candidate(HWND skip_a, HWND skip_b) {
    HWND window = GetWindow(GetDesktopWindow(), GW_CHILD);
    // Every window visited counts, chosen or not.
    for (int visited = 0; window && visited < MAX_WINDOWS_VISITED; visited++) {
        if (suitable(window, skip_a, skip_b)) return window;
        window = GetWindow(window, GW_HWNDNEXT);
    }
    return nullptr;
}

void restore_foreground_window(HWND skip_a, HWND skip_b) {
    HWND window = foreground_candidate(skip_a, skip_b);
    if (window) SetForegroundWindow(window);
}
