// The configuration block's fields as manifest keys, in layout order.
#include <cstddef>

#include "tools/scrpack/fields.h"

// A manifest key for every field of the list but the reserved ones and the tag.
#define KEY_OF_TEXT(name, size, text_id, help) \
    {#name, FIELD_TEXT, offsetof(ConfigData, name), size, help, text_id},
// Every non-text field is recorded with size 4, whatever size the list gives, and with text_id
// left at its default of 0.
#define KEY_OF_SLOT(kind, name, help) {#name, kind, offsetof(ConfigData, name), 4, help},
#define KEY_OF_BYTE(name, size, text_id, help) KEY_OF_SLOT(FIELD_BYTE, name, help)
#define KEY_OF_FLAG(name, size, text_id, help) KEY_OF_SLOT(FIELD_FLAG, name, help)
#define KEY_OF_ACTION(name, size, text_id, help) KEY_OF_SLOT(FIELD_ACTION, name, help)
#define KEY_OF_INT32(name, size, text_id, help) KEY_OF_SLOT(FIELD_INT32, name, help)
// RESERVED and TAG expand to nothing, so those fields get no manifest key and config_fields has
// fewer items than the list.
#define KEY_OF_RESERVED(name, size, text_id, help)
#define KEY_OF_TAG(name, size, text_id, help)
// The list's kind token is pasted onto KEY_OF_, so every kind used in CONFIG_FIELDS needs a macro
// of that name above. For example, kind TEXT selects KEY_OF_TEXT.
#define KEY_OF(kind, name, size, text_id, help) KEY_OF_##kind(name, size, text_id, help)

// The vector is built once, on the first call, as a function-local static. Its order follows
// CONFIG_FIELDS.
const std::vector<ConfigField>& config_fields() {
    static const std::vector<ConfigField> fields = {CONFIG_FIELDS(KEY_OF)};
    return fields;
}

// The order matters: init pairs its sample values with these keys by index.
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

// Eight keys, matched by index with init's eight program samples.
const std::vector<ManifestKey>& program_keys() {
    static const std::vector<ManifestKey> keys = {
        {"icon", "the installer's icon: an .ico file (not a PNG), relative to the manifest"},
        {"company", "CompanyName of its version information"},
        {"product", "ProductName"},
        {"version", "two to four numbers with dots, such as \"1.2.0\""},
        {"description", "FileDescription, the name Windows shows for it"},
        {"copyright", "LegalCopyright"},
        {"url", "the web page Windows' list of programs links to (URLInfoAbout)"},
        {"arch", "\"x86\" (default: the 32-bit installer, for every Windows) or \"x64\""},
    };
    return keys;
}

// The index is the action byte stored in the configuration. Any byte at or beyond ACTION_COUNT
// returns nullptr, which config prints as a number.
const char* action_name(uint8_t action) {
    static const char* const kNames[ACTION_COUNT] = {"none", "display-settings",
                                                     "start-screensaver", "open-readme"};
    return action < ACTION_COUNT ? kNames[action] : nullptr;
}
