// The install sequence: the program's own file is the input archive; the
// screensaver file in the Windows directory is a new archive made from its
// entries, the first one patched with the settings payload; the player file,
// runtime library, preview and README are extracted beside it. Every archive
// failure shows only in the sticky error word, tested between the steps.
#include <cstring>

#include "app/installer.h"
#include "archive/archive.h"
#include "config/installer_description.h"
#include "platform/platform.h"

namespace {

struct SequenceState {
    uint8_t settings_payload[SETTINGS_PAYLOAD_SIZE];
    char readme_path[README_PATH_SIZE];
    char input_path[MAX_PATH];  // empty: the program's own file
    HANDLE readme_folder;       // the README's private folder, held open; nullptr: none
};

const uint8_t kInitialPayload[SETTINGS_PAYLOAD_SIZE] = {7, 0, 0, 0, 0x32};

SequenceState g_sequence = {{7, 0, 0, 0, 0x32}, {}, {}, nullptr};

enum : TransferFlags {
    FLAGS_MAIN = TRANSFER_UNSCRAMBLE | TRANSFER_EXPAND,  // 0x2200
    FLAGS_CONTENT = TRANSFER_EXPAND,                     // 0x0200
};

bool entry_exists(const char* name) { return archive_stored_size(name) >= 0; }
int exists_in_input(const char* name, void*) { return entry_exists(name); }
bool failed() { return archive_error() != 0; }

void delete_in_windows(const char* name) {
    const char* path = windows_path(name);
    if (path[0]) DeleteFileA(path);
}

// The extraction target must be copied: the extraction itself may build
// other paths in the shared buffer.
int extract_to_windows(const char* entry, const char* file_name) {
    char path[PLATFORM_PATH_SIZE];
    strcpy(path, windows_path(file_name));
    return archive_extract(entry, path);
}

// The screensaver file as a new archive, by the plan's main and content
// steps: the display settings window closed first (it may hold the old file),
// the main entry with the settings patched in, the content entries (the
// second as an alias when it shares the first one's data), then the directory.
void write_screensaver_file(const ConfigBlock* config, const InstallPlan& plan) {
    char path[PLATFORM_PATH_SIZE];
    strcpy(path, windows_path(config_scr_file_name(config)));
    HWND display = close_display_properties();
    FileHandle output = archive_open_write(path);
    if (failed() && display) {
        // The settings window may have held the old file a moment longer.
        Sleep(500);
        archive_clear_error();
        output = archive_open_write(path);
    }

    const char* first = nullptr;  // the first content entry copied
    for (int i = 0; i < plan.count; i++) {
        const InstallStep& step = plan.steps[i];
        if (step.kind == STEP_SCREENSAVER_MAIN) {
            TransferFlags flags = FLAGS_MAIN;
            const TransferPatch settings = {g_sequence.settings_payload, SETTINGS_PAYLOAD_SIZE, 0};
            if (!config_no_patch(config)) {
                flags |= TRANSFER_SCAN;
                g_sequence.settings_payload[5] =
                    uint8_t(config_patch_value_a(config) - config_patch_value_b(config));
            }
            archive_copy_entry(step.entry, flags, &settings);
        } else if (step.kind == STEP_SCREENSAVER_CONTENT) {
            if (!first) first = step.entry;
            archive_copy_entry(step.entry, FLAGS_CONTENT);
        } else if (step.kind == STEP_SCREENSAVER_ALIAS) {
            if (archive_same_data(first, step.entry)) {
                archive_add_alias(step.entry, first);
            } else {
                archive_copy_entry(step.entry, FLAGS_CONTENT);
            }
        }
    }
    archive_close(output);
}

// The player file: one entry, or its parts in turn into one shared output.
void write_player_file(const ConfigBlock* config, const InstallPlan& plan) {
    const char* player = config_player_file_name(config);
    bool parts = false;
    for (int i = 0; i < plan.count; i++) {
        const InstallStep& step = plan.steps[i];
        if (step.kind == STEP_PLAYER) {
            extract_to_windows(step.entry, player);
        } else if (step.kind == STEP_PLAYER_PART) {
            if (!parts) {
                char path[PLATFORM_PATH_SIZE];
                strcpy(path, windows_path(player));
                archive_set_shared_output(path);
                parts = true;
            }
            archive_extract(step.entry, nullptr);
        }
    }
    if (parts) archive_set_shared_output(nullptr);
}

void write_preview_file(const ConfigBlock* config, const InstallStep& step) {
    char preview[PREVIEW_NAME_SIZE];
    const char* player = config_player_file_name(config);
    if (!make_preview_name(player, preview, sizeof preview)) return;
    if (step.kind == STEP_PREVIEW_FROM_PLAYER) {
        extract_player_movie(player, preview);
    } else {
        extract_to_windows(step.entry, preview);
    }
}

// Refuses to replace anything: the README's folder is new, so whatever
// stands at its name was not put there by the installer.
int refuse_overwrite(const char*) { return 0; }

void write_readme(ConfigBlock* config, const char* entry) {
    if (failed()) return;  // nothing would be written: no folder either
    if (!build_readme_path(config_readme_file_name(config))) {
        config_set_post_install_action(config, ACTION_NONE);
        return;
    }
    archive_set_confirm_overwrite_hook(refuse_overwrite);
    if (!archive_extract(entry, g_sequence.readme_path)) remove_readme(0);
}

// After the screensaver and player files, reached only without an error so
// far: activation, the plan's runtime library, preview and README steps, the
// uninstall entry (only while still without an error) and the closing message.
void activate_and_finish(ConfigBlock* config, const InstallPlan& plan) {
    const char* scr_file_name = config_scr_file_name(config);
    activate_screensaver(scr_file_name);

    for (int i = 0; i < plan.count; i++) {
        const InstallStep& step = plan.steps[i];
        switch (step.kind) {
            case STEP_RUNTIME:
                // A current library stays; its bytes still count on the bar.
                if (old_runtime() == 0) {
                    on_bytes_written(archive_unpacked_size(step.entry));
                } else {
                    extract_to_windows(step.entry, config_runtime_file_name(config));
                }
                break;
            case STEP_PREVIEW:
            case STEP_PREVIEW_FROM_PLAYER:
                if (!failed()) write_preview_file(config, step);
                break;
            case STEP_README:
                write_readme(config, step.entry);
                break;
            default:
                break;
        }
    }
    if (!failed()) register_uninstall(scr_file_name);
    show_message_once(config_final_message(config));
}

void run_planned_steps(ConfigBlock* config) {
    InstallPlan plan;
    make_install_plan(config, exists_in_input, nullptr, &plan);
    write_screensaver_file(config, plan);
    for (int i = 0; i < plan.count; i++) {
        if (plan.steps[i].kind == STEP_EXTRA)
            extract_to_windows(plan.steps[i].entry, config_extra_file_name(config));
    }
    if (failed()) {
        delete_in_windows(config_scr_file_name(config));
        return;
    }
    write_player_file(config, plan);
    if (failed()) {
        delete_in_windows(config_scr_file_name(config));
        delete_in_windows(config_player_file_name(config));
        return;
    }
    activate_and_finish(config, plan);
}

}  // namespace

uint8_t* settings_payload() { return g_sequence.settings_payload; }
const char* readme_path() { return g_sequence.readme_path; }

void set_input_archive_path(const char* path) {
    g_sequence.input_path[0] = 0;
    if (path && strlen(path) < sizeof g_sequence.input_path) strcpy(g_sequence.input_path, path);
}

void release_readme_folder() {
    if (g_sequence.readme_folder) CloseHandle(g_sequence.readme_folder);
    g_sequence.readme_folder = nullptr;
}

void reset_sequence_state() {
    memcpy(g_sequence.settings_payload, kInitialPayload, sizeof kInitialPayload);
    g_sequence.readme_path[0] = 0;
    release_readme_folder();
}

int build_readme_path(const char* readme_file_name) {
    char* path = g_sequence.readme_path;
    path[0] = 0;
    release_readme_folder();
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
    g_sequence.readme_folder = folder;
    memcpy(path + length + PRIVATE_FOLDER_NAME_LENGTH, readme_file_name, name_length + 1);
    return 1;
}

void remove_readme(int at_restart) {
    char* path = g_sequence.readme_path;
    if (!path[0]) return;
    char folder[README_PATH_SIZE];
    strcpy(folder, path);
    *strrchr(folder, '\\') = 0;  // the private folder's own backslash
    // Only what the installer made in its own folder: the README, then the
    // folder once empty.
    if (at_restart) {
        replace_file_on_reboot(path, "NUL");
        replace_file_on_reboot(folder, "NUL");
        release_readme_folder();
    } else {
        DeleteFileA(path);
        release_readme_folder();  // a held folder cannot be removed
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

int check_installer_seal() {
    archive_reset_errors(1);
    FileHandle input =
        archive_open_read(g_sequence.input_path[0] ? g_sequence.input_path : nullptr);
    // No archive to check: the sequence opens the same file and reports it
    // (damaged, or the failure message when the file cannot be read) before
    // it writes anything.
    if (input == kFileInvalid) return 1;
    int state = archive_check_seal(archive_input_end()->end, config_sealed(installer_config()),
                                   nullptr);
    archive_close(input);
    archive_reset_errors(1);
    return state == ARCHIVE_SEAL_NONE || state == ARCHIVE_SEAL_SOUND;
}

int run_install_sequence() {
    ConfigBlock* config = installer_config();
    archive_reset_errors(1);
    FileHandle input =
        archive_open_read(g_sequence.input_path[0] ? g_sequence.input_path : nullptr);
    int stage = archive_open_stage();
    if (input == kFileInvalid && (stage == ARCHIVE_STAGE_READ || stage == ARCHIVE_STAGE_TOO_LARGE)) {
        show_message_once(kDamagedMessage);
        return 0;
    }

    if (!failed()) run_planned_steps(config);

    archive_close(input);
    end_progress_dialog();
    if (failed()) show_message_once(config_failure_message(config));
    set_install_succeeded(failed() ? 0 : 1);
    return 0;
}
