// Reading and writing the embedded configuration block.
#include "config/config_block.h"

#include <cstddef>
#include <cstring>

#include "cipher/cipher.h"
#include "config/installer_description.h"

namespace {

// The data length when the header is acceptable and the data fit in room;
// 0 otherwise.
uint32_t valid_length(const uint8_t* block, uint32_t room) {
    if (!block || room < CONFIG_HEADER_SIZE) return 0;
    if (load_le32(block) != CONFIG_TAG) return 0;
    int32_t length = int32_t(load_le32(block + 4));
    if (length < 1 || length > CONFIG_MAX_LENGTH) return 0;
    if (uint32_t(length) > room - CONFIG_HEADER_SIZE) return 0;
    return uint32_t(length);
}

int run_cipher(void* block, uint32_t room, int direction) {
    uint8_t* bytes = static_cast<uint8_t*>(block);
    uint32_t length = valid_length(bytes, room);
    if (length == 0) return 0;
    cipher_set_key(nullptr);
    cipher_run(bytes + CONFIG_HEADER_SIZE, length, direction);
    return 1;
}

template <uint32_t N>
bool terminated(const char (&field)[N]) {
    return memchr(field, 0, N) != nullptr;
}

template <uint32_t N>
const char* text(const char (&field)[N]) {
    return terminated(field) ? field : "";
}
}  // namespace

int descramble_config(void* block, uint32_t room) { return run_cipher(block, room, CIPHER_DECRYPT); }
int descramble_config(ConfigBlock* block) { return descramble_config(block, sizeof(ConfigBlock)); }

void config_init(ConfigBlock* block) {
    memset(block, 0, sizeof(ConfigBlock));
    config_put_int32(block->tag, int32_t(CONFIG_TAG));
    config_put_int32(block->length, CONFIG_DATA_SIZE);
}

int scramble_config(void* block, uint32_t room) { return run_cipher(block, room, CIPHER_ENCRYPT); }
int scramble_config(ConfigBlock* block) { return scramble_config(block, sizeof(ConfigBlock)); }

uint8_t* config_data_bytes(ConfigBlock* block) { return reinterpret_cast<uint8_t*>(&block->data); }

int config_put_text(char* field, uint32_t size, const char* text) {
    if (size == 0) return 0;
    size_t length = text ? strlen(text) : 0;
    memset(field, 0, size);
    if (length >= size) return 0;
    memcpy(field, text, length);
    return 1;
}

void config_put_byte(uint8_t slot[4], uint8_t value) {
    slot[0] = value;
    slot[1] = slot[2] = slot[3] = 0;
}

void config_put_int32(uint8_t slot[4], int32_t value) { store_le32(slot, uint32_t(value)); }

namespace {
// Every text field, as its offset and size in the data in units of 4 bytes (a
// table, where 15 expanded checks took 336 bytes of the stub).
#define TEXT_FIELD(name) \
    { uint8_t(offsetof(ConfigData, name) / 4), uint8_t(sizeof(ConfigData::name) / 4) }
const uint8_t kTextFields[][2] = {
    TEXT_FIELD(scr_file_name),   TEXT_FIELD(player_file_name), TEXT_FIELD(extra_file_name),
    TEXT_FIELD(question_text),   TEXT_FIELD(final_message),    TEXT_FIELD(failure_message),
    TEXT_FIELD(progress_text),   TEXT_FIELD(readme_file_name), TEXT_FIELD(runtime_file_name),
    TEXT_FIELD(action_command),  TEXT_FIELD(runtime_entry),    TEXT_FIELD(extra_entry),
    TEXT_FIELD(content_entry_1), TEXT_FIELD(content_entry_2),  TEXT_FIELD(main_entry),
};
#undef TEXT_FIELD
}  // namespace

int config_texts_terminated(const ConfigBlock* b) {
    const char* data = reinterpret_cast<const char*>(&b->data);
    for (const uint8_t* field : kTextFields) {
        if (!memchr(data + field[0] * 4, 0, field[1] * 4u)) return 0;
    }
    return 1;
}

const char* config_scr_file_name(const ConfigBlock* b) { return text(b->data.scr_file_name); }
const char* config_player_file_name(const ConfigBlock* b) { return text(b->data.player_file_name); }
const char* config_extra_file_name(const ConfigBlock* b) { return text(b->data.extra_file_name); }
const char* config_question_text(const ConfigBlock* b) { return text(b->data.question_text); }
const char* config_final_message(const ConfigBlock* b) { return text(b->data.final_message); }
const char* config_failure_message(const ConfigBlock* b) { return text(b->data.failure_message); }
const char* config_progress_text(const ConfigBlock* b) { return text(b->data.progress_text); }
uint8_t config_patch_value_a(const ConfigBlock* b) { return b->data.patch_value_a[0]; }
int config_no_patch(const ConfigBlock* b) { return b->data.no_patch[0] != 0; }
int config_show_progress(const ConfigBlock* b) { return b->data.show_progress[0] != 0; }
uint8_t config_post_install_action(const ConfigBlock* b) { return b->data.post_install_action[0]; }
void config_set_post_install_action(ConfigBlock* b, uint8_t action) {
    b->data.post_install_action[0] = action;
}
int config_make_preview(const ConfigBlock* b) { return b->data.make_preview[0] != 0; }
const char* config_readme_file_name(const ConfigBlock* b) { return text(b->data.readme_file_name); }
uint8_t config_patch_value_b(const ConfigBlock* b) { return b->data.patch_value_b[0]; }
const char* config_runtime_file_name(const ConfigBlock* b) { return text(b->data.runtime_file_name); }
const char* config_action_command(const ConfigBlock* b) { return text(b->data.action_command); }
const char* config_runtime_entry(const ConfigBlock* b) { return text(b->data.runtime_entry); }
const char* config_extra_entry(const ConfigBlock* b) { return text(b->data.extra_entry); }
const char* config_content_entry_1(const ConfigBlock* b) { return text(b->data.content_entry_1); }
const char* config_content_entry_2(const ConfigBlock* b) { return text(b->data.content_entry_2); }
const char* config_main_entry(const ConfigBlock* b) { return text(b->data.main_entry); }
int32_t config_progress_total(const ConfigBlock* b) {
    return int32_t(load_le32(b->data.progress_total));
}
int config_sealed(const ConfigBlock* b) { return load_le32(b->data.sealed) == CONFIG_SEALED_TAG; }
void config_mark_sealed(ConfigBlock* b) { store_le32(b->data.sealed, CONFIG_SEALED_TAG); }
