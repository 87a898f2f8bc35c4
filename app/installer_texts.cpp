// The texts the installer shows and registers: as the author wrote them, from
// the entry of texts, else the configuration's 8-bit fields in the system's
// ANSI code page, which is how an installer without that entry shows them.
#include <cstddef>

#include "app/installer.h"
#include "archive/archive.h"
#include "platform/platform.h"

void load_installer_texts(ArchiveReader* input, TextPart* texts) {
    texts->count = 0;
    int32_t size = archive_unpacked_size(input, kTextEntryName);
    if (size <= 0 || size > TEXT_ENTRY_MAX || size % 2) return;
    if (archive_extract_to_memory(input, kTextEntryName, (uint8_t*)texts->units, size))
        texts->count = uint32_t(size) / 2;
}

const WCHAR* installer_text(TextPart* texts, const ConfigBlock* config, uint16_t id) {
    if (const uint16_t* text = find_text_record(texts->units, texts->count, id))
        return (const WCHAR*)text;
    // The fields are terminated (the flow checked the block before anything).
    static const uint16_t kFields[TEXT_PROGRESS] = {
        offsetof(ConfigData, question_text), offsetof(ConfigData, final_message),
        offsetof(ConfigData, failure_message), offsetof(ConfigData, progress_text)};
    const char* field = (const char*)&config->data + kFields[id - 1];
    WCHAR* out = texts->fallback[id - 1];
    if (!widen(field, out, FALLBACK_TEXT_SIZE)) out[0] = 0;
    return out;
}

void register_in_program_list(const TextPart* texts, const ConfigBlock* config) {
    register_uninstall(config_scr_file_name(config), texts->units, texts->count);
}
