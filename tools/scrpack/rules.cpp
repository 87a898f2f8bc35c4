// scrpack build, the installer's rules: what the installer needs of the
// entries and the configuration, where its patcher sees the marker, and what
// its progress bar counts.
#include <algorithm>
#include <cstring>

#include "archive/archive.h"
#include "tools/scrpack/build.h"
#include "tools/scrpack/fields.h"
#include "tools/scrpack/text.h"
#include "transfer/transfer.h"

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
        } else if (same_name(e.name, kTextEntryName)) {
            d.error(e.line,
                    "entry name " + in_quotes(e.name) +
                        " is reserved for the installer's texts as written, which build adds");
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
                    " entries, the installer program, its texts and the seal make " +
                    std::to_string(records) + " records; an archive holds at most 32");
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

// Treats bytes as if read in buffers of chunk bytes and returns the offset of the first marker
// that lies wholly inside one buffer with at least one more byte of that buffer after it, or -1.
// Example with a chunk of 16 and an 8-byte marker: at offset 7 the marker is seen (7 + 8 < 16),
// but at offset 8 it is missed because it ends the buffer.
int64_t visible_marker(const std::vector<uint8_t>& bytes, uint32_t chunk) {
    for (size_t start = 0; start < bytes.size(); start += chunk) {
        size_t count = std::min<size_t>(chunk, bytes.size() - start);
        // The strict comparison is what demands a byte after the marker inside the same buffer.
        for (size_t place = 0; place + PATCH_MARKER_SIZE < count; place++) {
            const uint8_t* p = bytes.data() + start + place;
            if (patch_is_marker(p)) return int64_t(start + place);
        }
    }
    return -1;
}

// Scans the whole buffer with no buffer boundaries, so every offset where a full marker starts is
// listed, overlapping ones included.
std::vector<int64_t> marker_offsets(const std::vector<uint8_t>& bytes) {
    std::vector<int64_t> found;
    for (size_t place = 0; place + PATCH_MARKER_SIZE <= bytes.size(); place++) {
        if (patch_is_marker(bytes.data() + place)) found.push_back(int64_t(place));
    }
    return found;
}

// The earliest full marker anywhere in bytes, regardless of how the installer buffers them; -1
// when there is none.
int64_t first_marker(const std::vector<uint8_t>& bytes) {
    for (size_t place = 0; place + PATCH_MARKER_SIZE <= bytes.size(); place++) {
        if (patch_is_marker(bytes.data() + place)) return int64_t(place);
    }
    return -1;
}
namespace {

// Only called once the first marker has been found invisible in chunk-sized buffers, so it either
// fills its buffer to the last byte or crosses a boundary. Example with a chunk of 16 and an
// 8-byte marker: offset 24 leaves 8 in its buffer, and 8 + 8 = 16 ends it; offset 20 leaves 4, so
// it straddles.
std::string buffer_trouble(int64_t marker, uint32_t chunk) {
    uint64_t within = uint64_t(marker) % chunk;
    return within + PATCH_MARKER_SIZE == chunk ? "ends one of them with no byte after it"
                                               : "straddles two of them";
}

}  // namespace

// Requires a marker with room for the settings after it, then checks that the installer's patcher
// sees that same first marker in the buffers it uses for the entry's storage. When storage was not
// chosen in the manifest (storage_auto), the other storage is picked if it works there, with a
// note; otherwise it is an error.
void check_main_marker(Entry& main, Diagnostics& d) {
    std::string what = "main entry " + in_quotes(main.name) + " (" + main.file + ")";
    int64_t first = first_marker(main.bytes);
    if (first < 0) {
        return d.error(
            main.line,
            what +
                " holds no settings marker \"1ULG2ULG\", where the installer writes "
                "its settings: give the screensaver its settings place with the SDK "
                "header sdk/scrsaver_settings.h (#define SCRSAVER_SETTINGS_DEFINE before "
                "including it in one source file); or, for a screensaver that reads no "
                "settings, set no_patch = true to install it unpatched");
    }
    // The whole settings patch, counted from the marker's offset, must fit inside the file.
    if (uint64_t(first) + SETTINGS_PATCH_SIZE > main.bytes.size()) {
        return d.error(main.line,
                       what + ": the settings marker at offset " + std::to_string(first) +
                           " is followed by " +
                           std::to_string(main.bytes.size() - first - PATCH_MARKER_SIZE) +
                           " bytes, but the installer writes " +
                           std::to_string(SETTINGS_PAYLOAD_SIZE) + " settings bytes after it");
    }
    // Each flag is true only when the first visible marker in those buffers is the first marker
    // itself; a later visible marker does not count.
    bool compressed_ok = visible_marker(main.bytes, CODEC_BLOCK_SIZE) == first;
    bool stored_ok = visible_marker(main.bytes, TRANSFER_CHUNK) == first;
    std::string at = "the settings marker at offset " + std::to_string(first);
    if (main.storage == Storage::Compressed && !compressed_ok) {
        std::string why = "the installer expands a compressed entry in buffers of " +
                          std::to_string(CODEC_BLOCK_SIZE) + " bytes, and " + at + " " +
                          buffer_trouble(first, CODEC_BLOCK_SIZE) +
                          ", so its patcher cannot see it";
        // Switching is a note rather than an error only when the storage was not set by hand and
        // the stored copy shows the marker.
        if (stored_ok && main.storage_auto) {
            main.storage = Storage::Stored;
            d.note(main.line, what + " is stored uncompressed: " + why);
        } else {
            d.error(main.line, what + ": " + why +
                                   (stored_ok ? "; store it instead (storage = \"stored\")"
                                              : "; move the marker in the program"));
        }
    } else if (main.storage == Storage::Stored && !stored_ok && compressed_ok && main.storage_auto) {
        main.storage = Storage::Compressed;
        d.note(main.line, what +
                              " is compressed: the installer copies a stored entry in chunks of " +
                              std::to_string(TRANSFER_CHUNK) + " bytes, and " + at + " " +
                              buffer_trouble(first, TRANSFER_CHUNK) +
                              ", so its patcher could not see it stored");
    } else if (main.storage == Storage::Stored && !stored_ok) {
        d.error(main.line, what + ": the installer copies a stored entry in chunks of " +
                               std::to_string(TRANSFER_CHUNK) + " bytes, and " + at + " " +
                               buffer_trouble(first, TRANSFER_CHUNK) +
                               ", so its patcher cannot see it" +
                               (compressed_ok ? "; compress it instead (storage = \"compressed\")"
                                              : "; move the marker in the program"));
    }
}

namespace {

// An adapter passed to make_install_plan: the void pointer carries the manifest, and the result is
// nonzero only for a stored or compressed entry of that name.
int exists_in_manifest(const char* name, void* manifest) {
    return data_entry(*static_cast<const Manifest*>(manifest), name) != nullptr;
}

// The manifest key and role of an optional entry the plan asks about.
struct Optional {
    // The manifest key that names the entry, used to point diagnostics at its line.
    const char* key;
    const char* file_key;  // the file name it is extracted to, or nullptr
    // The configuration's value for file_key; it is checked only when file_key is set.
    const char* file_value;
    // Words for messages that tell what the entry is to the installer.
    const char* role;
};

// Any step kind other than extra or runtime is taken as a content entry, keyed content_entry_1
// when its entry matches the first content entry and content_entry_2 otherwise.
Optional optional_of(const ConfigBlock* b, const InstallStep& step) {
    switch (step.kind) {
        case STEP_EXTRA:
            return {"extra_entry", "extra_file_name", config_extra_file_name(b), "its extra entry"};
        case STEP_RUNTIME:
            return {"runtime_entry", "runtime_file_name", config_runtime_file_name(b),
                    "its runtime library"};
        default:  // a content entry
            return {step.entry == config_content_entry_1(b) ? "content_entry_1" : "content_entry_2",
                    nullptr, nullptr, "a content entry"};
    }
}

}  // namespace

// The const_cast only fits the callback's void pointer, since exists_in_manifest reads the
// manifest as const. The plan depends on which names exist as data entries, so it has to be made
// again after storage changes.
InstallPlan plan_of(const Manifest& m) {
    InstallPlan plan;
    make_install_plan(&m.block, exists_in_manifest, const_cast<Manifest*>(&m), &plan);
    return plan;
}

// Refuses configurations under which the install would fail, and warns of
// entries the configuration names that the installer would skip.
void check_configuration(Manifest& m, Diagnostics& d) {
    const ConfigBlock* b = &m.block;
    // Reports only an empty value, and value must not be null.
    auto need_text = [&](const char* value, const char* key, const std::string& why) {
        if (!*value) d.error(m.line_of(key), in_quotes(key) + " is empty: " + why);
    };
    // An entry that is missing passes here, because missing entries are reported by the callers;
    // only an inline one is refused.
    auto not_inline = [&](const char* name, const char* key, const std::string& role) {
        const Entry* e = provided(m, name);
        if (e && e->storage == Storage::Inline) {
            d.error(e->line, "entry " + in_quotes(e->name) + " (" + key +
                                 ") must be stored or compressed: " +
                                 "the installer does not see an inline entry as " + role);
        }
    };
    // A file name that leaves its folder would have the elevated installer
    // write (and register) a file anywhere; it refuses such a configuration.
    for (uint16_t field : kConfigFileNameFields) {
        // Each field is a byte offset into the configuration's data, where the file name is read
        // as a C string.
        const char* name = reinterpret_cast<const char*>(&b->data) + field;
        const char* problem = file_name_problem_text(file_name_problem(name));
        if (!problem) continue;
        // Every configuration key at that offset is reported, so the error lands on the line that
        // set it.
        for (const ConfigField& f : config_fields()) {
            if (f.offset != field) continue;
            d.error(m.line_of(f.key), in_quotes(f.key) + " " + in_quotes(printable(name)) +
                                          " is refused: " + problem +
                                          "; the installer takes it as a file name in its folder");
        }
    }
    need_text(config_scr_file_name(b), "scr_file_name",
              "the installer has no screensaver file to create");
    need_text(config_player_file_name(b), "player_file_name",
              "the installer always writes the player file");
    std::string scr = config_scr_file_name(b);
    // Needs at least one character before a case-insensitive ".scr": "a.scr" passes, and ".scr"
    // alone is warned about.
    if (!scr.empty() && (scr.size() < 5 || !same_name(scr.substr(scr.size() - 4), ".scr"))) {
        d.warning(m.line_of("scr_file_name"),
                  "'scr_file_name' does not end in .scr: Windows lists only .scr files as "
                  "screensavers, and the installer's caption is the name less its last four "
                  "characters");
    }
    // Matters only when a preview is made, and an empty player name has already been reported
    // above.
    if (config_make_preview(b) && *config_player_file_name(b) &&
        !strchr(config_player_file_name(b), '.')) {
        d.warning(m.line_of("player_file_name"),
                  "'player_file_name' has no '.', so the preview file cannot be named after it "
                  "(the player's name with .prv)");
    }

    InstallPlan plan = plan_of(m);
    // The entries the plan always takes: a missing one fails the install.
    for (int i = 0; i < plan.count; i++) {
        const InstallStep& step = plan.steps[i];
        if (step.kind == STEP_SCREENSAVER_MAIN) {
            if (!*step.entry) {
                d.error(m.line_of("main_entry"),
                        "'main_entry' is not set: the installer copies it first");
            } else if (!provided(m, step.entry)) {
                d.error(m.line_of("main_entry"),
                        "main_entry " + in_quotes(step.entry) +
                            " is not provided by any [[entry]]; the install would fail");
            } else {
                not_inline(step.entry, "main_entry", "its main entry");
            }
        } else if (step.kind == STEP_PLAYER_PART) {
            if (!provided(m, step.entry)) {
                // Player-part steps come from the STUB entry, so the error points at STUB's line
                // rather than at a configuration key.
                d.error(data_entry(m, kStubEntryName)->line,
                        std::string("entry 'STUB' makes the installer write the player file from "
                                    "STUB, PROJECTOR and SWFTERM, but no entry provides '") +
                            step.entry + "'");
            }
        } else if (step.kind == STEP_PLAYER) {
            // STUB is checked together with the player step, which is why the loop over the asked
            // entries below skips its part steps.
            not_inline(kStubEntryName, "STUB", "the player's first part");
            if (!provided(m, step.entry)) {
                d.error(m.line_of("player_file_name"),
                        std::string("no entry provides '") + step.entry +
                            "', which the installer extracts as the player file");
            }
        } else if (step.kind == STEP_README) {
            if (!provided(m, step.entry)) {
                d.error(
                    m.line_of("post_install_action"),
                    std::string("post_install_action opens the README, but no entry provides '") +
                        step.entry + "'");
            }
            need_text(config_readme_file_name(b), "readme_file_name",
                      "post_install_action opens the README");
        }
    }
    if (config_post_install_action(b) == ACTION_DISPLAY_SETTINGS && !*config_action_command(b)) {
        d.warning(m.line_of("action_command"),
                  "'action_command' is empty, so \"display-settings\" will run nothing");
    }

    // The optional entries the plan asked about: named but missing, they are
    // skipped; inline, the installer does not see them.
    for (int i = 0; i < plan.asked_count; i++) {
        const InstallStep& step = plan.asked[i].step;
        if (step.kind == STEP_PLAYER_PART) continue;  // STUB: checked with the player above
        if (step.kind == STEP_PREVIEW) {
            not_inline(step.entry, "PREVIEWSWF", "the preview movie");
            continue;
        }
        // An optional key left empty is unset, not missing, so it is neither warned about nor
        // checked.
        if (!*step.entry) continue;
        Optional o = optional_of(b, step);
        if (!provided(m, step.entry)) {
            d.warning(m.line_of(o.key),
                      in_quotes(o.key) + " " + in_quotes(step.entry) +
                          " is not provided by any [[entry]]; the installer skips it");
            continue;
        }
        not_inline(step.entry, o.key, o.role);
        // The file name is required only for an entry that is provided, because a missing one was
        // skipped with a warning above.
        if (o.file_key && !*o.file_value) {
            need_text(o.file_value, o.file_key,
                      std::string("the installer extracts ") + in_quotes(step.entry) +
                          " to that file name");
        }
    }
}

// Two entries of one file with one storage share a data area.
void find_aliases(Manifest& m) {
    // An entry gets same_as set to the earliest earlier entry that is not itself an alias and has
    // the same storage, key, size and file on disk. That keeps every alias one step from its
    // owner. Inline entries and entries with a negative size never alias.
    for (size_t i = 0; i < m.entries.size(); i++) {
        Entry& e = m.entries[i];
        if (e.storage == Storage::Inline || e.size < 0) continue;
        for (size_t j = 0; j < i; j++) {
            const Entry& o = m.entries[j];
            // The error code keeps a path that cannot be compared from throwing; fs::equivalent
            // then yields false, so such entries stay apart.
            std::error_code ec;
            if (o.same_as < 0 && o.storage == e.storage && o.key == e.key && o.size == e.size &&
                fs::equivalent(o.path, e.path, ec)) {
                e.same_as = int(j);
                break;
            }
        }
    }
}

// The index of the entry whose data area e uses: its owner's index for an alias, else its own.
// Because of the pointer arithmetic, e must point into m.entries.
int data_owner(const Manifest& m, const Entry* e) {
    int index = int(e - m.entries.data());
    return e->same_as >= 0 ? e->same_as : index;
}

// What the installer's transfers write while it follows the plan: every
// entry it expands or copies (a second content entry that shares the first's
// data is an alias, not written again), plus the runtime library's size,
// which it counts by hand when it finds the installed library current.
int64_t computed_progress_total(const Manifest& m) {
    // A name with no stored or compressed entry adds nothing.
    auto written = [&](const char* name) -> int64_t {
        const Entry* e = data_entry(m, name);
        return e ? e->size : 0;
    };
    InstallPlan plan = plan_of(m);
    int64_t total = 0;
    const Entry* first_content = nullptr;
    for (int i = 0; i < plan.count; i++) {
        const InstallStep& step = plan.steps[i];
        switch (step.kind) {
            case STEP_SCREENSAVER_CONTENT:
                // The first content step fixes the entry that alias steps are compared against.
                if (!first_content) first_content = data_entry(m, step.entry);
                total += written(step.entry);
                break;
            case STEP_SCREENSAVER_ALIAS:
                // An alias step adds bytes only when its data lives in a different area from the
                // first content entry's. When both resolve to one owner, the data is written once.
                if (data_owner(m, first_content) != data_owner(m, data_entry(m, step.entry)))
                    total += written(step.entry);
                break;
            case STEP_RUNTIME:
                // Unlike the other steps, this one reads the size through data_entry directly,
                // with no fallback to zero.
                total += data_entry(m, step.entry)->size;
                break;
            case STEP_PREVIEW_FROM_PLAYER:
                break;  // a copy out of the written player file, not through the codec
            default:
                total += written(step.entry);
                break;
        }
    }
    return total;
}

// Estimates the space an install takes: the size of each entry the plan installs (negative sizes
// count as zero), the preview movie cut from the player, and one directory record for each entry
// placed in the screensaver file.
int64_t installed_bytes(const Manifest& m) {
    auto size = [&](const char* name) -> int64_t {
        const Entry* e = data_entry(m, name);
        return e && e->size > 0 ? e->size : 0;
    };
    InstallPlan plan = plan_of(m);
    int64_t total = 0;
    int records = 0;  // of the screensaver file's directory
    const Entry* first_content = nullptr;
    for (int i = 0; i < plan.count; i++) {
        const InstallStep& step = plan.steps[i];
        switch (step.kind) {
            case STEP_SCREENSAVER_MAIN:
                // Main, content and alias steps each add a record to the screensaver file's
                // directory, even when an alias adds no data.
                records++;
                total += size(step.entry);
                break;
            case STEP_SCREENSAVER_CONTENT:
                if (!first_content) first_content = data_entry(m, step.entry);
                records++;
                total += size(step.entry);
                break;
            case STEP_SCREENSAVER_ALIAS:
                records++;
                if (data_owner(m, first_content) != data_owner(m, data_entry(m, step.entry)))
                    total += size(step.entry);
                break;
            case STEP_PREVIEW_FROM_PLAYER:
                // The preview's size is the movie length read from the trailer of the PROJECTOR
                // entry's file. Without that entry, nothing is added.
                if (const Entry* player = data_entry(m, kProjectorEntryName))
                    total += read_movie_trailer(player->path, player->size).movie;
                break;
            case STEP_README:
                break;  // into the temporary directory
            default:
                total += size(step.entry);
                break;
        }
    }
    // Example: a main entry and two content entries give 3 records, so 3 × ARCHIVE_RECORD_SIZE
    // bytes are added to the summed sizes.
    return total + int64_t(records) * ARCHIVE_RECORD_SIZE;
}

}  // namespace build
