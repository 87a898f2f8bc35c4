// What list, verify, extract and config share to read an archive: records
// and streams checked before their numbers are used, entries read through as
// the installer reads them, the seal. Only those commands include this; the
// rest of scrpack uses the inspection calls in scrpack.h.
#pragma once

#include <string>

#include "archive/archive.h"
#include "tools/scrpack/scrpack.h"

// The record's name, as the reader takes it.
std::string name_of(const ArchiveEntry* e);
bool is_inline(const ArchiveEntry* e);
// An inline record's length as the reader takes it (0 when out of range).
int inline_length(const ArchiveEntry* e);
// "stored", "compressed", "inline", or the unknown kind byte as 0xNN.
std::string kind_name(const ArchiveEntry* e);
// An earlier record of the open input archive with the same data area, or -1.
int shares_data_with(int index);

// Why a record cannot describe sound data; empty when it can.
std::string record_problem(const ArchiveEntry* e);
// Why a compressed entry's stream is not sound, walked block by block
// without expanding; empty when it is.
std::string stream_problem(const ArchiveEntry* e);
// Runs an entry's data through the installer's own reading path into
// destination; *delivered receives the bytes written.
bool read_through(const ArchiveEntry* e, FileHandle destination, uint32_t* delivered);
// Why an entry's content cannot be read; empty when it reads through. A
// compressed stream already expanded before it was written (expanded) is
// only walked block by block.
std::string content_problem(const ArchiveEntry* e, FileHandle destination, bool expanded = false);

// The seal's record.
bool is_seal(const ArchiveEntry* e);
// The record of the installer's texts as written.
bool is_text_entry(const ArchiveEntry* e);
// Checks the open input archive's seal into *seal, as the installer does; why
// it fails, or empty when it is sound or there is none.
std::string seal_failure(ArchiveSeal* seal);
// verify's word for a seal state: ok, none, mismatch, missing, unreadable.
const char* seal_word(int state);
