// scrpack, the packager: builds an installer from a manifest, and lists,
// extracts, verifies and shows the configuration of archives this system
// writes. The packager may allocate and throw; the core it calls does neither.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "archive/archive.h"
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
};

// The whole command line; returns the exit status.
int scrpack_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 bool err_is_terminal);

// sign: the publisher's signing command, run on the written installer before
// it is read back (empty: no signing); see sign.cpp.
int command_build(const std::string& manifest, const std::string& output, const std::string& stub,
                  Console& console, const std::string& sign = "");
// What build does before it writes (manifest, files, configuration, stub),
// with build's diagnostics; 0 when build would go on to write the installer,
// else the status build would end with.
int check_build(const std::string& manifest, const std::string& stub, Console& console);
int command_list(const std::string& file, Console& console);
int command_verify(const std::string& file, Console& console);
int command_extract(const std::string& file, const std::vector<std::string>& names,
                    const std::string& directory, Console& console);
int command_config(const std::string& file, Console& console);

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
// A name for a terminal: printable ASCII as is, other bytes as \xNN.
std::string printable(const std::string& bytes);
// Why an entry name may not become a file name, or nullptr when it may:
// separators, "..", drives, reserved device names, control characters...
const char* entry_name_problem(const std::string& name);
bool same_name(const std::string& a, const std::string& b);  // ASCII case folded

// ---- Archive inspection shared by the commands ------------------------------
// Opens file as the input archive; on failure prints why and returns false.
bool open_input_archive(const std::string& file, Console& console);
// The installer's configuration block found through the first record's
// marker position, descrambled into *block. Returns false when there is none.
bool read_installer_config(ConfigBlock* block);

// What an archive's end says of a signature: "not signed", or "signed: a
// certificate table of N bytes at offset O".
std::string signature_summary(const ArchiveEnd& end);
// Why a certificate-table entry cannot be a signature's, or empty when there
// is none or it is sound.
std::string signature_problem(const ArchiveEnd& end);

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

// ---- Progress bar ----------------------------------------------------------
// Draws on err while an entry of size bytes is compressed, when err is a
// terminal, not quiet, and the entry is large enough to be worth it.
void progress_begin(Console& console, const std::string& label, uint64_t size);
void progress_end();
