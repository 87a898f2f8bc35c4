// Reading an archive as list, verify, extract, config and build's read-back
// do: the input archive opened with its problems said, the installer's
// configuration, program and texts, records and streams checked before their
// numbers are used, entries read through as the installer reads them, the
// seal and the signature.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "config/config_block.h"
#include "tools/scrpack/scrpack.h"
#include "tools/scrpack/text.h"
#include "transfer/transfer.h"

// A command's input archive: its reader, and the workspace that the reader's
// extractions and read_through run on (large: on the heap). Closed when it
// goes.
struct InputArchive {
    InputArchive();
    ~InputArchive();
    InputArchive(const InputArchive&) = delete;
    InputArchive& operator=(const InputArchive&) = delete;
    std::unique_ptr<TransferWorkspace> workspace;
    ArchiveReader reader;
};

// Every function below that takes in reads the archive open in it.

// Opens file as in's archive; on failure prints why and returns false.
bool open_input_archive(ArchiveReader* in, const std::string& file, Console& console);
// The installer's configuration block found through the first record's
// marker position, descrambled into *block. Returns false when there is none.
bool read_installer_config(const ArchiveReader* in, ConfigBlock* block);
// The installer program, the archive's first entry, as stored
// (its configuration patched in); false when it cannot be read.
bool read_installer_program(const ArchiveReader* in, std::vector<uint8_t>* program);
// The records of the archive's texts as written (kTextEntryName), in
// order, their texts as UTF-8; false (none) when it has no such entry that
// reads.
bool read_installer_texts(ArchiveReader* in, TextRecords* records);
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

// Reads every entry of the archive through; the first entry's
// problem, or empty when all are sound. Compressed entries whose index is
// true in expanded were expanded whole before they were written: their
// blocks are walked and their checksums checked, without expanding again.
std::string first_entry_problem(const ArchiveReader* in, const std::vector<bool>& expanded = {});
// "/dev/null", or "NUL" on Windows.
extern const char* const kNullDevice;

// ---- Records and entries ----------------------------------------------------

// The record's name, as the reader takes it.
std::string name_of(const ArchiveEntry* e);
bool is_inline(const ArchiveEntry* e);
// An inline record's length as the reader takes it (0 when out of range).
int inline_length(const ArchiveEntry* e);
// "stored", "compressed", "inline", or the unknown kind byte as 0xNN.
std::string kind_name(const ArchiveEntry* e);
// An earlier record of the archive with the same data area, or -1.
int shares_data_with(const ArchiveReader* in, int index);

// Why a record cannot describe sound data; empty when it can.
std::string record_problem(const ArchiveReader* in, const ArchiveEntry* e);
// Why a compressed entry's stream is not sound, walked block by block
// without expanding; empty when it is. Without checksums only the framing
// is walked: the blocks' checksums are left to the expansion, which checks
// each before it writes it.
std::string stream_problem(const ArchiveReader* in, const ArchiveEntry* e, bool checksums = true);
// Runs an entry's data through the installer's own reading path into
// destination; *delivered receives the bytes written.
bool read_through(const ArchiveReader* in, const ArchiveEntry* e, FileHandle destination,
                  uint32_t* delivered);
// Why an entry's content cannot be read; empty when it reads through. A
// compressed stream already expanded before it was written (expanded) is
// only walked block by block.
std::string content_problem(const ArchiveReader* in, const ArchiveEntry* e, FileHandle destination,
                            bool expanded = false);

// The seal's record.
bool is_seal(const ArchiveEntry* e);
// The record of the installer's texts as written.
bool is_text_entry(const ArchiveEntry* e);
// Checks the archive's seal into *seal, as the installer does; why
// it fails, or empty when it is sound or there is none.
std::string seal_failure(const ArchiveReader* in, ArchiveSeal* seal);
// verify's word for a seal state: ok, none, mismatch, missing, unreadable.
const char* seal_word(int state);
