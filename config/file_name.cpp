// The rule for a name that becomes a file in a folder: the installer joins
// the configuration's file names to the Windows directory and to its private
// temporary folder, and the packager refuses entry names that extract would
// turn into files. A name that passes names one plain file in that folder.
#include <cstring>

#include "config/installer_description.h"

namespace {

// Windows opens a device for these, whatever extension follows; a digit
// (the superscript ones too) stands for "#" after COM and LPT.
const char kDevices[] = "CON\0PRN\0AUX\0NUL\0CONIN$\0CONOUT$\0COM#\0LPT#\0";

bool is_device(const char* name, size_t stem) {
    if (stem > 7) return false;
    char upper[8];
    for (size_t i = 0; i < stem; i++) {
        uint8_t c = uint8_t(name[i]);
        if (c >= 'a' && c <= 'z') c = uint8_t(c - 32);
        if ((c >= '0' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3) c = '#';
        upper[i] = char(c);
    }
    upper[stem] = 0;
    for (const char* device = kDevices; *device; device += strlen(device) + 1) {
        size_t i = 0;
        while (upper[i] && upper[i] == device[i]) i++;
        if (upper[i] == device[i]) return true;
    }
    return false;
}

}  // namespace

FileNameProblem file_name_problem(const char* name) {
    size_t length = 0;
    for (; name[length]; length++) {
        uint8_t c = uint8_t(name[length]);
        if (c == '\\' || c == '/') return NAME_SEPARATOR;
        if (c == ':') return NAME_DRIVE_OR_STREAM;
        if (c < 0x20 || c == 0x7F) return NAME_CONTROL;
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
