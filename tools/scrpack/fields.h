// The configuration block's fields as the manifest's [installer] table names
// them (fields.cpp), the keys of its [[entry]] and [program] tables, and the
// table config prints (config_command.cpp): the one list that build, config,
// init and help read.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "config/config_block.h"
#include "tools/scrpack/text.h"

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
