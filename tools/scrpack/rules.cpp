// scrpack build, the installer's rules: what the installer needs of the
// entries and the configuration, where its patcher sees the marker, and what
// its progress bar counts.
#include <algorithm>
#include <cstring>

#include "archive/archive.h"
#include "tools/scrpack/build.h"

namespace build {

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
        } else if (same_name(e.name, ARCHIVE_SEAL_NAME)) {
            d.error(e.line, "entry name " + in_quotes(e.name) +
                                " is reserved for the installer's seal, which build adds");
        }
        for (size_t j = 0; j < i; j++) {
            if (!e.name.empty() && same_name(e.name, m.entries[j].name)) {
                d.error(e.line, "entry name " + in_quotes(e.name) + " is already used at line " +
                                    std::to_string(m.entries[j].line) + " (names ignore case)");
                break;
            }
        }
    }
    size_t records = m.entries.size() + kBuiltRecords;
    if (records > ARCHIVE_MAX_RECORDS) {
        d.error(m.entries[ARCHIVE_MAX_RECORDS - kBuiltRecords].line,
                "too many entries: " + std::to_string(m.entries.size()) +
                    " entries, the installer program and the seal make " + std::to_string(records) +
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
const Entry* data_entry(const Manifest& m, const char* name) {
    const Entry* e = provided(m, name);
    return e && e->storage != Storage::Inline ? e : nullptr;
}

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
namespace {

std::string buffer_trouble(int64_t marker, uint32_t chunk) {
    uint64_t within = uint64_t(marker) % chunk;
    return within + PATCH_MARKER_SIZE == chunk ? "ends one of them with no byte after it"
                                               : "straddles two of them";
}

}  // namespace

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

}  // namespace build
