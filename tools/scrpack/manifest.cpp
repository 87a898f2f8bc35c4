// scrpack build, reading the manifest: the TOML into a configuration block
// and a list of entries, and the files the entries name.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "archive/archive.h"
#include "tools/scrpack/build.h"
#include "tools/scrpack/fields.h"
#include "tools/scrpack/text.h"
#include "tools/scrpack/toml.h"

namespace build {

namespace {

int line_of(const toml::node& node) { return int(node.source().begin.line); }
int line_of(const toml::key& key) { return int(key.source().begin.line); }

// An integer from low to high, or none for any other value or kind: toml++
// would convert a float to an integer, which is undefined for one out of
// range (xor = 2e50).
std::optional<int64_t> integer_in(const toml::node& node, int64_t low, int64_t high) {
    // Only integer nodes pass; a float, string or boolean gives none. The range is checked before
    // any narrowing, so 256 for a byte field gives none.
    if (!node.is_integer()) return std::nullopt;
    int64_t v = node.as_integer()->get();
    if (v < low || v > high) return std::nullopt;
    return v;
}

std::vector<std::string> key_names(const std::vector<ManifestKey>& keys) {
    std::vector<std::string> names;
    for (const ManifestKey& k : keys) names.push_back(k.key);
    return names;
}

std::string key_list(const std::vector<ManifestKey>& keys) {
    std::string list;
    for (const ManifestKey& k : keys) list += (list.empty() ? "" : ", ") + std::string(k.key);
    return list;
}

// The search over config_fields is linear and gives nullptr for an unknown key.
const ConfigField* find_field(const std::string& key) {
    for (const ConfigField& f : config_fields()) {
        if (key == f.key) return &f;
    }
    return nullptr;
}

// ---- Reading the manifest ----------------------------------------------------

// A text that takes any Unicode: as written for the entry of texts; its
// field gets the Windows-1252 form, "?" for what has no place there, cut to
// the field's room.
void read_unicode_text(const ConfigField& f, const std::string& text, int line, uint8_t* slot,
                       Manifest& m, Diagnostics& d) {
    std::u16string units;
    // Validity, NUL and length are judged in UTF-16 units, so a character outside the Basic
    // Multilingual Plane counts as 2 of kTextMaxUnits.
    if (!utf8_to_utf16(text, &units))
        return d.error(line, in_quotes(f.key) + " is not valid UTF-8");
    if (units.find(u'\0') != std::u16string::npos)
        return d.error(line, in_quotes(f.key) + " contains a NUL character");
    if (units.size() > kTextMaxUnits) {
        return d.error(line, in_quotes(f.key) + " holds at most " + std::to_string(kTextMaxUnits) +
                                 " characters (UTF-16 units); this text has " +
                                 std::to_string(units.size()));
    }
    // Windows-1252 has one byte per character, so the cut to f.size − 1 never splits a character.
    // The field's last byte is left unwritten, and the full UTF-8 text is kept under text_id.
    std::string ansi = utf8_to_cp1252_lossy(text).substr(0, f.size - 1);
    memcpy(slot, ansi.data(), ansi.size());
    m.texts[f.text_id] = text;
}

void read_text_field(const ConfigField& f, const toml::node& node, int line, uint8_t* slot,
                     Manifest& m, Diagnostics& d) {
    const std::string* text = node.is_string() ? &node.as_string()->get() : nullptr;
    if (!text) return d.error(line, in_quotes(f.key) + " must be a string");
    if (f.text_id) return read_unicode_text(f, *text, line, slot, m, d);
    std::string ansi;
    uint32_t bad = 0;
    // A text without a text_id must convert exactly. The first character that has no Windows-1252
    // byte is reported as U+XXXX.
    if (!utf8_to_cp1252(*text, &ansi, &bad)) {
        char cp[16];
        snprintf(cp, sizeof cp, "U+%04X", unsigned(bad));
        return d.error(line, in_quotes(f.key) + ": the character " + cp +
                                 " has no place in the installer's 8-bit text (Windows-1252)");
    }
    if (ansi.find('\0') != std::string::npos)
        return d.error(line, in_quotes(f.key) + " contains a NUL character");
    // A field of f.size bytes holds f.size − 1 characters: a 64-byte field takes 63.
    if (ansi.size() > f.size - 1) {
        return d.error(line, in_quotes(f.key) + " holds at most " + std::to_string(f.size - 1) +
                                 " characters; this text has " + std::to_string(ansi.size()));
    }
    memcpy(slot, ansi.data(), ansi.size());
}

void read_installer(const toml::table& table, Manifest& m, Diagnostics& d) {
    uint8_t* data = config_data_bytes(&m.block);
    for (auto&& [key, node] : table) {
        int line = line_of(key);
        const ConfigField* f = find_field(std::string(key.str()));
        // An unknown key gives an error with a suggestion, and reading goes on. Every error in the
        // table is therefore collected in one pass.
        if (!f) {
            std::vector<std::string> keys;
            for (const ConfigField& known : config_fields()) keys.push_back(known.key);
            d.error(line, "unknown key " + in_quotes(std::string(key.str())) + " in [installer]" +
                              did_you_mean(std::string(key.str()), keys));
            continue;
        }
        // Each known key's line is recorded even when its value is then rejected.
        m.key_lines.emplace_back(f->key, line);
        uint8_t* slot = data + f->offset;
        switch (f->kind) {
            case FIELD_TEXT:
                read_text_field(*f, node, line, slot, m, d);
                break;
            case FIELD_FLAG:
                if (!node.is_boolean()) {
                    d.error(line, in_quotes(f->key) + " must be true or false");
                } else {
                    config_put_byte(slot, node.as_boolean()->get() ? 1 : 0);
                }
                break;
            case FIELD_BYTE: {
                std::optional<int64_t> v = integer_in(node, 0, 255);
                if (!v) {
                    d.error(line, in_quotes(f->key) + " must be an integer from 0 to 255");
                } else {
                    config_put_byte(slot, uint8_t(*v));
                }
                break;
            }
            case FIELD_ACTION: {
                int action = -1;
                if (node.is_string()) {
                    // A name is matched against every action. An integer from ACTION_COUNT to 255
                    // only draws a warning and is stored as written.
                    for (int a = 0; a < ACTION_COUNT; a++) {
                        if (node.as_string()->get() == action_name(uint8_t(a))) action = a;
                    }
                } else if (std::optional<int64_t> v = integer_in(node, 0, 255)) {
                    action = int(*v);
                    if (action >= ACTION_COUNT)
                        d.warning(line, in_quotes(f->key) + " " + std::to_string(action) +
                                            " matches no action");
                }
                if (action < 0) {
                    d.error(line,
                            in_quotes(f->key) +
                                " must be \"none\", \"display-settings\", \"start-screensaver\", "
                                "\"open-readme\" or an integer from 0 to 3");
                } else {
                    config_put_byte(slot, uint8_t(action));
                }
                break;
            }
            case FIELD_INT32: {
                std::optional<int64_t> v = integer_in(node, 0, std::numeric_limits<int32_t>::max());
                if (!v) {
                    d.error(line, in_quotes(f->key) + " must be an integer from 0 to 2147483647");
                } else {
                    config_put_int32(slot, int32_t(*v));
                    // Every FIELD_INT32 key whose value reads sets progress_total_given.
                    m.progress_total_given = true;
                    if (*v >= kLargeTotal) {
                        d.warning(line, in_quotes(f->key) + " is " + kLargeTotalWhy);
                    }
                }
                break;
            }
        }
    }
}

void read_entry(const toml::table& table, Manifest& m, Diagnostics& d) {
    Entry e;
    e.line = line_of(table);
    bool has_name = false, has_file = false;
    const toml::node* xor_node = nullptr;
    int xor_line = 0;
    // Keys are read in any order. The xor check and the required-name checks run after the loop,
    // so they see the table's final storage.
    for (auto&& [key, node] : table) {
        std::string k(key.str());
        int line = line_of(key);
        if (k == "name" || k == "file") {
            if (!node.is_string()) {
                d.error(line, in_quotes(k) + " must be a string");
                continue;
            }
            (k == "name" ? e.name : e.file) = node.as_string()->get();
            (k == "name" ? has_name : has_file) = true;
        } else if (k == "storage") {
            // A storage value that is not a string becomes "", which matches none of the names and
            // is reported.
            std::string s = node.is_string() ? node.as_string()->get() : "";
            if (s == "auto")
                e.storage = Storage::Auto;
            else if (s == "compressed")
                e.storage = Storage::Compressed;
            else if (s == "stored")
                e.storage = Storage::Stored;
            else if (s == "inline")
                e.storage = Storage::Inline;
            else {
                d.error(line,
                        "'storage' must be \"auto\", \"compressed\", \"stored\" or \"inline\"");
                continue;
            }
            e.storage_auto = e.storage == Storage::Auto;
        } else if (k == "xor") {
            std::optional<int64_t> v = integer_in(node, 0, 255);
            if (!v) {
                d.error(line, "'xor' must be an integer from 0 to 255 (a key byte)");
                continue;
            }
            e.key = uint8_t(*v);
            xor_node = &node;
            xor_line = line;
        } else {
            std::string hint = did_you_mean(k, key_names(entry_keys()));
            d.error(line, "unknown key " + in_quotes(k) + " in [[entry]]" +
                              (hint.empty() ? " (expected " + key_list(entry_keys()) + ")" : hint));
        }
    }
    if (xor_node && e.storage != Storage::Stored) {
        d.error(xor_line, "'xor' applies to stored entries only (add storage = \"stored\")");
    }
    if (!has_name) d.error(e.line, "this [[entry]] has no 'name'");
    if (!has_file) d.error(e.line, "this [[entry]] has no 'file'");
    // The entry is kept even when it has errors, so later steps can still name it.
    // parse_manifest's error count decides whether building goes on.
    m.entries.push_back(std::move(e));
}

// [program]: the installer program's own icon and version information.
void read_program(const toml::table& table, const fs::path& base, Manifest& m, Diagnostics& d) {
    ProgramInfo& p = m.program;
    const std::vector<std::string> keys = key_names(program_keys());
    for (auto&& [key, node] : table) {
        std::string k(key.str());
        int line = line_of(key);
        // Keys are checked against program_keys before their values, so an unknown key is reported
        // whatever its value is.
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) {
            std::string hint = did_you_mean(k, keys);
            d.error(line,
                    "unknown key " + in_quotes(k) + " in [program]" +
                        (hint.empty() ? " (expected " + key_list(program_keys()) + ")" : hint));
            continue;
        }
        if (!node.is_string()) {
            d.error(line, in_quotes(k) + " must be a string");
            continue;
        }
        const std::string& value = node.as_string()->get();
        if (k == "arch") {
            if (value != kArchX86 && value != kArchX64) {
                d.error(line,
                        "'arch' must be \"x86\" (the 32-bit installer, for every Windows) or "
                        "\"x64\" (the 64-bit installer, for 64-bit Windows only)");
                continue;
            }
            m.x64 = value == kArchX64;
        } else if (k == "icon") {
            // The icon's path is taken as UTF-8 and resolved against the manifest's directory.
            fs::path path = base / fs::u8path(value);
            std::ifstream in(path, std::ios::binary);
            std::error_code ec;
            if (!in || fs::is_directory(path, ec)) {
                d.error(line, "'icon': the file " + in_quotes(value) + " cannot be read");
                continue;
            }
            std::vector<uint8_t> bytes;
            char chunk[4096];
            // The test also admits the last, partial chunk. Reading stops once more than
            // kIconFileMax bytes are held, so ico_problem sees an oversized file without all of it
            // being read.
            while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
                bytes.insert(bytes.end(), chunk, chunk + in.gcount());
                if (bytes.size() > kIconFileMax) break;
            }
            if (const char* problem = ico_problem(bytes)) {
                d.error(line, "'icon': " + in_quotes(value) + " " + problem);
                continue;
            }
            p.icon = bytes;
        } else if (k == "version") {
            unsigned parts[4] = {0, 0, 0, 0};
            int count = 0;
            bool ok = !value.empty();
            size_t at = 0;
            // Parts are split on dots. Each part must be one to five digits with a value up to
            // 65535, and there may be at most four. "1.2" gives 1, 2, 0, 0; "1..2", "1.2." and
            // "1.2.3.4.5" fail.
            while (ok && at <= value.size()) {
                size_t dot = value.find('.', at);
                std::string part = value.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
                ok = count < 4 && !part.empty() && part.size() <= 5 &&
                     part.find_first_not_of("0123456789") == std::string::npos &&
                     std::stoul(part) <= 65535;
                if (ok) parts[count++] = unsigned(std::stoul(part));
                if (dot == std::string::npos) break;
                at = dot + 1;
            }
            if (!ok || count < 2) {
                d.error(line, "'version' must be two to four numbers from 0 to 65535 with dots, "
                              "such as \"1.2.0\"");
                continue;
            }
            for (int i = 0; i < 4; i++) p.version[i] = uint16_t(parts[i]);
            p.version_given = true;
            p.version_text = value;
        } else {
            if (value.size() > 255 || value.find('\0') != std::string::npos) {
                d.error(line, in_quotes(k) + " holds at most 255 bytes, and no NUL");
                continue;
            }
            (k == "company"       ? p.company
             : k == "product"     ? p.product
             : k == "description" ? p.description
             : k == "url"         ? p.url
                                  : p.copyright) = value;
        }
    }
}

}  // namespace

bool parse_manifest(const std::string& path, Manifest& m, Diagnostics& d) {
    std::error_code ec;
    std::ifstream in(path, std::ios::binary);
    if (!in || fs::is_directory(path, ec)) {
        d.error(0, "cannot read the manifest");
        return false;
    }
    std::stringstream text;
    // The whole file is read into memory before toml::parse sees it.
    text << in.rdbuf();
    toml::table root;
    try {
        root = toml::parse(text.str(), path);
    } catch (const toml::parse_error& e) {
        std::string why(e.description());
        // [entry] where [[entry]] was meant: the second entry redefines the first.
        if (why.find("'entry'") != std::string::npos)
            why +=
                "; write [[entry]] (two brackets) before each entry: [entry] is one table, not a "
                "list";
        // A parse error ends reading with this one diagnostic, at the line toml++ reports.
        d.error(int(e.source().begin.line), why);
        return false;
    }
    // The block is initialised before any [installer] key is read, so fields that are not given
    // keep their initial values.
    config_init(&m.block);
    for (auto&& [key, node] : root) {
        std::string k(key.str());
        if (k == "installer") {
            if (!node.is_table()) {
                d.error(line_of(key), "'installer' must be a table ([installer])");
                continue;
            }
            m.installer_line = line_of(key);
            read_installer(*node.as_table(), m, d);
        } else if (k == "entry") {
            const toml::array* entries = node.as_array();
            if (!entries || !entries->is_array_of_tables()) {
                d.error(line_of(key),
                        "'entry' must be a list of tables: write [[entry]] (two "
                        "brackets) before each entry, not [entry]");
                continue;
            }
            // is_array_of_tables guarantees that as_table is non-null for every element.
            for (const toml::node& t : *entries) read_entry(*t.as_table(), m, d);
        } else if (k == "program") {
            if (!node.is_table()) {
                d.error(line_of(key), "'program' must be a table ([program])");
                continue;
            }
            read_program(*node.as_table(), fs::path(path).parent_path(), m, d);
        } else {
            std::string hint = did_you_mean(k, {"installer", "entry", "program"});
            d.error(line_of(key), "unknown key " + in_quotes(k) +
                                      (hint.empty() ? " (expected [installer], [[entry]] and [program])" : hint));
        }
    }
    // The result counts every error in d, including any recorded before this call.
    return d.errors == 0;
}

// Reads size (and, when wanted, the bytes) of an entry's file.
void read_entry_file(Entry& e, const fs::path& base, bool want_bytes, Diagnostics& d) {
    e.path = base / fs::u8path(e.file);
    std::error_code ec;
    // A directory is refused before it is opened, since an ifstream may open one without failing.
    if (fs::is_directory(e.path, ec)) {
        return d.error(e.line,
                       "entry " + in_quotes(e.name) + ": " + in_quotes(e.file) + " is a directory");
    }
    std::ifstream in(e.path, std::ios::binary);
    if (!in) {
        std::string why = fs::exists(e.path, ec) ? "cannot be read" : "does not exist";
        return d.error(
            e.line, "entry " + in_quotes(e.name) + ": the file " + in_quotes(e.file) + " " + why);
    }
    // The size is measured by seeking to the end. A negative tellg means it could not be measured.
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0)
        return d.error(e.line, "entry " + in_quotes(e.name) + ": cannot read " + in_quotes(e.file));
    // Anything above the largest 32-bit signed value is refused, to match the archive's signed
    // 32-bit sizes.
    if (size > std::numeric_limits<int32_t>::max()) {
        return d.error(e.line, "entry " + in_quotes(e.name) + ": " + in_quotes(e.file) +
                                   " is 2 GiB or larger; archive sizes are signed 32-bit");
    }
    e.size = size;
    if (e.storage == Storage::Inline && e.size > ARCHIVE_INLINE_MAX) {
        return d.error(e.line, "entry " + in_quotes(e.name) +
                                   ": an inline entry holds at most 16 bytes; " +
                                   in_quotes(e.file) + " has " + std::to_string(e.size));
    }
    // Inline entries are always read, since their bytes go into the record itself. Other entries
    // are read only when want_bytes asks for them.
    if (want_bytes || e.storage == Storage::Inline) {
        e.bytes.resize(size_t(size));
        // The stream is sent back to the start after measuring. A zero-byte file skips the read,
        // and a failed read marks the size as −1.
        in.seekg(0);
        if (size > 0 && !in.read(reinterpret_cast<char*>(e.bytes.data()), size)) {
            e.size = -1;
            return d.error(e.line,
                           "entry " + in_quotes(e.name) + ": cannot read " + in_quotes(e.file));
        }
    }
}

}  // namespace build
