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

const uint8_t kInitialPayload[SETTINGS_PAYLOAD_SIZE] = {7, 0, 0, 0, 0x32};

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

int stop_as_damaged(InstallContext* install) {
    show_damaged_message(install);
    restore_foreground_window(nullptr, nullptr);
    return install->flow.exit_code = INSTALL_EXIT_FAILED;
}

}  // namespace

void reset_install_context(InstallContext* install) {
    install->flow = FlowPart{config_installer_block(), {}, {}, 0, 0};
    MessageBoxFunction message_box = install->messages.message_box;
    install->messages = MessagePart{nullptr, 0, 0, 1, message_box};
    memcpy(install->sequence.settings_payload, kInitialPayload, sizeof kInitialPayload);
    release_readme_folder(&install->readme);
    install->readme.path[0] = 0;
    install->dialog = DialogPart{1, 0, nullptr};
    install->texts.count = 0;
}

void derive_caption_name(InstallContext* install, const char* scr_file_name) {
    FlowPart& flow = install->flow;
    size_t length = text_length(scr_file_name, CAPTION_SIZE - 1);
    memcpy(flow.caption_name, scr_file_name, length);
    flow.caption_name[length] = 0;
    if (length >= 4) flow.caption_name[length - 4] = 0;
    widen(flow.caption_name, flow.caption_text, CAPTION_SIZE);
}

int probe_runtime(InstallContext* install, const char* runtime_file_name) {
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
    install->flow.old_runtime = version < 2 ? 1 : 0;
    return install->flow.old_runtime;
}

int run_install_flow(InstallContext* install) {
    FlowPart& flow = install->flow;
    ConfigBlock* config = flow.config;
    if (!descramble_config(config) || !config_texts_terminated(config) ||
        !config_file_names_sound(config)) {
        // A stub that was never packaged, or a block that does not read back,
        // holds a text without its end or a file name that leaves its folder:
        // nothing in it can be trusted, so say the file is damaged and stop,
        // under the name of the file that the user started.
        char own_path[MAX_PATH];
        if (file_own_path(own_path, sizeof own_path)) {
            const char* slash = strrchr(own_path, '\\');
            derive_caption_name(install, slash ? slash + 1 : own_path);
        }
        return stop_as_damaged(install);
    }
    derive_caption_name(install, config_scr_file_name(config));
    platform_set_caption(flow.caption_name);
    // Every byte in front of the directory, the configuration among them, is
    // checked before anything is shown or written.
    if (!check_installer_seal(install)) return stop_as_damaged(install);
    probe_runtime(install, config_runtime_file_name(config));

    int proceed = 1;
    const WCHAR* question = installer_text(install, TEXT_QUESTION);
    if (question[0])
        proceed = show_message_box(install, question, flow.caption_text, MB_YESNO) == IDYES;

    int succeeded = 0;
    if (proceed) {
        if (config_show_progress(config) && installer_text(install, TEXT_PROGRESS)[0]) {
            init_progress_class();
            // The sequence ends the dialog with 1; a dialog that could not be
            // made never ran it, and the user who said Yes must hear of it.
            INT_PTR ended =
                DialogBoxParamW(install->instance, MAKEINTRESOURCEW(RESOURCE_PROGRESS_DIALOG),
                                install->driver_window, progress_dialog_proc, LPARAM(install));
            if (ended == 1)
                succeeded = install->dialog.succeeded;
            else
                show_message_once(install, installer_text(install, TEXT_FAILURE_MESSAGE));
        } else {
            succeeded = run_install_sequence(install);
            Sleep(50);
        }
    }

    if (!proceed) {
        flow.exit_code = INSTALL_EXIT_DECLINED;
    } else {
        flow.exit_code = succeeded ? INSTALL_EXIT_DONE : INSTALL_EXIT_FAILED;
    }

    int hand_over = 1;
    if (succeeded) hand_over = run_post_install_action(install);
    if (hand_over) restore_foreground_window(nullptr, nullptr);
    return flow.exit_code;
}
