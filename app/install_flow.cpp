// The install flow: configuration, caption, runtime probe, question, the
// sequence under the progress dialog or without it, and the ending.
// windows.h first: commctrl.h builds on it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstring>

#include "app/installer.h"
#include "os/file.h"
#include "platform/platform.h"

namespace {

struct FlowState {
    HINSTANCE instance;
    HWND driver_window;
    char caption_name[CAPTION_SIZE];
    int old_runtime;
    int install_succeeded;
    int exit_code;
};

FlowState g_flow;

typedef int (*VersionFunction)();  // no arguments: the convention does not matter
typedef BOOL(WINAPI* InitCommonControlsExFunction)(const INITCOMMONCONTROLSEX*);

// directory + "\" + name into out; 0 when it does not fit.
int join_path(char* out, uint32_t size, const char* directory, uint32_t directory_length,
              const char* name) {
    uint32_t name_length = uint32_t(strlen(name));
    uint32_t slash = directory_length > 0 && directory[directory_length - 1] == '\\' ? 0 : 1;
    if (directory_length == 0 || directory_length + slash + name_length + 1 > size) return 0;
    memmove(out, directory, directory_length);
    if (slash) out[directory_length] = '\\';
    memcpy(out + directory_length + slash, name, name_length + 1);
    return 1;
}

// The system directory followed by name; 0 when there is none or it does not fit.
int system_directory_path(char* out, uint32_t size, const char* name) {
    char directory[MAX_PATH];
    UINT length = GetSystemDirectoryA(directory, sizeof directory);
    if (length == 0 || length >= sizeof directory) return 0;
    return join_path(out, size, directory, length, name);
}

// Loads a library by its full path; what it needs in turn comes from its own
// folder or the system directory, never from the current or the program's.
HMODULE load_library_at(const char* path) {
    HMODULE library = LoadLibraryExA(path, nullptr, 0x100 | 0x800);  // DLL_LOAD_DIR | SYSTEM32
    if (!library && GetLastError() == ERROR_INVALID_PARAMETER)       // a system without those flags
        library = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return library;
}

// The library's "Version", or 0 when it cannot be loaded or lacks it.
int library_version(const char* path) {
    HMODULE library = load_library_at(path);
    if (!library) return 0;
    int version = 0;
    VersionFunction function = (VersionFunction)(void*)GetProcAddress(library, "Version");
    if (function) version = function();
    FreeLibrary(library);
    return version;
}

// A name that leaves the folder it is joined to is not probed.
bool bare_name(const char* name) {
    return name[0] != 0 && !strchr(name, '\\') && !strchr(name, '/') && !strchr(name, ':');
}

// Common controls by name, never by path: the manifest's dependency makes the
// loader take version 6 (themed) from the side-by-side store, and the search
// flag keeps the name out of the installer's folder (a comctl32.dll planted
// there). A system without that flag takes the system directory's copy.
HMODULE load_common_controls() {
    HMODULE comctl = LoadLibraryExA("COMCTL32.DLL", nullptr, 0x800 /* SEARCH_SYSTEM32 */);
    char path[MAX_PATH];
    if (!comctl && GetLastError() == ERROR_INVALID_PARAMETER &&
        system_directory_path(path, sizeof path, "COMCTL32.DLL"))
        comctl = load_library_at(path);
    return comctl;
}

void init_progress_class() {
    HMODULE comctl = load_common_controls();
    if (!comctl) return;
    InitCommonControlsExFunction init =
        (InitCommonControlsExFunction)(void*)GetProcAddress(comctl, "InitCommonControlsEx");
    if (!init) return;
    INITCOMMONCONTROLSEX classes;
    classes.dwSize = sizeof classes;
    classes.dwICC = ICC_PROGRESS_CLASS;
    init(&classes);  // stays loaded: the dialog's bar needs the class
}

void stop_as_damaged() {
    show_message_once(kDamagedMessage);
    restore_foreground_window(nullptr, nullptr);
    g_flow.exit_code = INSTALL_EXIT_FAILED;
}

}  // namespace

ConfigBlock* installer_config() { return config_installer_block(); }

void set_app_instance(HINSTANCE instance) { g_flow.instance = instance; }
HINSTANCE app_instance() { return g_flow.instance; }
void set_driver_window(HWND window) { g_flow.driver_window = window; }
HWND driver_window() { return g_flow.driver_window; }

const char* caption_name() { return g_flow.caption_name; }

void derive_caption_name(const char* scr_file_name) {
    size_t length = text_length(scr_file_name, CAPTION_SIZE - 1);
    memcpy(g_flow.caption_name, scr_file_name, length);
    g_flow.caption_name[length] = 0;
    if (length >= 4) g_flow.caption_name[length - 4] = 0;
}

int old_runtime() { return g_flow.old_runtime; }

int probe_runtime(const char* runtime_file_name) {
    int version = 0;
    if (bare_name(runtime_file_name)) {
        char path[MAX_PATH];
        // The screensaver loads the Windows directory's copy first: when that
        // one exists, it alone decides, even when it is old or broken.
        const char* in_windows = windows_path(runtime_file_name);
        if (in_windows[0] && GetFileAttributesA(in_windows) != INVALID_FILE_ATTRIBUTES) {
            version = library_version(in_windows);
        } else if (system_directory_path(path, sizeof path, runtime_file_name)) {
            version = library_version(path);
        }
    }
    g_flow.old_runtime = version < 2 ? 1 : 0;
    return g_flow.old_runtime;
}

int install_succeeded() { return g_flow.install_succeeded; }
int install_exit_code() { return g_flow.exit_code; }
void set_install_succeeded(int succeeded) { g_flow.install_succeeded = succeeded; }

void reset_flow_state() {
    HINSTANCE instance = g_flow.instance;
    HWND window = g_flow.driver_window;
    memset(&g_flow, 0, sizeof g_flow);
    g_flow.instance = instance;
    g_flow.driver_window = window;
}

void run_install_flow() {
    ConfigBlock* config = installer_config();
    if (!descramble_config(config) || !config_texts_terminated(config) ||
        !config_file_names_sound(config)) {
        // A stub that was never packaged, or a block that does not read back,
        // holds a text without its end or a file name that leaves its folder:
        // nothing in it can be trusted, so say the file is damaged and stop,
        // under the name of the file that the user started.
        char own_path[MAX_PATH];
        if (file_own_path(own_path, sizeof own_path)) {
            const char* slash = strrchr(own_path, '\\');
            derive_caption_name(slash ? slash + 1 : own_path);
        }
        stop_as_damaged();
        return;
    }
    derive_caption_name(config_scr_file_name(config));
    platform_set_caption(g_flow.caption_name);
    // Every byte in front of the directory, the configuration among them, is
    // checked before anything is shown or written.
    if (!check_installer_seal()) {
        stop_as_damaged();
        return;
    }
    probe_runtime(config_runtime_file_name(config));

    int proceed = 1;
    const char* question = config_question_text(config);
    if (question[0]) proceed = show_message_box(question, g_flow.caption_name, MB_YESNO) == IDYES;

    if (proceed) {
        if (config_show_progress(config) && config_progress_text(config)[0]) {
            init_progress_class();
            // The sequence ends the dialog with 1; a dialog that could not be
            // made never ran it, and the user who said Yes must hear of it.
            INT_PTR ended =
                DialogBoxParamA(g_flow.instance, MAKEINTRESOURCEA(RESOURCE_PROGRESS_DIALOG),
                                g_flow.driver_window, progress_dialog_proc, 0);
            if (ended != 1) show_message_once(config_failure_message(config));
        } else {
            run_install_sequence();
            Sleep(50);
        }
    }

    if (!proceed) {
        g_flow.exit_code = INSTALL_EXIT_DECLINED;
    } else {
        g_flow.exit_code = g_flow.install_succeeded == 1 ? INSTALL_EXIT_DONE : INSTALL_EXIT_FAILED;
    }

    int hand_over = 1;
    if (g_flow.install_succeeded == 1) hand_over = run_post_install_action();
    if (hand_over) restore_foreground_window(nullptr, nullptr);
}

void reset_installer_state() {
    reset_flow_state();
    reset_sequence_state();
    reset_message_state();
    reset_dialog_state();
}
