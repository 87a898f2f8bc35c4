/*
 * Encrypts or decrypts in place with a keystream drawn byte by byte from ten key bytes and two
 * running words; each plaintext byte is then XORed into all ten key bytes, so every later byte
 * depends on all earlier ones.
 */
#include "cipher/cipher.h"

#include <cstring>

namespace {

uint8_t keystream_byte(CipherStream& s) {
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

void fold_into_key(CipherStream& s, uint8_t plain) {
    for (unsigned i = 0; i < 10; i++) s.key_buffer[i] ^= plain;
}
}  // namespace

void cipher_set_key(CipherStream* stream, const char* key) {
    CipherStream& s = *stream;
    if (!key) key = CIPHER_DEFAULT_KEY;
    size_t length = strlen(key);
    // Keys of 14 bytes or more give their first 14 bytes; shorter ones are zero-padded, terminator
    // included.
    if (length > 13) {
        memcpy(s.key_buffer, key, 14);
    } else {
        memset(s.key_buffer, 0, 14);
        memcpy(s.key_buffer, key, length + 1);
    }
    s.carry_word = 0;
    s.chain_word = 0;
}

void cipher_run(CipherStream* stream, uint8_t* buffer, uint32_t length, int direction) {
    CipherStream& s = *stream;
    for (uint32_t i = 0; i < length; i++) {
        uint8_t key_byte = keystream_byte(s);
        uint8_t in = buffer[i];
        // Both directions fold the plaintext (the input when encrypting, the output when
        // decrypting), so the two streams stay in step.
        uint8_t plain = direction ? in : uint8_t(in ^ key_byte);
        fold_into_key(s, plain);
        buffer[i] = uint8_t(in ^ key_byte);
    }
}

void cipher_run_once(const char* key, uint8_t* buffer, uint32_t length, int direction) {
    CipherStream s;
    cipher_set_key(&s, key);
    cipher_run(&s, buffer, length, direction);
}
