// scrpack, the packager: builds an installer from a manifest, and lists,
// extracts, verifies and shows the configuration of archives this system
// writes. The packager may allocate and throw; the core it calls does neither.
// This header is its commands; the parts they share have headers of their
// own: text.h, fields.h, inspect.h, compress.h, and for build model.h, pe.h
// and build.h.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

enum ExitStatus {
    EXIT_SUCCESS_STATUS = 0,
    EXIT_INPUT = 1,  // a damaged or failing input
    EXIT_USAGE = 2,  // a usage or manifest error
};

// Where a command reports: results on out, diagnostics on err.
struct Console {
    std::ostream& out;
    std::ostream& err;
    bool quiet;         // only errors and warnings
    bool terminal;      // err is a terminal: a progress bar may be drawn
    bool json = false;  // list, verify and config: one JSON document on out
};

// The whole command line; returns the exit status.
int scrpack_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 bool err_is_terminal);

// jobs: worker threads that compress entries (0: one per core); the
// installer's bytes do not depend on it. sign: the publisher's signing
// command, run on the written installer before it is read back (empty: no
// signing); see sign.cpp. arch: "x86" or "x64", the embedded stub to use
// (empty: the manifest's [program] arch, else "x86").
int command_build(const std::string& manifest, const std::string& output, const std::string& stub,
                  Console& console, unsigned jobs = 0, const std::string& sign = "",
                  const std::string& arch = "");
// What build does before it writes (manifest, files, configuration, stub),
// with build's diagnostics; 0 when build would go on to write the installer,
// else the status build would end with.
int check_build(const std::string& manifest, const std::string& stub, Console& console);
int command_list(const std::string& file, Console& console);
int command_verify(const std::string& file, Console& console);
int command_extract(const std::string& file, const std::vector<std::string>& names,
                    const std::string& directory, Console& console);
// icon_file: where to write the installer's own icon (see write_program_table).
int command_config(const std::string& file, Console& console, const std::string& icon_file = "");
// Writes a commented manifest to start from into directory (created when
// missing); never replaces a file.
int command_init(const std::string& directory, Console& console);
// The name init gives the manifest.
extern const char* const kInitManifestName;

// ---- The embedded installer stubs (generated at build time) ----------------
// The 32-bit or the 64-bit stub; empty when scrpack was built without it.
const uint8_t* embedded_stub(bool x64, uint32_t* size);
// The installer architectures build takes: "x86" (the default) and "x64".
extern const char* const kArchX86;
extern const char* const kArchX64;
