// The rule for a name that becomes a file in a folder: the installer joins
// the configuration's file names to the Windows directory and to its private
// temporary folder, and the packager refuses entry names that extract would
// turn into files. A name that passes names one plain file in that folder.
#include <cstring>

#include "config/installer_description.h"

namespace {

// The first length bytes of text are word, ASCII letters compared without case.
bool is_word(const char* text, size_t length, const char* word) {
    size_t i = 0;
    for (; i < length && word[i]; i++) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = char(c - 32);
        if (c != word[i]) return false;
    }
    return i == length && !word[i];
}

// Windows opens a device for these, whatever extension follows.
bool is_device(const char* name, size_t stem) {
    static const char kDevices[][8] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* device : kDevices)
        if (is_word(name, stem, device)) return true;
    // COM and LPT with one digit, the superscript ones included.
    uint8_t digit = uint8_t(name[3]);
    return stem == 4 && (is_word(name, 3, "COM") || is_word(name, 3, "LPT")) &&
           ((digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3);
}

}  // namespace

FileNameProblem file_name_problem(const char* name) {
    size_t length = 0;
    for (; name[length]; length++) {
        uint8_t c = uint8_t(name[length]);
        if (c == '\\' || c == '/') return NAME_SEPARATOR;
        if (c == ':') return NAME_DRIVE_OR_STREAM;
        if (c < 0x20 || c == 0x7F) return NAME_CONTROL;
        if (strchr("<>\"|?*", c)) return NAME_FORBIDDEN;
    }
    if (length == 0) return NAME_SOUND;  // no name: nothing is made
    if (strstr(name, "..")) return NAME_DOTS;
    if (name[length - 1] == '.' || name[length - 1] == ' ') return NAME_TRAILING_DOT_OR_SPACE;
    size_t stem = 0;
    while (name[stem] && name[stem] != '.') stem++;
    while (stem > 0 && name[stem - 1] == ' ') stem--;
    return is_device(name, stem) ? NAME_DEVICE : NAME_SOUND;
}

int config_file_names_sound(const ConfigBlock* block) {
    for (uint16_t field : kConfigFileNameFields) {
        const char* name = reinterpret_cast<const char*>(&block->data) + field;
        if (file_name_problem(name) != NAME_SOUND) return 0;
    }
    return 1;
}
