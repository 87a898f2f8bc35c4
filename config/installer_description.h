// The one description of an installer, owned by the stub and included by the
// packager: the entry names the installer reserves, its post-install actions,
// the rules its file names keep, and the plan it follows for a configuration
// and the entries that exist. The numbers of its format (records, buffers,
// patches) are format/format.h's. The install sequence carries the plan out;
// scrpack build checks the same plan and sums progress_total from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/config_block.h"
#include "format/format.h"
#include "format/little_endian.h"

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

// The texts as the author wrote them, in any language (see below).
inline constexpr char kTextEntryName[] = "INSTALLER.TEXT";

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

// ---- The player's movie trailer ------------------------------------------------
// The installer cuts the preview out of a player of size bytes (below 4 GiB)
// when the movie's length N in its trailer (format/format.h) is above 0 and
// below the bytes in front of the movie. The movie's length for a player of
// size bytes that ends in trailer, or 0 when the trailer names no movie the
// installer would cut out.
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

// ---- The texts as written ---------------------------------------------------
// The configuration block's texts are 8-bit; the texts as the author wrote
// them travel in the stored entry kTextEntryName, under the seal: records one
// after another, each a 16-bit id and a NUL-terminated UTF-16 text, all
// little-endian. Without a text's record the installer shows its 8-bit field
// in the system's ANSI code page, as an installer without the entry does.
//
// The entry also carries values of the uninstall key, each as a name record
// followed by one data record, written in order after the installer's own
// DisplayName, QuietUninstallString and InstallDate (so a DisplayName here
// replaces the one made from the file name) and before UninstallString.
enum InstallerTextId : uint16_t {
    TEXT_QUESTION = 1,
    TEXT_FINAL_MESSAGE = 2,
    TEXT_FAILURE_MESSAGE = 3,
    TEXT_PROGRESS = 4,
    TEXT_VALUE_NAME = 5,    // the name of an uninstall value; its data follow:
    TEXT_VALUE_TEXT = 6,    // REG_SZ, as written
    TEXT_VALUE_NUMBER = 7,  // REG_DWORD, in decimal digits
    TEXT_VALUE_PATH = 8,    // REG_SZ, the installed screensaver file's path (the text is empty)
};
// The installer reads at most this many bytes of the entry; a larger one is
// ignored whole.
enum { TEXT_ENTRY_MAX = 8192 };

// Walks the records of count units (in the host's order): from *at (0 at the
// start), returns the next record's text, with its id in *id, and moves *at
// past it; nullptr at the end. Units that do not end in a NUL hold no record
// at all, so every text returned ends inside them.
const uint16_t* next_text_record(const uint16_t* units, uint32_t count, uint32_t* at, uint16_t* id);
// The first record of id, or nullptr.
const uint16_t* find_text_record(const uint16_t* units, uint32_t count, uint16_t id);
// A number record's value: its leading decimal digits, at most 9; 0 for none.
uint32_t text_record_number(const uint16_t* text);
