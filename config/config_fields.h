// The configuration's fields, in the order of the block, as one list that
// makes the ConfigData struct, the accessors, the check that every text holds
// its terminator and the packager's table of manifest keys:
//   X(kind, name, size, text_id, help)
// kind: TEXT, a NUL-terminated ANSI string in its room; BYTE, a 4-byte slot
// whose first byte counts; FLAG, likewise, non-zero is on; ACTION, likewise, a
// post-install action; INT32, little-endian signed; RESERVED, read by nobody;
// TAG, a 4-byte mark (CONFIG_SEALED_TAG). text_id: the record id of a text
// that takes any Unicode in the entry of texts (0: none). help: the
// packager's line about the manifest key.
#pragma once

#define CONFIG_FIELDS(X)                                                                        \
    X(RESERVED, reserved_0, 24, 0, "")                                                          \
    X(TEXT, scr_file_name, 64, 0, "screensaver file created in the Windows directory")          \
    X(TEXT, player_file_name, 64, 0, "player file created in the Windows directory")            \
    X(RESERVED, reserved_152, 64, 0, "")                                                        \
    X(TEXT, extra_file_name, 64, 0, "file in the Windows directory for extra_entry")            \
    X(TEXT, question_text, 64, TEXT_QUESTION, "Yes/No question asked first; empty: none")       \
    X(TEXT, final_message, 64, TEXT_FINAL_MESSAGE, "closing message; empty: none")              \
    X(TEXT, failure_message, 64, TEXT_FAILURE_MESSAGE,                                          \
      "message shown when the install fails; empty: none")                                      \
    X(RESERVED, reserved_472, 64, 0, "")                                                        \
    X(TEXT, progress_text, 128, TEXT_PROGRESS, "text of the progress dialog; empty: no dialog") \
    X(BYTE, patch_value_a, 4, 0, "settings byte 5 is patch_value_a - patch_value_b")            \
    X(FLAG, no_patch, 4, 0, "copy the main entry without the settings patch")                   \
    X(RESERVED, reserved_672, 8, 0, "")                                                         \
    X(FLAG, show_progress, 4, 0, "run the install under the progress dialog")                   \
    X(ACTION, post_install_action, 4, 0,                                                        \
      "\"none\", \"display-settings\", \"start-screensaver\" or \"open-readme\"")               \
    X(FLAG, make_preview, 4, 0, "create the preview file")                                      \
    X(TEXT, readme_file_name, 64, 0, "README's file name in the temporary directory")           \
    X(BYTE, patch_value_b, 4, 0, "subtracted from patch_value_a")                               \
    X(TEXT, runtime_file_name, 12, 0, "runtime library probed and, when old, replaced")         \
    X(TEXT, action_command, 52, 0, "command run by \"display-settings\"")                       \
    X(TEXT, runtime_entry, 4, 0, "entry holding the runtime library")                           \
    X(TEXT, extra_entry, 8, 0, "entry extracted to extra_file_name")                            \
    X(TEXT, content_entry_1, 8, 0, "entry copied into the screensaver file")                    \
    X(TEXT, content_entry_2, 8, 0, "entry copied (or aliased) into the screensaver file")       \
    X(TEXT, main_entry, 12, 0, "entry copied first into the screensaver file, patched")         \
    X(INT32, progress_total, 4, 0, "bytes the progress bar counts to; default: computed")       \
    X(TAG, sealed, 4, 0, "")

// The member of each kind: a text is chars, everything else bytes.
#define CONFIG_TYPE_TEXT char
#define CONFIG_TYPE_BYTE uint8_t
#define CONFIG_TYPE_FLAG uint8_t
#define CONFIG_TYPE_ACTION uint8_t
#define CONFIG_TYPE_INT32 uint8_t
#define CONFIG_TYPE_RESERVED uint8_t
#define CONFIG_TYPE_TAG uint8_t
#define CONFIG_MEMBER(kind, name, size, text_id, help) CONFIG_TYPE_##kind name[size];

// What an accessor returns, by kind (none for RESERVED and TAG).
#define CONFIG_GETTER_TEXT(name) const char* config_##name(const ConfigBlock* block)
#define CONFIG_GETTER_BYTE(name) uint8_t config_##name(const ConfigBlock* block)
#define CONFIG_GETTER_FLAG(name) int config_##name(const ConfigBlock* block)
#define CONFIG_GETTER_ACTION(name) uint8_t config_##name(const ConfigBlock* block)
#define CONFIG_GETTER_INT32(name) int32_t config_##name(const ConfigBlock* block)
#define CONFIG_DECLARE_TEXT(name) CONFIG_GETTER_TEXT(name);
#define CONFIG_DECLARE_BYTE(name) CONFIG_GETTER_BYTE(name);
#define CONFIG_DECLARE_FLAG(name) CONFIG_GETTER_FLAG(name);
#define CONFIG_DECLARE_ACTION(name) CONFIG_GETTER_ACTION(name);
#define CONFIG_DECLARE_INT32(name) CONFIG_GETTER_INT32(name);
#define CONFIG_DECLARE_RESERVED(name)
#define CONFIG_DECLARE_TAG(name)
#define CONFIG_DECLARE(kind, name, size, text_id, help) CONFIG_DECLARE_##kind(name)
