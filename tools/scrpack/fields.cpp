// The configuration block's fields as manifest keys, in layout order.
#include <cstddef>

#include "tools/scrpack/scrpack.h"

#define TEXT(name, help) \
    { #name, FIELD_TEXT, offsetof(ConfigData, name), sizeof(ConfigData::name), help }
#define SLOT(name, kind, help) \
    { #name, kind, offsetof(ConfigData, name), 4, help }

const std::vector<ConfigField>& config_fields() {
    static const std::vector<ConfigField> fields = {
        TEXT(scr_file_name, "screensaver file created in the Windows directory"),
        TEXT(player_file_name, "player file created in the Windows directory"),
        TEXT(extra_file_name, "file in the Windows directory for extra_entry"),
        TEXT(question_text, "Yes/No question asked first; empty: none"),
        TEXT(final_message, "closing message; empty: none"),
        TEXT(failure_message, "message shown when the install fails; empty: none"),
        TEXT(progress_text, "text of the progress dialog; empty: no dialog"),
        SLOT(patch_value_a, FIELD_BYTE, "settings byte 5 is patch_value_a - patch_value_b"),
        SLOT(no_patch, FIELD_FLAG, "copy the main entry without the settings patch"),
        SLOT(show_progress, FIELD_FLAG, "run the install under the progress dialog"),
        SLOT(post_install_action, FIELD_ACTION,
             "\"none\", \"display-settings\", \"start-screensaver\" or \"open-readme\""),
        SLOT(make_preview, FIELD_FLAG, "create the preview file"),
        TEXT(readme_file_name, "README's file name in the temporary directory"),
        SLOT(patch_value_b, FIELD_BYTE, "subtracted from patch_value_a"),
        TEXT(runtime_file_name, "runtime library probed and, when old, replaced"),
        TEXT(action_command, "command run by \"display-settings\""),
        TEXT(runtime_entry, "entry holding the runtime library"),
        TEXT(extra_entry, "entry extracted to extra_file_name"),
        TEXT(content_entry_1, "entry copied into the screensaver file"),
        TEXT(content_entry_2, "entry copied (or aliased) into the screensaver file"),
        TEXT(main_entry, "entry copied first into the screensaver file, patched"),
        SLOT(progress_total, FIELD_INT32, "bytes the progress bar counts to; default: computed"),
    };
    return fields;
}

const std::vector<ManifestKey>& entry_keys() {
    static const std::vector<ManifestKey> keys = {
        {"name", "the entry's name: 1-16 characters, unique without regard to case"},
        {"file", "the file, relative to the manifest"},
        {"storage",
         "\"auto\" (default: stored when compressing saves under 2%), \"compressed\", "
         "\"stored\" or \"inline\" (at most 16 bytes)"},
        {"xor", "stored entries only: the key byte, 0-255"},
    };
    return keys;
}

const std::vector<ManifestKey>& program_keys() {
    static const std::vector<ManifestKey> keys = {
        {"icon", "the installer's icon: an .ico file (not a PNG), relative to the manifest"},
        {"company", "CompanyName of its version information"},
        {"product", "ProductName"},
        {"version", "two to four numbers with dots, such as \"1.2.0\""},
        {"description", "FileDescription, the name Windows shows for it"},
        {"copyright", "LegalCopyright"},
        {"arch", "\"x86\" (default: the 32-bit installer, for every Windows) or \"x64\""},
    };
    return keys;
}

const char* action_name(uint8_t action) {
    static const char* const kNames[ACTION_COUNT] = {"none", "display-settings",
                                                     "start-screensaver", "open-readme"};
    return action < ACTION_COUNT ? kNames[action] : nullptr;
}
