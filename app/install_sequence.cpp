// The install sequence: the program's own file is the input archive; the
// screensaver file in the Windows directory is a new archive made from its
// entries, the first one patched with the settings payload; the player file,
// runtime library, preview and README are extracted beside it. Every archive
// failure shows only in the sticky error word, tested between the steps.
#include <cstring>

#include "app/installer.h"
#include "archive/archive.h"
#include "platform/platform.h"

namespace {

struct SequenceState {
    uint8_t settings_payload[SETTINGS_PAYLOAD_SIZE];
    char readme_path[README_PATH_SIZE];
    char input_path[MAX_PATH];  // empty: the program's own file
};

const uint8_t kInitialPayload[SETTINGS_PAYLOAD_SIZE] = {7, 0, 0, 0, 0x32};

SequenceState g_sequence = {{7, 0, 0, 0, 0x32}, {}, {}};

enum : TransferFlags {
    FLAGS_MAIN = TRANSFER_UNSCRAMBLE | TRANSFER_EXPAND,  // 0x2200
    FLAGS_CONTENT = TRANSFER_EXPAND,                     // 0x0200
};

bool entry_exists(const char* name) { return archive_stored_size(name) >= 0; }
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

// Steps 4 to 9: the screensaver file as a new archive.
void write_screensaver_file(const ConfigBlock* config) {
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

    TransferFlags flags = FLAGS_MAIN;
    if (!config_no_patch(config)) {
        flags |= TRANSFER_SCAN;
        patch_arm(g_sequence.settings_payload, SETTINGS_PAYLOAD_SIZE, 0, 0);
        g_sequence.settings_payload[5] =
            uint8_t(config_patch_value_a(config) - config_patch_value_b(config));
    }
    archive_copy_entry(config_main_entry(config), flags);

    const char* first = config_content_entry_1(config);
    const char* second = config_content_entry_2(config);
    bool first_exists = entry_exists(first);
    if (first_exists) archive_copy_entry(first, FLAGS_CONTENT);
    if (entry_exists(second)) {
        if (first_exists && archive_same_data(first, second)) {
            archive_add_alias(second, first);
        } else {
            archive_copy_entry(second, FLAGS_CONTENT);
        }
    }
    archive_close(output);
}

void write_player_file(const ConfigBlock* config) {
    const char* player = config_player_file_name(config);
    if (!entry_exists("STUB")) {
        extract_to_windows("PROJECTOR", player);
        return;
    }
    char path[PLATFORM_PATH_SIZE];
    strcpy(path, windows_path(player));
    archive_set_shared_output(path);
    archive_extract("STUB", nullptr);
    archive_extract("PROJECTOR", nullptr);
    archive_extract("SWFTERM", nullptr);
    archive_set_shared_output(nullptr);
}

void write_preview_file(const ConfigBlock* config) {
    char preview[PREVIEW_NAME_SIZE];
    const char* player = config_player_file_name(config);
    if (!make_preview_name(player, preview, sizeof preview)) return;
    if (entry_exists("PREVIEWSWF")) {
        extract_to_windows("PREVIEWSWF", preview);
    } else if (!entry_exists("STUB")) {
        extract_player_movie(player, preview);
    } else {
        extract_to_windows("PROJECTOR", preview);
    }
}

void write_readme(ConfigBlock* config) {
    if (!build_readme_path(config_readme_file_name(config))) {
        config_set_post_install_action(config, 0);
        return;
    }
    archive_extract("README", g_sequence.readme_path);
}

// Steps 14.1 to 14.6, reached only without an error so far.
void activate_and_finish(ConfigBlock* config) {
    const char* scr_file_name = config_scr_file_name(config);
    activate_screensaver(scr_file_name);

    const char* runtime = config_runtime_entry(config);
    if (old_runtime() == 0) {
        if (entry_exists(runtime)) on_bytes_written(archive_unpacked_size(runtime));
    } else if (entry_exists(runtime)) {
        extract_to_windows(runtime, config_runtime_file_name(config));
    }

    if (!failed() && config_make_preview(config)) write_preview_file(config);
    if (config_post_install_action(config) == 3) write_readme(config);
    if (!failed()) register_uninstall(scr_file_name);
    show_message_once(config_final_message(config));
}

}  // namespace

uint8_t* settings_payload() { return g_sequence.settings_payload; }
const char* readme_path() { return g_sequence.readme_path; }

void set_input_archive_path(const char* path) {
    g_sequence.input_path[0] = 0;
    if (path && strlen(path) < sizeof g_sequence.input_path) strcpy(g_sequence.input_path, path);
}

void reset_sequence_state() {
    memcpy(g_sequence.settings_payload, kInitialPayload, sizeof kInitialPayload);
    g_sequence.readme_path[0] = 0;
}

int build_readme_path(const char* readme_file_name) {
    char* path = g_sequence.readme_path;
    path[0] = 0;
    size_t name_length = strlen(readme_file_name);
    // Without a name the README would be the temporary folder itself.
    if (name_length == 0 || name_length > 250) return 0;
    // Room for the name, a backslash and the NUL behind the directory.
    DWORD room = DWORD(254 - name_length);
    DWORD length = GetTempPathA(room, path);
    if (length == 0 || length >= room) {
        path[0] = 0;
        return 0;
    }
    if (path[length - 1] != '\\') path[length++] = '\\';
    memcpy(path + length, readme_file_name, name_length + 1);
    return 1;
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
    if (input == kFileInvalid) return 0;
    int state = archive_check_seal(archive_input_end()->end, nullptr);
    archive_close(input);
    archive_reset_errors(1);
    return state == ARCHIVE_SEAL_NONE || state == ARCHIVE_SEAL_SOUND;
}

int run_install_sequence() {
    ConfigBlock* config = installer_config();
    archive_reset_errors(1);
    FileHandle input =
        archive_open_read(g_sequence.input_path[0] ? g_sequence.input_path : nullptr);
    if (input == kFileInvalid && archive_open_stage() == ARCHIVE_STAGE_READ) {
        show_message_once(kDamagedMessage);
        return 0;
    }

    if (!failed()) {
        write_screensaver_file(config);
        const char* extra = config_extra_entry(config);
        if (entry_exists(extra)) extract_to_windows(extra, config_extra_file_name(config));
        if (failed()) {
            delete_in_windows(config_scr_file_name(config));
        } else {
            write_player_file(config);
            if (failed()) {
                delete_in_windows(config_scr_file_name(config));
                delete_in_windows(config_player_file_name(config));
            } else {
                activate_and_finish(config);
            }
        }
    }

    archive_close(input);
    end_progress_dialog();
    if (failed()) show_message_once(config_failure_message(config));
    set_install_succeeded(failed() ? 0 : 1);
    return 0;
}
