// build's model of what it makes: the manifest as read (its entries, the
// configuration block, the [program] table, the texts as written) and the
// diagnostics that point into it. The steps that fill and check it are in
// build.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "config/installer_description.h"
#include "tools/scrpack/scrpack.h"

namespace build {

namespace fs = std::filesystem;

enum class Storage { Auto, Compressed, Stored, Inline };

// The progress bar counts in KiB up to 65535.
const int64_t kLargeTotal = 64 * 1024 * 1024;
// Why a progress_total of kLargeTotal or more is warned about.
const char* const kLargeTotalWhy =
    "64 MiB or more: the progress bar counts in KiB up to 65535 and will not show the install's "
    "progress";
// Records that build adds to the manifest's entries: the installer program
// first, then after the entries its texts as written, the seal last.
const size_t kBuiltRecords = 3;

struct Entry {
    std::string name;
    std::string file;
    fs::path path;
    // Auto until the build decides it (resolve_storage): then Compressed or
    // Stored, with storage_auto telling that the manifest left it open.
    Storage storage = Storage::Auto;
    bool storage_auto = true;
    uint8_t key = 0;
    int line = 0;
    int64_t size = -1;           // -1: not read
    std::vector<uint8_t> bytes;  // inline entries and the main entry
    int same_as = -1;            // an earlier entry whose data area this one shares
    bool scan = false;           // added with the marker scan (the main entry's data)
};

// The installer program's own icon and version information ([program]).
const size_t kIconFileMax = 256 * 1024;
struct ProgramInfo {
    std::vector<uint8_t> icon;  // an .ico file's bytes; empty: the stub's icon
    std::string company, product, description, copyright;
    std::string url;           // for the list of installed programs only
    std::string version_text;  // version as written
    uint16_t version[4] = {0, 0, 0, 0};
    bool version_given = false;
    bool has_version_info() const {
        return version_given || !company.empty() || !product.empty() || !description.empty() ||
               !copyright.empty();
    }
    bool any() const { return !icon.empty() || has_version_info(); }
};

struct Manifest {
    std::string path;
    ConfigBlock block;  // plain
    std::vector<std::pair<std::string, int>> key_lines;
    int installer_line = 0;
    bool progress_total_given = false;
    std::vector<Entry> entries;
    ProgramInfo program;
    // The installer's bitness: the 32-bit stub, or with [program] arch = "x64"
    // (or build --arch x64) the 64-bit one.
    bool x64 = false;
    // The texts that take any Unicode, as written (UTF-8), by their record id.
    std::map<uint16_t, std::string> texts;

    int line_of(const char* key) const {
        for (auto& kl : key_lines) {
            if (kl.first == key) return kl.second;
        }
        return installer_line;
    }
};

struct Diagnostics {
    const std::string& file;
    Console& console;
    int errors = 0;

    void print(int line, const char* kind, const std::string& message) {
        console.err << file;
        if (line > 0) console.err << ':' << line;
        console.err << ": " << kind << ": " << message << '\n';
    }
    void error(int line, const std::string& message) {
        errors++;
        print(line, "error", message);
    }
    void warning(int line, const std::string& message) { print(line, "warning", message); }
    void note(int line, const std::string& message) {
        if (!console.quiet) print(line, "note", message);
    }
};

inline std::string in_quotes(const std::string& s) { return "'" + s + "'"; }

}  // namespace build
