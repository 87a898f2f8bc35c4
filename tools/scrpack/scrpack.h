// scrpack, the packager: builds an installer from a manifest, and lists,
// extracts, verifies and shows the configuration of archives this system
// writes. The packager may allocate and throw; the core it calls does neither.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "config/config_block.h"
#include "config/installer_description.h"

enum ExitStatus {
    EXIT_SUCCESS_STATUS = 0,
    EXIT_INPUT = 1,  // a damaged or failing input
    EXIT_USAGE = 2,  // a usage or manifest error
};

// Where a command reports: results on out, diagnostics on err.
struct Console {
    std::ostream& out;
    std::ostream& err;
    bool quiet;     // only errors and warnings
    bool terminal;  // err is a terminal: a progress bar may be drawn
    bool json = false;  // list, verify and config: one JSON document on out
};

// The whole command line; returns the exit status.
int scrpack_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 bool err_is_terminal);

int command_build(const std::string& manifest, const std::string& output, const std::string& stub,
                  Console& console);
// What build does before it writes (manifest, files, configuration, stub),
// with build's diagnostics; 0 when build would go on to write the installer,
// else the status build would end with.
int check_build(const std::string& manifest, const std::string& stub, Console& console);
int command_list(const std::string& file, Console& console);
int command_verify(const std::string& file, Console& console);
int command_extract(const std::string& file, const std::vector<std::string>& names,
                    const std::string& directory, Console& console);
int command_config(const std::string& file, Console& console);
// Writes a commented manifest to start from into directory (created when
// missing); never replaces a file.
int command_init(const std::string& directory, Console& console);
// The name init gives the manifest.
extern const char* const kInitManifestName;

// ---- The embedded installer stub (generated at build time) -----------------
// Empty when scrpack was built without one.
const uint8_t* embedded_stub(uint32_t* size);

// ---- Text ------------------------------------------------------------------
// The installer's texts are 8-bit Windows-1252; manifests are UTF-8.
// Converts text to Windows-1252; on failure returns false and puts the first
// code point that has no byte (or 0xFFFFFFFF for malformed UTF-8) in *bad.
bool utf8_to_cp1252(const std::string& text, std::string* out, uint32_t* bad);
std::string cp1252_to_utf8(const std::string& text);
// A TOML basic string, quotes included.
std::string toml_quote(const std::string& utf8);
// A JSON string, quotes included (text is UTF-8).
std::string json_quote(const std::string& utf8);
// A name for a terminal: printable ASCII as is, other bytes as \xNN.
std::string printable(const std::string& bytes);
// Why an entry name may not become a file name, or nullptr when it may:
// separators, "..", drives, reserved device names, control characters...
const char* entry_name_problem(const std::string& name);
bool same_name(const std::string& a, const std::string& b);  // ASCII case folded
// The name among names within a slip of word (case ignored), or empty.
std::string closest_name(const std::string& word, const std::vector<std::string>& names);
// "; did you mean 'NAME'?" for the closest name, or empty.
std::string did_you_mean(const std::string& word, const std::vector<std::string>& names);

// ---- Archive inspection shared by the commands ------------------------------
// Opens file as the input archive; on failure prints why and returns false.
bool open_input_archive(const std::string& file, Console& console);
// The installer's configuration block found through the first record's
// marker position, descrambled into *block. Returns false when there is none.
bool read_installer_config(ConfigBlock* block);

// Reads every entry of the open input archive through; the first entry's
// problem, or empty when all are sound.
std::string first_entry_problem();

// ---- Configuration fields ---------------------------------------------------
enum FieldKind { FIELD_TEXT, FIELD_FLAG, FIELD_BYTE, FIELD_ACTION, FIELD_INT32 };
struct ConfigField {
    const char* key;
    FieldKind kind;
    uint32_t offset;  // in ConfigData
    uint32_t size;    // room in bytes (text: including the terminator)
    const char* help;
};
// In layout order.
const std::vector<ConfigField>& config_fields();
const char* action_name(uint8_t action);  // nullptr for a byte that matches no action
// The [installer] table's lines, each with its help as a comment;
// progress_total's line starts with comment_out.
void write_installer_table(std::ostream& out, const ConfigBlock& block, const char* comment_out);

// ---- Progress bar ----------------------------------------------------------
// Draws on err while an entry of size bytes is compressed, when err is a
// terminal, not quiet, and the entry is large enough to be worth it.
void progress_begin(Console& console, const std::string& label, uint64_t size);
void progress_end();
