/*
 * Tests the byte cipher, both as a single cipher_run_once pass and as keyed CipherStream objects
 * that carry their position across cipher_run calls. Pieces run in turn on separate streams match
 * one run each, and decryption and encryption undo each other for every key tried. Only a key's
 * first ten bytes matter, a null key stands for the default, and setting a key restarts the
 * stream.
 */
#include "cipher/cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Runs one pass over a copy of the bytes, taken by value, and returns the result, leaving the
// caller's vector untouched.
std::vector<uint8_t> run(const char* key, std::vector<uint8_t> bytes, int direction) {
    cipher_run_once(key, bytes.data(), uint32_t(bytes.size()), direction);
    return bytes;
}

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    // Bytes i*37+11 kept to 8 bits: 11, 48, 85 and so on.
    for (size_t i = 0; i < n; i++) v[i] = uint8_t(i * 37 + 11);
    return v;
}

TEST(Cipher, WorkedExampleWithEmptyKey) {
    std::vector<uint8_t> abc = {'a', 'b', 'c'};
    EXPECT_EQ(run("", abc, CIPHER_ENCRYPT), (std::vector<uint8_t>{0x76, 0x84, 0xC2}));
    EXPECT_EQ(run("", {0x76, 0x84, 0xC2}, CIPHER_DECRYPT), abc);
}

// Two streams run in pieces, turn by turn, each as if it ran alone.
TEST(Cipher, StreamsRunInPiecesSideBySideEqualOneRunEach) {
    std::vector<uint8_t> whole = run("TWIG", pattern(40), CIPHER_ENCRYPT);
    std::vector<uint8_t> other_whole = run(nullptr, pattern(40), CIPHER_DECRYPT);
    std::vector<uint8_t> pieces = pattern(40), other = pattern(40);
    CipherStream a, b;
    cipher_set_key(&a, "TWIG");
    cipher_set_key(&b, nullptr);
    // Stream a runs 20, 0 and 20 bytes and stream b runs 7 and 33, taking turns; each keeps its
    // own position.
    cipher_run(&a, pieces.data(), 20, CIPHER_ENCRYPT);
    cipher_run(&b, other.data(), 7, CIPHER_DECRYPT);
    cipher_run(&a, pieces.data() + 20, 0, CIPHER_ENCRYPT);  // a run of 0 changes nothing
    cipher_run(&b, other.data() + 7, 33, CIPHER_DECRYPT);
    cipher_run(&a, pieces.data() + 20, 20, CIPHER_ENCRYPT);
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(other, other_whole);
}

TEST(Cipher, DecryptThenEncryptRestoresArbitraryBytes) {
    // A null pointer and the empty string work as keys like any other.
    for (const char* key : {"TWIG", static_cast<const char*>(nullptr), ""}) {
        std::vector<uint8_t> original = pattern(1280);
        std::vector<uint8_t> garbled = run(key, original, CIPHER_DECRYPT);
        EXPECT_NE(garbled, original);
        EXPECT_EQ(run(key, garbled, CIPHER_ENCRYPT), original);
        // Either order of the two directions restores the input.
        EXPECT_EQ(run(key, run(key, original, CIPHER_ENCRYPT), CIPHER_DECRYPT), original);
    }
}

TEST(Cipher, OnlyTheFirstTenKeyBytesCount) {
    std::vector<uint8_t> plain = pattern(64);
    std::vector<uint8_t> ten = run("MarbleWisp", plain, CIPHER_ENCRYPT);
    EXPECT_EQ(run(nullptr, plain, CIPHER_ENCRYPT), ten);                 // the default key
    EXPECT_EQ(run("MarbleWispABC", plain, CIPHER_ENCRYPT), ten);         // 13: NUL in byte 13
    EXPECT_EQ(run("MarbleWispABCD", plain, CIPHER_ENCRYPT), ten);        // 14: no terminator
    EXPECT_EQ(run("MarbleWispABCDEFGHIJ", plain, CIPHER_ENCRYPT), ten);  // longer still
    // Nine bytes make a different key.
    EXPECT_NE(run("MarbleWis", plain, CIPHER_ENCRYPT), ten);
}

TEST(Cipher, SettingTheKeyRestartsTheStream) {
    std::vector<uint8_t> first = run("TWIG", pattern(40), CIPHER_ENCRYPT);
    std::vector<uint8_t> again = pattern(40), scratch = pattern(100);
    CipherStream s;
    cipher_set_key(&s, "TWIG");
    cipher_run(&s, scratch.data(), 100, CIPHER_ENCRYPT);  // advance the stream
    // After 100 bytes have been run, setting the same key again gives the output of a fresh run.
    cipher_set_key(&s, "TWIG");
    cipher_run(&s, again.data(), 40, CIPHER_ENCRYPT);
    EXPECT_EQ(again, first);
}

}  // namespace
