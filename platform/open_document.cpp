// Opening a document with the program registered for its type, read from the
// machine's classes and started by its full path (start_program). The
// installer runs elevated: HKEY_CLASSES_ROOT would let the user's own classes
// (HKEY_CURRENT_USER\Software\Classes), which any unelevated program can
// write, choose what it starts with administrator rights.
#include <cstring>

#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace {

enum { kValueSize = 256, kCommandSize = 384 };

struct AssociationState {
    char value[kValueSize];  // the value read last
};
AssociationState g_association;

// True when an odd number of quotes stand before at: at is inside quotes.
bool inside_quotes(const char* text, const char* at) {
    bool inside = false;
    for (; text < at; text++) inside ^= (*text == '"');
    return inside;
}

// Builds the command line from an open command: "%*" becomes two spaces and
// the first "%1" the document; every other "%" sequence stays as it is, so no
// argument beyond the document is ever read. A document with a space is
// quoted unless the "%1" stands inside quotes already ("%1", "/doc=%1").
int build_open_command(char* line, const char* command, const char* document) {
    char open[kValueSize];
    if (!text_copy(open, sizeof open, command)) return 0;
    if (char* star = strstr(open, "%*")) star[0] = star[1] = ' ';
    line[0] = 0;
    char* one = strstr(open, "%1");
    if (!one) {
        return text_append(line, kCommandSize, open) && text_append(line, kCommandSize, " ") &&
               text_append_path(line, kCommandSize, document);
    }
    bool quoted = inside_quotes(open, one);
    *one = 0;
    return text_append(line, kCommandSize, open) &&
           (quoted ? text_append(line, kCommandSize, document)
                   : text_append_path(line, kCommandSize, document)) &&
           text_append(line, kCommandSize, one + 2);
}

}  // namespace

const char* read_machine_class(const char* key) {
    char machine_key[kCommandSize] = "Software\\Classes\\";
    HKEY handle = nullptr;
    if (!text_append(machine_key, sizeof machine_key, key) ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, machine_key, 0, KEY_QUERY_VALUE, &handle) !=
            ERROR_SUCCESS)
        return nullptr;
    char* value = g_association.value;
    DWORD type = 0;
    DWORD size = kValueSize;
    LONG read = RegQueryValueExA(handle, nullptr, nullptr, &type, (BYTE*)value, &size);
    RegCloseKey(handle);
    if (read != ERROR_SUCCESS) return nullptr;
    // Stored text need not end in NUL; one that fills the buffer without it
    // does not fit.
    if (size >= kValueSize) {
        if (value[kValueSize - 1] != 0) return nullptr;
    } else {
        value[size] = 0;
    }
    if (type == REG_EXPAND_SZ) {
        char expanded[kValueSize];
        DWORD needed = ExpandEnvironmentStringsA(value, expanded, sizeof expanded);
        if (needed == 0 || needed > sizeof expanded) return nullptr;
        expanded[sizeof expanded - 1] = 0;
        memcpy(value, expanded, sizeof expanded);
    }
    return value;
}

int open_with_association(const char* document, const char* extension) {
    char line[kCommandSize];
    const char* type = read_machine_class(extension);
    // The file type is copied out before the next read overwrites it.
    if (!type || !text_copy(line, sizeof line, type) ||
        !text_append(line, sizeof line, "\\shell\\Open\\Command"))
        return 0;
    const char* command = read_machine_class(line);
    if (!command || !build_open_command(line, command, document)) return 0;
    return start_program(line);
}

int open_document(const char* document) {
    if (strstr(document, "://")) return open_with_association(document, ".html");
    const char* dot = strrchr(document, '.');
    if (!dot) return 0;
    return open_with_association(document, dot);
}
