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
    // Checking room first keeps the 8-byte header read inside the buffer.
    if (!block || room < PATCH_HEADER_SIZE) return 0;
    if (load_le32(block) != PATCH_TAG) return 0;
    // Read as signed, so a stored length with its top bit set turns negative and fails the lower
    // bound.
    int32_t length = int32_t(load_le32(block + 4));
    if (length < 1 || length > CONFIG_MAX_LENGTH) return 0;
    // room is at least the header size here, so the subtraction cannot wrap; comparing this way
    // also avoids the overflow length + header could cause.
    if (uint32_t(length) > room - PATCH_HEADER_SIZE) return 0;
    return uint32_t(length);
}

int run_cipher(void* block, uint32_t room, int direction) {
    uint8_t* bytes = static_cast<uint8_t*>(block);
    uint32_t length = valid_length(bytes, room);
    if (length == 0) return 0;
    // Only the data bytes are run through the cipher; the tag and length stay readable, so the
    // same header check works in both directions.
    cipher_run_once(nullptr, bytes + PATCH_HEADER_SIZE, length, direction);
    return 1;
}

template <uint32_t N>
bool terminated(const char (&field)[N]) {
    // Searches all N bytes, so a NUL anywhere in the field counts as its terminator.
    return memchr(field, 0, N) != nullptr;
}

template <uint32_t N>
const char* text(const char (&field)[N]) {
    return terminated(field) ? field : "";
}
}  // namespace

int descramble_config(void* block, uint32_t room) {
    return run_cipher(block, room, CIPHER_DECRYPT);
}
// room is 880 bytes: the 8-byte header plus the 872 data bytes.
int descramble_config(ConfigBlock* block) { return descramble_config(block, sizeof(ConfigBlock)); }

void config_init(ConfigBlock* block) {
    memset(block, 0, sizeof(ConfigBlock));
    // Writing this header is what lets scramble_config later accept the block.
    config_put_int32(block->tag, int32_t(PATCH_TAG));
    config_put_int32(block->length, CONFIG_DATA_SIZE);
}

int scramble_config(void* block, uint32_t room) { return run_cipher(block, room, CIPHER_ENCRYPT); }
int scramble_config(ConfigBlock* block) { return scramble_config(block, sizeof(ConfigBlock)); }

uint8_t* config_data_bytes(ConfigBlock* block) { return reinterpret_cast<uint8_t*>(&block->data); }

int config_put_text(char* field, uint32_t size, const char* text) {
    // A zero size returns 0 and leaves the field untouched.
    if (size == 0) return 0;
    size_t length = text ? strlen(text) : 0;
    // Zeroing comes before the fit check, so a rejected text leaves an empty field; a null text
    // also writes an empty field but returns 1. With size 8, a 7-character text fits and an
    // 8-character one does not.
    memset(field, 0, size);
    if (length >= size) return 0;
    memcpy(field, text, length);
    return 1;
}

void config_put_byte(uint8_t slot[4], uint8_t value) {
    slot[0] = value;
    // The other three bytes are cleared, unlike config_set_post_install_action, which writes only
    // the first.
    slot[1] = slot[2] = slot[3] = 0;
}

void config_put_int32(uint8_t slot[4], int32_t value) { store_le32(slot, uint32_t(value)); }

namespace {
// Every text field, as its offset and size in the data in units of 4 bytes (a
// table, where 15 expanded checks took 336 bytes of the stub).
#define TEXT_FIELD_TEXT(name) \
    {uint8_t(offsetof(ConfigData, name) / 4), uint8_t(sizeof(ConfigData::name) / 4)},
#define TEXT_FIELD_BYTE(name)
#define TEXT_FIELD_FLAG(name)
#define TEXT_FIELD_ACTION(name)
#define TEXT_FIELD_INT32(name)
#define TEXT_FIELD_RESERVED(name)
#define TEXT_FIELD_TAG(name)
// Only TEXT fields produce rows, and every TEXT offset and size is a multiple of 4. For example,
// progress_text at offset 536 with size 128 becomes {134, 32}.
#define TEXT_FIELD(kind, name, size, text_id, help) TEXT_FIELD_##kind(name)
const uint8_t kTextFields[][2] = {CONFIG_FIELDS(TEXT_FIELD)};
}  // namespace

int config_texts_terminated(const ConfigBlock* b) {
    const char* data = reinterpret_cast<const char*>(&b->data);
    for (const uint8_t* field : kTextFields) {
        if (!memchr(data + field[0] * 4, 0, field[1] * 4u)) return 0;
    }
    return 1;
}

#define CONFIG_DEFINE_TEXT(name) \
    CONFIG_GETTER_TEXT(name) { return text(block->data.name); }
#define CONFIG_DEFINE_BYTE(name) \
    CONFIG_GETTER_BYTE(name) { return block->data.name[0]; }
#define CONFIG_DEFINE_FLAG(name) \
    CONFIG_GETTER_FLAG(name) { return block->data.name[0] != 0; }
#define CONFIG_DEFINE_ACTION(name) \
    CONFIG_GETTER_ACTION(name) { return block->data.name[0]; }
#define CONFIG_DEFINE_INT32(name) \
    CONFIG_GETTER_INT32(name) { return int32_t(load_le32(block->data.name)); }
#define CONFIG_DEFINE_RESERVED(name)
#define CONFIG_DEFINE_TAG(name)
#define CONFIG_DEFINE(kind, name, size, text_id, help) CONFIG_DEFINE_##kind(name)
// Expands into one getter per field, except for the RESERVED and TAG fields.
CONFIG_FIELDS(CONFIG_DEFINE)

void config_set_post_install_action(ConfigBlock* b, uint8_t action) {
    b->data.post_install_action[0] = action;
}
// The whole 4-byte slot must match, so leftover bytes in the old reserved slot do not read as
// sealed.
int config_sealed(const ConfigBlock* b) { return load_le32(b->data.sealed) == CONFIG_SEALED_TAG; }
void config_mark_sealed(ConfigBlock* b) { store_le32(b->data.sealed, CONFIG_SEALED_TAG); }
