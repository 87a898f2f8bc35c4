#include "cipher/cipher.h"

#include <cstring>

namespace {
struct CipherState {
    uint8_t key_buffer[14];  // bytes 10..13 are filled by the key setting, never read
    uint16_t carry_word;
    uint16_t chain_word;
};
CipherState g_cipher;

uint8_t keystream_byte() {
    CipherState& s = g_cipher;
    uint16_t k = 0, x = 0;
    for (unsigned i = 0; i < 5; i++) {
        x ^= uint16_t(s.key_buffer[2 * i] << 8 | s.key_buffer[2 * i + 1]);
        uint16_t c = uint16_t((s.chain_word + i) * 20021u + x * 346u);
        s.chain_word = uint16_t(s.carry_word + c);
        s.carry_word = uint16_t(x * 346u);
        x = uint16_t(x * 20021u + 1u);
        k ^= s.chain_word ^ x;
    }
    return uint8_t((k & 0xFF) ^ (k >> 8));
}

void fold_into_key(uint8_t plain) {
    for (unsigned i = 0; i < 10; i++) g_cipher.key_buffer[i] ^= plain;
}
}  // namespace

void cipher_set_key(const char* key) {
    if (!key) key = CIPHER_DEFAULT_KEY;
    size_t length = strlen(key);
    if (length > 13) {
        memcpy(g_cipher.key_buffer, key, 14);
    } else {
        memset(g_cipher.key_buffer, 0, 14);
        memcpy(g_cipher.key_buffer, key, length + 1);
    }
    g_cipher.carry_word = 0;
    g_cipher.chain_word = 0;
}

void cipher_run(uint8_t* buffer, uint32_t length, int direction) {
    for (uint32_t i = 0; i < length; i++) {
        uint8_t stream = keystream_byte();
        uint8_t in = buffer[i];
        uint8_t plain = direction ? in : uint8_t(in ^ stream);
        fold_into_key(plain);
        buffer[i] = uint8_t(in ^ stream);
    }
}
