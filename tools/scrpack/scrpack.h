// scrpack, the packager: builds an installer from a manifest, and lists,
// extracts, verifies and shows the configuration of archives this system
// writes. The packager may allocate and throw; the core it calls does neither.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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

// ---- Text ------------------------------------------------------------------
// The installer's texts are 8-bit Windows-1252; manifests are UTF-8.
// Converts text to Windows-1252; on failure returns false and puts the first
// code point that has no byte (or 0xFFFFFFFF for malformed UTF-8) in *bad.
bool utf8_to_cp1252(const std::string& text, std::string* out, uint32_t* bad);
std::string cp1252_to_utf8(const std::string& text);
// The text's Windows-1252 form for an 8-bit field: "?" for each character
// that has no byte there (text is valid UTF-8).
std::string utf8_to_cp1252_lossy(const std::string& text);
// UTF-8 to UTF-16 and back; utf8_to_utf16 returns false for malformed text.
bool utf8_to_utf16(const std::string& text, std::u16string* out);
std::string utf16_to_utf8(const std::u16string& text);
// A TOML basic string, quotes included.
std::string toml_quote(const std::string& utf8);
// A JSON string, quotes included (text is UTF-8).
std::string json_quote(const std::string& utf8);
// A name for a terminal: printable ASCII as is, other bytes as \xNN.
std::string printable(const std::string& bytes);
// The words for a file name's problem (installer_description.h); nullptr
// for a sound name.
const char* file_name_problem_text(FileNameProblem problem);
// Why an entry name may not become a file name, or nullptr when it may: the
// installer's file-name rule, and plain ASCII only.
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
// The installer program, the open input archive's first entry, as stored
// (its configuration patched in); false when it cannot be read.
bool read_installer_program(std::vector<uint8_t>* program);
// The records of the open archive's texts as written (kTextEntryName), in
// order, their texts as UTF-8; false (none) when it has no such entry that
// reads.
typedef std::vector<std::pair<uint16_t, std::string>> TextRecords;
bool read_installer_texts(TextRecords* records);
// The records of an entry of texts as written (UTF-16LE bytes), in order.
TextRecords text_records(const std::vector<uint8_t>& entry);
// The text of a record of id, or nullptr.
const std::string* text_record(const TextRecords& records, uint16_t id);
// The data of the uninstall value named name, or nullptr.
const std::string* value_record(const TextRecords& records, const char* name);
// config's [program] table for the installer program: what build needs to
// give it the same icon, version information and bitness; nothing when it
// has none of its own. A non-empty icon_file gets the icon, created anew
// beside the manifest, which the table names; false when it cannot be.
bool write_program_table(std::ostream& out, const std::vector<uint8_t>& program,
                         const TextRecords& texts, const std::string& icon_file, Console& console);
// The same as a JSON object: "arch" ("x86" or "x64") always; "icon" when it
// has one of its own (icon_file's name, or null without one); the texts it has.
bool write_program_json(std::ostream& out, const std::vector<uint8_t>& program,
                        const TextRecords& texts, const std::string& icon_file, Console& console);

// What an archive's end says of a signature: "not signed", or "signed: a
// certificate table of N bytes at offset O".
std::string signature_summary(const ArchiveEnd& end);
// Why a certificate-table entry cannot be a signature's, or empty when there
// is none or it is sound.
std::string signature_problem(const ArchiveEnd& end);

// Reads every entry of the open input archive through; the first entry's
// problem, or empty when all are sound. Compressed entries whose index is
// true in expanded were expanded whole before they were written: their
// blocks are walked and their checksums checked, without expanding again.
std::string first_entry_problem(const std::vector<bool>& expanded = {});
// "/dev/null", or "NUL" on Windows.
extern const char* const kNullDevice;

// ---- Configuration fields ---------------------------------------------------
enum FieldKind { FIELD_TEXT, FIELD_FLAG, FIELD_BYTE, FIELD_ACTION, FIELD_INT32 };
struct ConfigField {
    const char* key;
    FieldKind kind;
    uint32_t offset;  // in ConfigData
    uint32_t size;    // room in bytes (text: including the terminator)
    const char* help;
    // A text that takes any Unicode, as written in the entry of texts (its
    // record id); 0: Windows-1252 only, the field holds it whole.
    uint16_t text_id = 0;
};
// The longest text as written, in UTF-16 units.
const size_t kTextMaxUnits = 1000;
// In layout order.
const std::vector<ConfigField>& config_fields();
const char* action_name(uint8_t action);  // nullptr for a byte that matches no action
// The keys of an [[entry]] table and of the [program] table, with their help.
struct ManifestKey {
    const char* key;
    const char* help;
};
const std::vector<ManifestKey>& entry_keys();
const std::vector<ManifestKey>& program_keys();
// The [installer] table's lines, each with its help as a comment;
// progress_total's line starts with comment_out. A text with a record in
// texts is printed as written there.
void write_installer_table(std::ostream& out, const ConfigBlock& block, const char* comment_out,
                           const TextRecords& texts = {});

// ---- Compressing on every core ------------------------------------------------
// One entry file to compress into a stream file of its own (created new), and
// to expand once more from there as a check. The fields below the line are
// the worker's: read them once wait() has returned (the counts any time).
struct CompressJob {
    std::string source;
    uint32_t size = 0;
    std::string stream;
    // ----
    std::atomic<uint64_t> ticks{0};  // the codec's ticks: one per 1024 bytes passed, and per block
    std::atomic<uint64_t> written{0};  // stream bytes written
    bool stream_made = false;          // the stream file exists: the caller deletes it
    bool ok = false;
    bool done = false;
};

// Worker threads that take jobs first come, first served. Memory: one codec
// state per worker (codec_state_size(): under 60 KB); the streams go to files.
class CompressPool {
  public:
    explicit CompressPool(unsigned workers);
    ~CompressPool();             // drops the jobs not started, finishes the others
    void add(CompressJob* job);  // the job must outlive the pool or its wait()
    // Blocks until the job is done, calling while_waiting every 100 ms; its outcome.
    bool wait(CompressJob& job, const std::function<void()>& while_waiting = nullptr);

  private:
    void work();
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<CompressJob*> queue_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// The cores this machine has (at least 1): the default of build --jobs.
unsigned default_jobs();

// storage = "auto": whether compressing the file pays: when the estimated
// saving over the whole file is 2% or more. The file is cut at cuts into
// parts judged apart (a player's program and its movie); each part is
// sampled by 32 KiB pieces spread through it (one per MiB, 3 to 32, or the
// whole of a small part), and its saving weighted by its size. NotRead when
// the file could not be read.
enum class Trial { Pays, DoesNotPay, NotRead };
Trial compression_trial(const std::string& path, uint64_t size,
                        const std::vector<uint64_t>& cuts = {});

// ---- Progress bar ----------------------------------------------------------
// Draws on err while an entry of size bytes is compressed, when err is a
// terminal, not quiet, and the entry is large enough to be worth it.
void progress_begin(Console& console, const std::string& label, uint64_t size);
// For an entry compressed on a worker (no callbacks of the program's codec):
// the codec's tick and written counts so far.
void progress_update(uint64_t ticks, uint64_t written);
void progress_end();
