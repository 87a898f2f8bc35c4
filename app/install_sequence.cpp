// The install sequence: the program's own file is the input archive; the
// screensaver file in the Windows directory is a new archive made from its
// entries, the first one patched with the settings payload; the player file,
// runtime library, preview and README are extracted beside it. Every archive
// failure shows only in the sticky error words of the input (reader) and the
// output (writer), tested between the steps: a failure of either stops what
// follows.
#include <cstring>

#include "app/installer.h"
#include "archive/archive.h"
#include "config/installer_description.h"
#include "platform/platform.h"

namespace {

int exists_in_input(const char* name, void* input) {
    return archive_stored_size(static_cast<const ArchiveReader*>(input), name) >= 0;
}
bool failed(const InstallContext* install) {
    return archive_error(&install->sequence.input) != 0 ||
           archive_error(&install->sequence.output) != 0;
}

void delete_in_windows(const char* name) {
    const char* path = windows_path(name);
    if (path[0]) DeleteFileA(path);
}

// A path in the Windows directory that later calls leave alone: an
// extraction, among others, builds paths of its own in windows_path's buffer.
void copy_windows_path(char (&out)[PLATFORM_PATH_SIZE], const char* name) {
    memcpy(out, windows_path(name), sizeof out);
}

int extract_to_windows(ArchiveReader* input, const char* entry, const char* file_name) {
    char path[PLATFORM_PATH_SIZE];
    copy_windows_path(path, file_name);
    return archive_extract(input, entry, path);
}

// The screensaver file as a new archive, by the plan's main and content
// steps: the display settings window closed first (it may hold the old file),
// the main entry with the settings patched in, the content entries (the
// second as an alias when it shares the first one's data), then the directory.
void write_screensaver_file(InstallContext* install, const InstallPlan& plan) {
    const ConfigBlock* config = install->flow.config;
    uint8_t* payload = install->sequence.settings_payload;
    const ArchiveReader* input = &install->sequence.input;
    ArchiveWriter* output = &install->sequence.output;
    char path[PLATFORM_PATH_SIZE];
    copy_windows_path(path, config_scr_file_name(config));
    HWND display = close_display_properties();
    archive_open_write(output, path);
    if (failed(install) && display) {
        // The settings window may have held the old file a moment longer.
        Sleep(500);
        archive_clear_error(output);
        archive_open_write(output, path);
    }

    const char* first = nullptr;  // the first content entry copied
    for (int i = 0; i < plan.count; i++) {
        const InstallStep& step = plan.steps[i];
        if (step.kind == STEP_SCREENSAVER_MAIN) {
            // The main entry is written plain, its settings patched in.
            const TransferPatch settings = {payload, SETTINGS_PAYLOAD_SIZE, 0};
            const TransferPatch* patch = nullptr;
            if (!config_no_patch(config)) {
                payload[5] = uint8_t(config_patch_value_a(config) - config_patch_value_b(config));
                patch = &settings;
            }
            archive_copy_entry(input, output, step.entry, ARCHIVE_COPY_PLAIN, patch);
        } else if (step.kind == STEP_SCREENSAVER_CONTENT) {
            if (!first) first = step.entry;
            archive_copy_entry(input, output, step.entry, ARCHIVE_COPY_EXPAND);
        } else if (step.kind == STEP_SCREENSAVER_ALIAS) {
            if (archive_same_data(input, first, step.entry)) {
                archive_add_alias(output, step.entry, first);
            } else {
                archive_copy_entry(input, output, step.entry, ARCHIVE_COPY_EXPAND);
            }
        }
    }
    archive_close(output);
}

// The player file: one entry, or its parts in turn into one shared output.
void write_player_file(ArchiveReader* input, const ConfigBlock* config, const InstallPlan& plan) {
    const char* player = config_player_file_name(config);
    bool parts = false;
    for (int i = 0; i < plan.count; i++) {
        const InstallStep& step = plan.steps[i];
        if (step.kind == STEP_PLAYER) {
            extract_to_windows(input, step.entry, player);
        } else if (step.kind == STEP_PLAYER_PART) {
            if (!parts) {
                char path[PLATFORM_PATH_SIZE];
                copy_windows_path(path, player);
                archive_set_shared_output(input, path);
                parts = true;
            }
            archive_extract(input, step.entry, nullptr);
        }
    }
    if (parts) archive_set_shared_output(input, nullptr);
}

void write_preview_file(InstallContext* install, const InstallStep& step) {
    const ConfigBlock* config = install->flow.config;
    char preview[PREVIEW_NAME_SIZE];
    const char* player = config_player_file_name(config);
    if (!make_preview_name(player, preview, sizeof preview)) return;
    if (step.kind == STEP_PREVIEW_FROM_PLAYER) {
        extract_player_movie(player, preview, &install->sequence.workspace,
                             &install->sequence.progress);
    } else {
        extract_to_windows(&install->sequence.input, step.entry, preview);
    }
}

// Refuses to replace anything: the README's folder is new, so whatever
// stands at its name was not put there by the installer.
int refuse_overwrite(const char*) { return 0; }

void write_readme(InstallContext* install, const char* entry) {
    ConfigBlock* config = install->flow.config;
    ReadmePart* readme = &install->readme;
    if (failed(install)) return;  // nothing would be written: no folder either
    if (!build_readme_path(readme, config_readme_file_name(config))) {
        config_set_post_install_action(config, ACTION_NONE);
        return;
    }
    const ArchiveHooks refuse = {nullptr, nullptr, refuse_overwrite};
    if (!archive_extract(&install->sequence.input, entry, readme->path, &refuse))
        remove_readme(readme, 0);
}

// After the screensaver and player files, reached only without an error so
// far: activation, the plan's runtime library, preview and README steps, the
// uninstall entry (only while still without an error) and the closing message.
void activate_and_finish(InstallContext* install, const InstallPlan& plan) {
    ConfigBlock* config = install->flow.config;
    ArchiveReader* input = &install->sequence.input;
    const char* scr_file_name = config_scr_file_name(config);
    activate_screensaver(scr_file_name);

    for (int i = 0; i < plan.count; i++) {
        const InstallStep& step = plan.steps[i];
        switch (step.kind) {
            case STEP_RUNTIME:
                // A current library stays; its bytes still count on the bar.
                if (install->flow.old_runtime == 0) {
                    on_bytes_written(install, archive_unpacked_size(input, step.entry));
                } else {
                    extract_to_windows(input, step.entry, config_runtime_file_name(config));
                }
                break;
            case STEP_PREVIEW:
            case STEP_PREVIEW_FROM_PLAYER:
                if (!failed(install)) write_preview_file(install, step);
                break;
            case STEP_README:
                write_readme(install, step.entry);
                break;
            default:
                break;
        }
    }
    if (!failed(install)) register_in_program_list(&install->texts, config);
    show_message_once(install, installer_text(install, TEXT_FINAL_MESSAGE));
}

void run_planned_steps(InstallContext* install) {
    const ConfigBlock* config = install->flow.config;
    ArchiveReader* input = &install->sequence.input;
    InstallPlan plan;
    make_install_plan(config, exists_in_input, input, &plan);
    write_screensaver_file(install, plan);
    for (int i = 0; i < plan.count; i++) {
        // Not over a screensaver file that failed.
        if (plan.steps[i].kind == STEP_EXTRA && !failed(install))
            extract_to_windows(input, plan.steps[i].entry, config_extra_file_name(config));
    }
    if (failed(install)) {
        delete_in_windows(config_scr_file_name(config));
        return;
    }
    write_player_file(input, config, plan);
    if (failed(install)) {
        delete_in_windows(config_scr_file_name(config));
        delete_in_windows(config_player_file_name(config));
        return;
    }
    activate_and_finish(install, plan);
}

// Sets the sequence's archives up, their transfers reporting to progress,
// and opens the input.
FileHandle open_input(InstallContext* install, const TransferProgress* progress) {
    SequencePart* sequence = &install->sequence;
    archive_reader_init(&sequence->input, &sequence->workspace, progress);
    archive_writer_init(&sequence->output, &sequence->workspace, progress);
    const char* path = sequence->input_path;
    return archive_open_read(&sequence->input, path[0] ? path : nullptr);
}

}  // namespace

void set_input_archive_path(InstallContext* install, const char* path) {
    char* to = install->sequence.input_path;
    to[0] = 0;
    if (!path) return;
    size_t length = strlen(path);
    if (length < sizeof install->sequence.input_path) memcpy(to, path, length + 1);
}

int check_installer_seal(InstallContext* install) {
    ArchiveReader* reader = &install->sequence.input;
    FileHandle input = open_input(install, nullptr);
    // No archive to check: the sequence opens the same file and reports it
    // (damaged, or the failure message when the file cannot be read) before
    // it writes anything.
    if (input == kFileInvalid) return 1;
    int state = archive_check_seal(reader, archive_input_end(reader)->end,
                                   config_sealed(install->flow.config), nullptr);
    int sound = state == ARCHIVE_SEAL_NONE || state == ARCHIVE_SEAL_SOUND;
    // The texts are read only from bytes the seal vouched for.
    if (sound) load_installer_texts(reader, &install->texts);
    archive_close(reader);
    return sound;
}

int run_install_sequence(InstallContext* install) {
    ArchiveReader* reader = &install->sequence.input;
    FileHandle input = open_input(install, &install->sequence.progress);
    int stage = archive_open_stage(reader);
    if (input == kFileInvalid &&
        (stage == ARCHIVE_STAGE_READ || stage == ARCHIVE_STAGE_TOO_LARGE)) {
        show_damaged_message(install);
        return 0;
    }

    if (!failed(install)) run_planned_steps(install);

    archive_close(reader);
    end_progress_dialog(install);
    if (failed(install)) show_message_once(install, installer_text(install, TEXT_FAILURE_MESSAGE));
    return failed(install) ? 0 : 1;
}
