// The one description of an installer, owned by the stub and included by the
// packager: the entry names the installer reserves, its post-install actions,
// the sizes of its buffers, the fields of a directory record, and the plan it
// follows for a configuration and the entries that exist. The install
// sequence carries the plan out; scrpack build checks the same plan and sums
// progress_total from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/config_block.h"

// ---- Reserved entry names ---------------------------------------------------
// The packager's name for the installer program, the archive's first entry.
inline constexpr char kInstallerEntryName[] = "INSTALLER";
// The player file, in three parts (STUB, PROJECTOR, SWFTERM) when STUB exists,
// else PROJECTOR alone.
inline constexpr char kStubEntryName[] = "STUB";
inline constexpr char kProjectorEntryName[] = "PROJECTOR";
inline constexpr char kTerminatorEntryName[] = "SWFTERM";
// The preview movie; without it the preview comes from the player.
inline constexpr char kPreviewEntryName[] = "PREVIEWSWF";
// Extracted to the temporary directory when the action opens the README.
inline constexpr char kReadmeEntryName[] = "README";

// ---- Post-install actions -----------------------------------------------------
enum PostInstallAction : uint8_t {
    ACTION_NONE = 0,
    ACTION_DISPLAY_SETTINGS = 1,
    ACTION_START_SCREENSAVER = 2,
    ACTION_OPEN_README = 3,
    ACTION_COUNT = 4,  // a byte from here on matches no action
};

// ---- File names ------------------------------------------------------------------
// A name the installer joins to a folder must name one plain file in it: no
// path, drive or stream, no device, nothing Windows would trim. (Characters
// Windows refuses in a name, such as ? or *, only make the file fail.)
enum FileNameProblem : uint8_t {
    NAME_SOUND = 0,              // also the empty name: nothing is made
    NAME_SEPARATOR,              // "\\" or "/"
    NAME_DRIVE_OR_STREAM,        // ":"
    NAME_CONTROL,                // a byte below 0x20, or DEL
    NAME_DOTS,                   // ".." anywhere in it
    NAME_TRAILING_DOT_OR_SPACE,  // Windows would drop it and name another file
    NAME_DEVICE,                 // CON, PRN, AUX, NUL, COM1, LPT1... whatever extension follows
};
FileNameProblem file_name_problem(const char* name);

// The configuration's file names, as offsets in ConfigData: the screensaver,
// the player, the extra file and the runtime library in the Windows directory,
// the README in the installer's temporary folder.
inline constexpr uint16_t kConfigFileNameFields[] = {
    offsetof(ConfigData, scr_file_name),    offsetof(ConfigData, player_file_name),
    offsetof(ConfigData, extra_file_name),  offsetof(ConfigData, runtime_file_name),
    offsetof(ConfigData, readme_file_name),
};
// 1 when every file name of a block whose texts are terminated passes
// file_name_problem. A block where one does not is damaged: a configuration
// can be edited after it was built.
int config_file_names_sound(const ConfigBlock* block);

// ---- The installer's buffers ----------------------------------------------------
// A compressed entry is expanded in buffers of the codec's block size, a
// stored one copied in the transfer's chunks; the marker patcher sees a marker
// only when it and at least one byte after it lie in one buffer, and then
// writes the tag, the length and the settings payload. transfer.cpp holds the
// codec and the transfer to these sizes.
enum {
    INSTALL_EXPAND_BUFFER = 10240,
    INSTALL_COPY_CHUNK = 16384,
    SETTINGS_PAYLOAD_SIZE = 20,
    SETTINGS_PATCH_SIZE = 8 + SETTINGS_PAYLOAD_SIZE,  // the PatchBlock header, then the payload
};

// ---- A directory record -------------------------------------------------------
// 40 bytes; integers little-endian.
enum RecordField {
    RECORD_COUNT = 0,  // the record count in the last record, the length in an inline one
    RECORD_KIND = 1,
    RECORD_KEY = 2,
    RECORD_NAME = 3,       // 16 bytes, NUL-padded
    RECORD_OFFSET = 19,    // the data's offset in the file
    RECORD_STORED = 23,    // its size in the file
    RECORD_INLINE = 23,    // an inline entry's bytes, in place of the sizes (at most 16)
    RECORD_UNPACKED = 27,  // its size once expanded
    RECORD_MARKER = 31,    // the marker's offset in the expanded data, or -1
    RECORD_LENGTH = 35,    // the record's own length byte (40)
    RECORD_MAGIC = 36,
    RECORD_END = 40,
};

// ---- Little-endian integers ---------------------------------------------------
inline uint32_t load_le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void store_le32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(value >> (8 * i));
}

// ---- The player's movie trailer ------------------------------------------------
// A player file ends in 8 bytes: magic 0xFA123456, then the movie's length N,
// both little-endian; the movie lies just in front of them. The installer
// cuts the preview out of a player of size bytes (below 4 GiB) when N is
// above 0 and below the bytes in front of the movie.
enum : uint32_t { PLAYER_TRAILER_MAGIC = 0xFA123456u, PLAYER_TRAILER_SIZE = 8 };
// The movie's length for a player of size bytes that ends in trailer, or 0
// when the trailer names no movie the installer would cut out.
inline int64_t player_movie_length(const uint8_t* trailer, int64_t size) {
    int64_t movie = int32_t(load_le32(trailer + 4));
    bool valid = size >= PLAYER_TRAILER_SIZE && size <= int64_t(0xFFFFFFFFu) &&
                 load_le32(trailer) == PLAYER_TRAILER_MAGIC && movie > 0 &&
                 movie < size - PLAYER_TRAILER_SIZE - movie;
    return valid ? movie : 0;
}

// ---- The install plan ---------------------------------------------------------
// What the installer does, in order, for a configuration and the entries that
// exist (an entry exists when it is stored or compressed: inline ones do not
// count). Runtime conditions (an earlier failure, the runtime library's
// version, a preview or README name that does not fit) stay with the sequence.
enum InstallStepKind : uint8_t {
    STEP_SCREENSAVER_MAIN,     // copied first into the screensaver file, patched
    STEP_SCREENSAVER_CONTENT,  // copied into it after the main entry
    STEP_SCREENSAVER_ALIAS,    // the second content entry: an alias when it shares the first's data
    STEP_EXTRA,                // extracted to extra_file_name
    STEP_PLAYER_PART,          // appended to the player file
    STEP_PLAYER,               // extracted as the player file
    STEP_RUNTIME,              // extracted to runtime_file_name when the installed one is old
    STEP_PREVIEW,              // extracted as the preview file
    STEP_PREVIEW_FROM_PLAYER,  // the preview cut out of the written player file (no entry)
    STEP_README,               // extracted to the temporary directory, then opened
};

struct InstallStep {
    InstallStepKind kind;
    const char* entry;  // points into the configuration or at a reserved name
};

enum { INSTALL_PLAN_MAX_STEPS = 12 };

// An optional entry the plan asked about, as the step it would take.
struct PlanQuestion {
    InstallStep step;
    bool exists;
};

struct InstallPlan {
    InstallStep steps[INSTALL_PLAN_MAX_STEPS];
    int count;
    // The optional entries asked about, in order (the content entries, the
    // extra entry, STUB, the runtime library, the preview movie): the
    // packager warns of those that are named but missing or inline.
    PlanQuestion asked[INSTALL_PLAN_MAX_STEPS];
    int asked_count;
};

// Answers whether an entry exists (is stored or compressed); context is the caller's.
typedef int (*EntryExists)(const char* name, void* context);

// Fills plan for the configuration; pure and allocation-free. Steps whose
// entry is not asked about (the main entry, PROJECTOR, the player parts after
// STUB, README) are always planned: a missing one fails the install.
void make_install_plan(const ConfigBlock* config, EntryExists exists, void* context,
                       InstallPlan* plan);
