// Texts for scrpack: the installer's 8-bit Windows-1252 fields and the
// manifests' UTF-8, UTF-16, quoting for TOML and JSON, names and their
// problems, suggestions for a word mistyped (suggest.cpp), and the records of
// the entry of texts as written.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/installer_description.h"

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

// The records of an entry of texts as written (UTF-16LE bytes), in order,
// their texts as UTF-8.
typedef std::vector<std::pair<uint16_t, std::string>> TextRecords;
TextRecords text_records(const std::vector<uint8_t>& entry);
// The text of a record of id, or nullptr.
const std::string* text_record(const TextRecords& records, uint16_t id);
// The data of the uninstall value named name, or nullptr.
const std::string* value_record(const TextRecords& records, const char* name);
