// scrpack build: reads a TOML manifest, refuses what would make the install
// fail, and writes the installer: the stub with its configuration patched in,
// then the entries, then the directory.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>

#include "archive/archive.h"
#include "tools/scrpack/scrpack.h"
#include "tools/scrpack/toml.h"
#include "transfer/transfer.h"

namespace fs = std::filesystem;

namespace {

enum class Storage { Compressed, Stored, Inline };

// The installer's own buffers: a compressed entry is expanded in buffers of
// the codec's block size, a stored one copied in transfer chunks; its patcher
// sees a marker only when the marker and at least one byte after it lie in
// one buffer. It then writes the tag, the length and 20 settings bytes.
const uint32_t kExpandBuffer = 10240;
const uint32_t kCopyChunk = TRANSFER_CHUNK;
const uint32_t kSettingsPatch = 8 + 20;
const int64_t kLargeTotal = 64 * 1024 * 1024;

struct Entry {
    std::string name;
    std::string file;
    fs::path path;
    Storage storage = Storage::Compressed;
    bool storage_given = false;
    uint8_t key = 0;
    int line = 0;
    int64_t size = -1;           // -1: not read
    std::vector<uint8_t> bytes;  // inline entries and the main entry
    int same_as = -1;            // an earlier entry whose data area this one shares
    bool scan = false;           // added with the marker scan (the main entry's data)
};

struct Manifest {
    std::string path;
    ConfigBlock block;  // plain
    std::vector<std::pair<std::string, int>> key_lines;
    int installer_line = 0;
    bool progress_total_given = false;
    std::vector<Entry> entries;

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

std::string in_quotes(const std::string& s) { return "'" + s + "'"; }

int line_of(const toml::node& node) { return int(node.source().begin.line); }
int line_of(const toml::key& key) { return int(key.source().begin.line); }

// An integer from low to high, or none for any other value or kind: toml++
// would convert a float to an integer, which is undefined for one out of
// range (xor = 2e50).
std::optional<int64_t> integer_in(const toml::node& node, int64_t low, int64_t high) {
    if (!node.is_integer()) return std::nullopt;
    int64_t v = node.as_integer()->get();
    if (v < low || v > high) return std::nullopt;
    return v;
}

const ConfigField* find_field(const std::string& key) {
    for (const ConfigField& f : config_fields()) {
        if (key == f.key) return &f;
    }
    return nullptr;
}

// ---- Reading the manifest ----------------------------------------------------

void read_text_field(const ConfigField& f, const toml::node& node, int line, uint8_t* slot,
                     Diagnostics& d) {
    const std::string* text = node.is_string() ? &node.as_string()->get() : nullptr;
    if (!text) return d.error(line, in_quotes(f.key) + " must be a string");
    std::string ansi;
    uint32_t bad = 0;
    if (!utf8_to_cp1252(*text, &ansi, &bad)) {
        char cp[16];
        snprintf(cp, sizeof cp, "U+%04X", unsigned(bad));
        return d.error(line, in_quotes(f.key) + ": the character " + cp +
                                 " has no place in the installer's 8-bit text (Windows-1252)");
    }
    if (ansi.find('\0') != std::string::npos)
        return d.error(line, in_quotes(f.key) + " contains a NUL character");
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
        if (!f) {
            d.error(line, "unknown key " + in_quotes(std::string(key.str())) + " in [installer]");
            continue;
        }
        m.key_lines.emplace_back(f->key, line);
        uint8_t* slot = data + f->offset;
        switch (f->kind) {
            case FIELD_TEXT:
                read_text_field(*f, node, line, slot, d);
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
                    for (int a = 0; a < 4; a++) {
                        if (node.as_string()->get() == action_name(uint8_t(a))) action = a;
                    }
                } else if (std::optional<int64_t> v = integer_in(node, 0, 255)) {
                    action = int(*v);
                    if (action > 3)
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
                    m.progress_total_given = true;
                    if (*v >= kLargeTotal) {
                        d.warning(line, in_quotes(f->key) +
                                            " is 64 MiB or more: the progress bar counts in KiB "
                                            "up to 65535 and will not show the install's progress");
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
            std::string s = node.is_string() ? node.as_string()->get() : "";
            if (s == "compressed")
                e.storage = Storage::Compressed;
            else if (s == "stored")
                e.storage = Storage::Stored;
            else if (s == "inline")
                e.storage = Storage::Inline;
            else {
                d.error(line, "'storage' must be \"compressed\", \"stored\" or \"inline\"");
                continue;
            }
            e.storage_given = true;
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
            d.error(line, "unknown key " + in_quotes(k) +
                              " in [[entry]] (expected name, file, storage, xor)");
        }
    }
    if (xor_node && e.storage != Storage::Stored) {
        d.error(xor_line, "'xor' applies to stored entries only (add storage = \"stored\")");
    }
    if (!has_name) d.error(e.line, "this [[entry]] has no 'name'");
    if (!has_file) d.error(e.line, "this [[entry]] has no 'file'");
    m.entries.push_back(std::move(e));
}

bool parse_manifest(const std::string& path, Manifest& m, Diagnostics& d) {
    std::error_code ec;
    std::ifstream in(path, std::ios::binary);
    if (!in || fs::is_directory(path, ec)) {
        d.error(0, "cannot read the manifest");
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    toml::table root;
    try {
        root = toml::parse(text.str(), path);
    } catch (const toml::parse_error& e) {
        d.error(int(e.source().begin.line), std::string(e.description()));
        return false;
    }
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
                        "'entry' must be a list of tables: write [[entry]] before each one");
                continue;
            }
            for (const toml::node& t : *entries) read_entry(*t.as_table(), m, d);
        } else {
            d.error(line_of(key),
                    "unknown key " + in_quotes(k) + " (expected [installer] and [[entry]])");
        }
    }
    return d.errors == 0;
}

// ---- Checking entries ----------------------------------------------------------

// Reads size (and, when wanted, the bytes) of an entry's file.
void read_entry_file(Entry& e, const fs::path& base, bool want_bytes, Diagnostics& d) {
    e.path = base / fs::u8path(e.file);
    std::error_code ec;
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
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0)
        return d.error(e.line, "entry " + in_quotes(e.name) + ": cannot read " + in_quotes(e.file));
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
    if (want_bytes || e.storage == Storage::Inline) {
        e.bytes.resize(size_t(size));
        in.seekg(0);
        if (size > 0 && !in.read(reinterpret_cast<char*>(e.bytes.data()), size)) {
            e.size = -1;
            return d.error(e.line,
                           "entry " + in_quotes(e.name) + ": cannot read " + in_quotes(e.file));
        }
    }
}

void check_names(Manifest& m, Diagnostics& d) {
    for (size_t i = 0; i < m.entries.size(); i++) {
        Entry& e = m.entries[i];
        if (e.name.empty() && e.file.empty()) continue;  // already reported
        if (e.name.size() > ARCHIVE_NAME_SIZE) {
            d.error(e.line, "entry name " + in_quotes(e.name) + " is longer than 16 bytes");
        } else if (const char* problem = entry_name_problem(e.name)) {
            d.error(e.line,
                    "entry name " + in_quotes(printable(e.name)) + " is refused: " + problem);
        } else if (same_name(e.name, kInstallerEntryName)) {
            d.error(e.line, "entry name " + in_quotes(e.name) +
                                " is taken by the installer program itself");
        }
        for (size_t j = 0; j < i; j++) {
            if (!e.name.empty() && same_name(e.name, m.entries[j].name)) {
                d.error(e.line, "entry name " + in_quotes(e.name) + " is already used at line " +
                                    std::to_string(m.entries[j].line) + " (names ignore case)");
                break;
            }
        }
    }
    size_t records = m.entries.size() + 1;
    if (records > ARCHIVE_MAX_RECORDS) {
        d.error(m.entries[ARCHIVE_MAX_RECORDS - 1].line,
                "too many entries: " + std::to_string(m.entries.size()) +
                    " entries and the installer program make " + std::to_string(records) +
                    " records; an archive holds at most 32");
    }
}

const Entry* provided(const Manifest& m, const char* name) {
    if (!name || !*name) return nullptr;
    for (const Entry& e : m.entries) {
        if (same_name(e.name, name)) return &e;
    }
    return nullptr;
}

// What the installer counts as existing: a stored or compressed entry.
const Entry* data_entry(const Manifest& m, const char* name) {
    const Entry* e = provided(m, name);
    return e && e->storage != Storage::Inline ? e : nullptr;
}

// The first offset where the patcher, given the content in buffers of chunk
// bytes, finds the marker; -1 when it finds none.
int64_t visible_marker(const std::vector<uint8_t>& bytes, uint32_t chunk) {
    for (size_t start = 0; start < bytes.size(); start += chunk) {
        size_t count = std::min<size_t>(chunk, bytes.size() - start);
        for (size_t place = 0; place + PATCH_MARKER_SIZE < count; place++) {
            const uint8_t* p = bytes.data() + start + place;
            if (memcmp(p, "1ULG2ULG", PATCH_MARKER_SIZE) == 0) return int64_t(start + place);
        }
    }
    return -1;
}

int64_t first_marker(const std::vector<uint8_t>& bytes) {
    for (size_t place = 0; place + PATCH_MARKER_SIZE <= bytes.size(); place++) {
        if (memcmp(bytes.data() + place, "1ULG2ULG", PATCH_MARKER_SIZE) == 0) return int64_t(place);
    }
    return -1;
}

std::string buffer_trouble(int64_t marker, uint32_t chunk) {
    uint64_t within = uint64_t(marker) % chunk;
    return within + PATCH_MARKER_SIZE == chunk ? "ends one of them with no byte after it"
                                               : "straddles two of them";
}

// The main entry must carry the marker where the installer's patcher sees
// it; a compressed entry that cannot is stored instead when the manifest left
// the storage open.
void check_main_marker(Entry& main, Diagnostics& d) {
    std::string what = "main entry " + in_quotes(main.name) + " (" + main.file + ")";
    int64_t first = first_marker(main.bytes);
    if (first < 0) {
        return d.error(main.line,
                       what +
                           " holds no settings marker \"1ULG2ULG\"; the installer writes "
                           "its settings there (set no_patch = true to install it unpatched)");
    }
    if (uint64_t(first) + kSettingsPatch > main.bytes.size()) {
        return d.error(main.line,
                       what + ": the settings marker at offset " + std::to_string(first) +
                           " is followed by " + std::to_string(main.bytes.size() - first - 8) +
                           " bytes, but the installer writes 20 settings bytes after it");
    }
    bool compressed_ok = visible_marker(main.bytes, kExpandBuffer) == first;
    bool stored_ok = visible_marker(main.bytes, kCopyChunk) == first;
    std::string at = "the settings marker at offset " + std::to_string(first);
    if (main.storage == Storage::Compressed && !compressed_ok) {
        std::string why =
            "the installer expands a compressed entry in buffers of 10240 bytes, and " + at + " " +
            buffer_trouble(first, kExpandBuffer) + ", so its patcher cannot see it";
        if (stored_ok && !main.storage_given) {
            main.storage = Storage::Stored;
            d.note(main.line, what + " is stored uncompressed: " + why);
        } else {
            d.error(main.line, what + ": " + why +
                                   (stored_ok ? "; store it instead (storage = \"stored\")"
                                              : "; move the marker in the program"));
        }
    } else if (main.storage == Storage::Stored && !stored_ok) {
        d.error(main.line,
                what + ": the installer copies a stored entry in chunks of 16384 bytes, and " + at +
                    " " + buffer_trouble(first, kCopyChunk) + ", so its patcher cannot see it" +
                    (compressed_ok ? "; compress it instead (storage = \"compressed\")"
                                   : "; move the marker in the program"));
    }
}

// Refuses configurations under which the install would fail, and warns of
// entries the configuration names that the installer would skip.
void check_configuration(Manifest& m, Diagnostics& d) {
    const ConfigBlock* b = &m.block;
    auto need_text = [&](const char* value, const char* key, const std::string& why) {
        if (!*value) d.error(m.line_of(key), in_quotes(key) + " is empty: " + why);
    };
    auto not_inline = [&](const char* name, const char* key, const std::string& role) {
        const Entry* e = provided(m, name);
        if (e && e->storage == Storage::Inline) {
            d.error(e->line, "entry " + in_quotes(e->name) + " (" + key +
                                 ") must be stored or compressed: " +
                                 "the installer does not see an inline entry as " + role);
        }
    };
    need_text(config_scr_file_name(b), "scr_file_name",
              "the installer has no screensaver file to create");
    need_text(config_player_file_name(b), "player_file_name",
              "the installer always writes the player file");
    std::string scr = config_scr_file_name(b);
    if (!scr.empty() && (scr.size() < 5 || !same_name(scr.substr(scr.size() - 4), ".scr"))) {
        d.warning(m.line_of("scr_file_name"),
                  "'scr_file_name' does not end in .scr: Windows lists only .scr files as "
                  "screensavers, and the installer's caption is the name less its last four "
                  "characters");
    }
    if (config_make_preview(b) && *config_player_file_name(b) &&
        !strchr(config_player_file_name(b), '.')) {
        d.warning(m.line_of("player_file_name"),
                  "'player_file_name' has no '.', so the preview file cannot be named after it "
                  "(the player's name with .prv)");
    }

    const char* main_name = config_main_entry(b);
    if (!*main_name) {
        d.error(m.line_of("main_entry"), "'main_entry' is not set: the installer copies it first");
    } else if (!provided(m, main_name)) {
        d.error(m.line_of("main_entry"),
                "main_entry " + in_quotes(main_name) +
                    " is not provided by any [[entry]]; the install would fail");
    } else {
        not_inline(main_name, "main_entry", "its main entry");
    }

    if (data_entry(m, "STUB")) {
        for (const char* part : {"PROJECTOR", "SWFTERM"}) {
            if (!provided(m, part)) {
                d.error(
                    data_entry(m, "STUB")->line,
                    std::string("entry 'STUB' makes the installer write the player file from STUB, "
                                "PROJECTOR and SWFTERM, but no entry provides '") +
                        part + "'");
            }
        }
    } else {
        not_inline("STUB", "STUB", "the player's first part");
        if (!provided(m, "PROJECTOR")) {
            d.error(
                m.line_of("player_file_name"),
                "no entry provides 'PROJECTOR', which the installer extracts as the player file");
        }
    }

    uint8_t action = config_post_install_action(b);
    if (action == 3) {
        if (!provided(m, "README")) {
            d.error(m.line_of("post_install_action"),
                    "post_install_action opens the README, but no entry provides 'README'");
        }
        need_text(config_readme_file_name(b), "readme_file_name",
                  "post_install_action opens the README");
    }
    if (action == 1 && !*config_action_command(b)) {
        d.warning(m.line_of("action_command"),
                  "'action_command' is empty, so \"display-settings\" will run nothing");
    }

    struct Optional {
        const char* key;
        const char* file_key;
        const char* role;
    };
    const Optional optional[] = {
        {"content_entry_1", nullptr, "a content entry"},
        {"content_entry_2", nullptr, "a content entry"},
        {"extra_entry", "extra_file_name", "its extra entry"},
        {"runtime_entry", "runtime_file_name", "its runtime library"},
    };
    const char* values[] = {config_content_entry_1(b), config_content_entry_2(b),
                            config_extra_entry(b), config_runtime_entry(b)};
    const char* file_values[] = {nullptr, nullptr, config_extra_file_name(b),
                                 config_runtime_file_name(b)};
    for (int i = 0; i < 4; i++) {
        if (!*values[i]) continue;
        if (!provided(m, values[i])) {
            d.warning(m.line_of(optional[i].key),
                      in_quotes(optional[i].key) + " " + in_quotes(values[i]) +
                          " is not provided by any [[entry]]; the installer skips it");
            continue;
        }
        not_inline(values[i], optional[i].key, optional[i].role);
        if (optional[i].file_key && !*file_values[i]) {
            need_text(file_values[i], optional[i].file_key,
                      std::string("the installer extracts ") + in_quotes(values[i]) +
                          " to that file name");
        }
    }
    if (config_make_preview(b)) not_inline("PREVIEWSWF", "PREVIEWSWF", "the preview movie");
}

// Two entries of one file with one storage share a data area.
void find_aliases(Manifest& m) {
    for (size_t i = 0; i < m.entries.size(); i++) {
        Entry& e = m.entries[i];
        if (e.storage == Storage::Inline || e.size < 0) continue;
        for (size_t j = 0; j < i; j++) {
            const Entry& o = m.entries[j];
            std::error_code ec;
            if (o.same_as < 0 && o.storage == e.storage && o.key == e.key && o.size == e.size &&
                fs::equivalent(o.path, e.path, ec)) {
                e.same_as = int(j);
                break;
            }
        }
    }
}

int data_owner(const Manifest& m, const Entry* e) {
    int index = int(e - m.entries.data());
    return e->same_as >= 0 ? e->same_as : index;
}

// What the installer's codec writes while it installs: every compressed
// entry it expands, plus the runtime library's size, which it counts by hand
// when it finds the installed library current (and through the codec when
// it replaces a compressed one).
int64_t computed_progress_total(const Manifest& m) {
    const ConfigBlock* b = &m.block;
    auto expanded = [&](const char* name) -> int64_t {
        const Entry* e = provided(m, name);
        return e && e->storage == Storage::Compressed ? e->size : 0;
    };
    int64_t total = expanded(config_main_entry(b));
    const Entry* c1 = data_entry(m, config_content_entry_1(b));
    const Entry* c2 = data_entry(m, config_content_entry_2(b));
    if (c1) total += expanded(config_content_entry_1(b));
    if (c2 && !(c1 && data_owner(m, c1) == data_owner(m, c2)))
        total += expanded(config_content_entry_2(b));
    if (data_entry(m, config_extra_entry(b))) total += expanded(config_extra_entry(b));
    bool stub = data_entry(m, "STUB") != nullptr;
    if (stub)
        total += expanded("STUB") + expanded("PROJECTOR") + expanded("SWFTERM");
    else
        total += expanded("PROJECTOR");
    if (const Entry* runtime = data_entry(m, config_runtime_entry(b))) total += runtime->size;
    if (config_make_preview(b)) {
        if (data_entry(m, "PREVIEWSWF"))
            total += expanded("PREVIEWSWF");
        else if (stub)
            total += expanded("PROJECTOR");
    }
    if (config_post_install_action(b) == 3) total += expanded("README");
    return total;
}

// ---- The stub ----------------------------------------------------------------

bool load_stub(const std::string& stub_path, std::vector<uint8_t>& stub, Console& console) {
    if (stub_path.empty()) {
        uint32_t size = 0;
        const uint8_t* bytes = embedded_stub(&size);
        stub.assign(bytes, bytes + size);
        return true;
    }
    std::ifstream in(stub_path, std::ios::binary);
    if (!in) {
        console.err << "scrpack: cannot read the stub " << stub_path << '\n';
        return false;
    }
    stub.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The stub must carry its configuration's place once, where the patcher sees it.
const char* stub_problem(const std::vector<uint8_t>& stub) {
    int64_t first = first_marker(stub);
    if (first < 0) return "it holds no configuration marker (is it already an installer?)";
    std::vector<uint8_t> rest(stub.begin() + first + 1, stub.end());
    if (first_marker(rest) >= 0) return "it holds the configuration marker more than once";
    if (visible_marker(stub, kCopyChunk) != first)
        return "its configuration marker straddles a 16384-byte chunk";
    if (uint64_t(first) + CONFIG_BLOCK_SIZE > stub.size())
        return "its configuration marker lacks 872 bytes of room";
    return nullptr;
}

// ---- Writing -------------------------------------------------------------------

int refuse_to_replace(const char*) { return 0; }

// path (OUT.part) is created exclusively, so that nothing standing there is
// written through: a leftover or planted OUT.part (a link, say) loses its
// name first, and whatever it named stays as it is.
bool write_installer(const std::string& path, Manifest& m, const std::vector<uint8_t>& stub,
                     Console& console, std::string* failed_at) {
    archive_reset_errors(1);
    file_delete(path.c_str());
    archive_set_confirm_overwrite_hook(refuse_to_replace);
    FileHandle out = archive_open_write(path.c_str());
    if (out == kFileInvalid) {
        *failed_at = "creating the file";
        return false;
    }
    ConfigBlock block = m.block;
    patch_arm(config_data_bytes(&block), CONFIG_DATA_SIZE, 1, 0);
    if (!archive_add_memory(stub.data(), uint32_t(stub.size()), kInstallerEntryName,
                            TRANSFER_SCAN)) {
        *failed_at = "adding the installer program";
    }
    for (Entry& e : m.entries) {
        if (archive_error()) break;
        int ok = 0;
        if (e.same_as >= 0) {
            ok = archive_add_alias(e.name.c_str(), m.entries[size_t(e.same_as)].name.c_str());
        } else if (e.storage == Storage::Inline) {
            ok = archive_add_inline(e.name.c_str(), e.bytes.data(), int(e.bytes.size()));
        } else {
            TransferFlags flags =
                e.storage == Storage::Compressed ? TransferFlags(TRANSFER_COMPRESS) : e.key;
            // The main entry's data are scanned with a payload of the byte
            // that already follows the marker: nothing changes, and the
            // record learns where the installer will patch.
            uint8_t same_byte = 0;
            if (e.scan) {
                int64_t marker = first_marker(e.bytes);
                same_byte = e.bytes[size_t(marker) + PATCH_MARKER_SIZE];
                patch_arm(&same_byte, 1, 0, PATCH_NO_HEADER);
                flags |= TRANSFER_SCAN;
            }
            bool bar = e.storage == Storage::Compressed;
            if (bar) progress_begin(console, e.name, uint64_t(e.size));
            ok = archive_add_file(e.path.string().c_str(), e.name.c_str(), flags);
            if (bar) progress_end();
        }
        if (!ok) {
            *failed_at = "adding entry '" + e.name + "' from " + e.file;
            archive_close(out);
            return false;
        }
    }
    bool ok = !archive_error();
    archive_close(out);
    if (!ok && failed_at->empty()) *failed_at = "writing";
    return ok;
}

}  // namespace

const char* const kInstallerEntryName = "INSTALLER";

namespace {

// Everything build does before it writes: the manifest, its files, the
// configuration, progress_total and the stub. EXIT_SUCCESS_STATUS when the
// installer can be written.
int prepare_build(const std::string& manifest_path, const std::string& stub_path, Console& console,
                  Manifest& m, std::vector<uint8_t>& stub) {
    Diagnostics d{manifest_path, console};
    m.path = manifest_path;
    if (!parse_manifest(manifest_path, m, d)) return EXIT_USAGE;

    fs::path base = fs::path(manifest_path).parent_path();
    const char* main_name = config_main_entry(&m.block);
    bool patch = !config_no_patch(&m.block);
    for (Entry& e : m.entries) {
        if (e.file.empty()) continue;
        read_entry_file(e, base, patch && same_name(e.name, main_name), d);
    }
    check_names(m, d);
    check_configuration(m, d);
    Entry* main = nullptr;
    for (Entry& e : m.entries) {
        if (same_name(e.name, main_name) && e.storage != Storage::Inline && e.size >= 0) main = &e;
    }
    if (patch && main) check_main_marker(*main, d);
    if (d.errors) return EXIT_USAGE;

    find_aliases(m);
    if (patch && main) m.entries[size_t(data_owner(m, main))].scan = true;
    if (patch && main && main->same_as >= 0) m.entries[size_t(main->same_as)].bytes = main->bytes;

    int64_t input_total = 0;
    for (const Entry& e : m.entries) {
        if (e.same_as < 0 && e.storage != Storage::Inline) input_total += e.size;
    }
    if (!m.progress_total_given) {
        int64_t total = computed_progress_total(m);
        if (total > std::numeric_limits<int32_t>::max())
            total = std::numeric_limits<int32_t>::max();
        config_put_int32(m.block.data.progress_total, int32_t(total));
        if (total >= kLargeTotal) {
            d.warning(m.installer_line,
                      "the install expands " + std::to_string(total) +
                          " bytes, 64 MiB or more: the progress bar counts in KiB up to "
                          "65535 and will not show the install's progress");
        }
    }

    if (!load_stub(stub_path, stub, console)) return EXIT_INPUT;
    if (stub.empty()) {
        console.err
            << "scrpack: this scrpack carries no installer stub; give one with --stub PATH\n";
        return EXIT_USAGE;
    }
    if (const char* problem = stub_problem(stub)) {
        console.err << "scrpack: the installer stub "
                    << (stub_path.empty() ? "(embedded)" : stub_path)
                    << " cannot be used: " << problem << '\n';
        return EXIT_INPUT;
    }
    // Offsets in the directory are signed 32-bit; what compression adds is
    // checked once the file is written.
    if (input_total + int64_t(stub.size()) > std::numeric_limits<int32_t>::max()) {
        console.err
            << "scrpack: the entries add up to 2 GiB or more; archive offsets are signed 32-bit\n";
        return EXIT_USAGE;
    }
    return EXIT_SUCCESS_STATUS;
}

}  // namespace

int check_build(const std::string& manifest_path, const std::string& stub_path, Console& console) {
    Manifest m;
    std::vector<uint8_t> stub;
    return prepare_build(manifest_path, stub_path, console, m, stub);
}

int command_build(const std::string& manifest_path, const std::string& output_arg,
                  const std::string& stub_path, Console& console) {
    Manifest m;
    std::vector<uint8_t> stub;
    int status = prepare_build(manifest_path, stub_path, console, m, stub);
    if (status != EXIT_SUCCESS_STATUS) return status;

    std::string output = output_arg;
    if (output.empty()) output = fs::path(manifest_path).replace_extension(".exe").string();
    std::error_code ec;
    if (fs::exists(output, ec)) {
        bool clash = fs::equivalent(output, manifest_path, ec) ||
                     (!stub_path.empty() && fs::equivalent(output, stub_path, ec));
        for (const Entry& e : m.entries) clash = clash || fs::equivalent(output, e.path, ec);
        if (clash) {
            console.err << "scrpack: the output " << output << " is one of the input files\n";
            return EXIT_USAGE;
        }
    }

    std::string partial = output + ".part";
    std::string failed_at;
    bool ok = write_installer(partial, m, stub, console, &failed_at);
    int64_t written = ok ? int64_t(fs::file_size(partial, ec)) : -1;
    if (ok && (ec || written > ARCHIVE_MAX_FILE_SIZE)) {
        ok = false;
        failed_at = "checking its size (an archive stays below 2 GiB)";
    }
    if (ok) {
        // Read everything back: the codec does not report a failed write, and
        // an installer is no use unless each entry reads through.
        archive_reset_errors(1);
        FileHandle in = archive_open_read(partial.c_str());
        ok = in != kFileInvalid && archive_entry_count() == int(m.entries.size() + 1);
        std::string problem = ok ? first_entry_problem() : "";
        archive_close(in);
        if (!ok || !problem.empty()) {
            ok = false;
            failed_at = "reading it back" + (problem.empty() ? std::string() : ": " + problem);
        }
    }
    if (ok) {
        fs::rename(partial, output, ec);
        if (ec) {
            ok = false;
            failed_at = "renaming " + partial + " to it: " + ec.message();
        }
    }
    archive_reset_errors(1);
    if (!ok) {
        fs::remove(partial, ec);
        console.err << "scrpack: writing " << output << " failed while " << failed_at << '\n';
        return EXIT_INPUT;
    }
    if (!console.quiet) {
        console.out << "wrote " << output << ": " << written << " bytes, " << m.entries.size() + 1
                    << " records, progress_total " << config_progress_total(&m.block) << '\n';
    }
    return EXIT_SUCCESS_STATUS;
}
