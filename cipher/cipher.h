// The byte-stream cipher that scrambles archive directories, the embedded
// configuration and patched settings blocks. A reduced PC1: five 16-bit key
// words from a 10-byte key, re-derived for every byte, with each plaintext
// byte folded back into the key. No integrity check: callers recognise a
// good decryption by a magic number or a tag in the plaintext.
//
// The caller keeps each stream's state: cipher_set_key starts a stream; every
// cipher_run continues it, so a stream may be run in pieces, and streams run
// side by side never meet.
#pragma once

#include <cstdint>

// One stream's state: the key as the plaintext has changed it so far, and the
// two running words.
struct CipherStream {
    uint8_t key_buffer[14];  // bytes 10..13 are filled by the key setting, never read
    uint16_t carry_word;
    uint16_t chain_word;
};

// Key of the configuration block and of patched settings blocks.
#define CIPHER_DEFAULT_KEY "MarbleWisp"
// Key of every archive directory.
#define CIPHER_DIRECTORY_KEY "TWIG"

enum CipherDirection { CIPHER_DECRYPT = 0, CIPHER_ENCRYPT = 1 };

// Starts stream with key (nullptr: the default key). Only the first 10 bytes
// of the key count; shorter keys are padded with zero bytes.
void cipher_set_key(CipherStream* stream, const char* key);

// Transforms length bytes of buffer in place, lowest address first, going on
// with stream. direction 0 decrypts, any other value encrypts. length 0
// changes nothing.
void cipher_run(CipherStream* stream, uint8_t* buffer, uint32_t length, int direction);

// A whole stream with key over buffer.
void cipher_run_once(const char* key, uint8_t* buffer, uint32_t length, int direction);
