// The installer's embedded configuration: one fixed-layout record stored in
// the stub's initialised data as a scrambled PatchBlock (tag "3U3G", length
// 872, the data encrypted under the default key as one stream). The stub
// descrambles it in place once at start and then reads its fields directly.
#pragma once

#include <cstdint>

#include "config/config_fields.h"
#include "format/format.h"

// The 872 data bytes, field by field (config/config_fields.h). sealed holds
// CONFIG_SEALED_TAG when the packager sealed the archive; else anything.
struct ConfigData {
    CONFIG_FIELDS(CONFIG_MEMBER)
};
static_assert(sizeof(ConfigData) == CONFIG_DATA_SIZE, "configuration data is 872 bytes");

// The stored block: the PatchBlock header, then the data.
struct ConfigBlock {
    uint8_t tag[4];
    uint8_t length[4];
    ConfigData data;
};
static_assert(sizeof(ConfigBlock) == CONFIG_BLOCK_SIZE, "configuration block is 880 bytes");

// The stub's own block: until packaging it holds the marker and 872 bytes of
// room, aligned to 16 bytes; the packager's marker patch turns it into the
// scrambled block.
ConfigBlock* config_installer_block();

// Accepts a PatchBlock at block when its tag is "3U3G", its length is 1 to
// 2047 and header plus data fit in room bytes; then decrypts the data in place
// under the default key and returns 1. Otherwise returns 0, block untouched.
int descramble_config(void* block, uint32_t room);
int descramble_config(ConfigBlock* block);  // room: one ConfigBlock

// ---- Packaging side --------------------------------------------------------
// Zeroes the block and writes the header of an 872-byte plain block.
void config_init(ConfigBlock* block);
// The reverse of descramble_config: encrypts the data of a block with a valid
// header in place. 0 (untouched) when the header is not acceptable.
int scramble_config(void* block, uint32_t room);
int scramble_config(ConfigBlock* block);
// The data bytes, as armed for the marker patcher with the scramble option.
uint8_t* config_data_bytes(ConfigBlock* block);

// Copies text into a text field of size bytes; 0 (field emptied) when it
// does not fit with its terminator.
int config_put_text(char* field, uint32_t size, const char* text);
template <uint32_t N>
int config_put_text(char (&field)[N], const char* text) {
    return config_put_text(field, N, text);
}
void config_put_byte(uint8_t slot[4], uint8_t value);  // the first byte; the rest 0
void config_put_int32(uint8_t slot[4], int32_t value);

// ---- Field access (in place, on a descrambled block) ------------------------
// 1 when every text field holds its terminating NUL inside its room. A block
// where one does not is damaged: the installer uses none of it.
int config_texts_terminated(const ConfigBlock* block);
// Every field of config_fields.h but the reserved ones and the tag, as
// config_<name>; a text field that lacks its terminator reads as the empty
// string.
CONFIG_FIELDS(CONFIG_DECLARE)
void config_set_post_install_action(ConfigBlock* block, uint8_t action);
// 1 when the packager marked the archive sealed: it then carries a seal that
// must be present and sound. A whole tag, not a flag bit: the slot was
// reserved, and a file written before may hold anything there.
int config_sealed(const ConfigBlock* block);
void config_mark_sealed(ConfigBlock* block);
