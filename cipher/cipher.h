// The byte-stream cipher that scrambles archive directories, the embedded
// configuration and patched settings blocks. A reduced PC1: five 16-bit key
// words from a 10-byte key, re-derived for every byte, with each plaintext
// byte folded back into the key. No integrity check: callers recognise a
// good decryption by a magic number or a tag in the plaintext.
//
// One context per process. cipher_set_key starts a stream; every cipher_run
// continues it, so a stream may be run in pieces.
#pragma once

#include <cstdint>

// Key of the configuration block and of patched settings blocks.
#define CIPHER_DEFAULT_KEY "MarbleWisp"
// Key of every archive directory.
#define CIPHER_DIRECTORY_KEY "TWIG"

enum CipherDirection { CIPHER_DECRYPT = 0, CIPHER_ENCRYPT = 1 };

// Resets the context with key (nullptr: the default key). Only the first 10
// bytes of the key count; shorter keys are padded with zero bytes.
void cipher_set_key(const char* key);

// Transforms length bytes of buffer in place, lowest address first.
// direction 0 decrypts, any other value encrypts. length 0 changes nothing.
void cipher_run(uint8_t* buffer, uint32_t length, int direction);
