/* scrsaver_settings.h: the settings block of a screensaver that this
 * system's installer patches while it copies the screensaver into place.
 *
 * The screensaver carries a place in its writable initialised data (.data):
 * the 8-byte marker "1ULG2ULG" followed by room. The installer finds the
 * file's first marker and writes over it a 28-byte block:
 *
 *   bytes 0-3    the tag "3U3G"
 *   bytes 4-7    the payload's length, 20 (little-endian)
 *   bytes 8-27   the payload, 20 bytes:
 *                  0-3   7 (a 32-bit little-endian number)
 *                  4     50
 *                  5     patch_value_a - patch_value_b from the manifest
 *                  6-19  0
 *
 * Until it is installed the place still holds the marker, and every reader
 * below says so (scrsaver_settings_installed() is 0).
 *
 * Use: in exactly one C or C++ file of the screensaver write
 *
 *     #define SCRSAVER_SETTINGS_DEFINE
 *     #include "scrsaver_settings.h"
 *
 * and include the header without the define elsewhere. Never write the
 * marker anywhere else (not in a comparison, not in a string): the installer
 * patches the first one it finds, and `scrpack build` refuses a screensaver
 * whose first marker lies outside writable initialised data.
 *
 * Plain C89 and C++; GCC, Clang (mingw-w64) and MSVC. */
#ifndef SCRSAVER_SETTINGS_H
#define SCRSAVER_SETTINGS_H

#define SCRSAVER_SETTINGS_PAYLOAD 20 /* payload bytes the installer writes */
#define SCRSAVER_SETTINGS_PLACE 32   /* the place: marker, then room for the block */

#ifdef __cplusplus
extern "C" {
#endif

/* The place itself. volatile: the file changes after linking, so every read
 * must go to memory. */
extern volatile unsigned char scrsaver_settings_place[SCRSAVER_SETTINGS_PLACE];

/* 1 when the installer wrote the block, 0 while the marker is still there. */
int scrsaver_settings_installed(void);
/* Payload byte offset (0-19); 0 when not installed or out of range. */
unsigned char scrsaver_settings_byte(int offset);
/* The 32-bit little-endian number at payload offset (0-16); 0 when not
 * installed or out of range. */
unsigned long scrsaver_settings_u32(int offset);
/* Copies the 20 payload bytes to out; returns scrsaver_settings_installed()
 * (out is all zero when it is 0). */
int scrsaver_settings_copy(unsigned char out[SCRSAVER_SETTINGS_PAYLOAD]);

#ifdef __cplusplus
}
#endif

#ifdef SCRSAVER_SETTINGS_DEFINE

/* Forced into .data, 16-byte aligned so that the installer's copy buffers
 * (multiples of 16 bytes) never split the marker. */
#if defined(_MSC_VER) /* initialised, not const: .data */
#define SCRSAVER_SETTINGS_STORAGE __declspec(align(16))
#elif defined(__GNUC__)
#define SCRSAVER_SETTINGS_STORAGE __attribute__((section(".data"), aligned(16), used))
#else
#define SCRSAVER_SETTINGS_STORAGE
#endif

#ifdef __cplusplus
extern "C" {
#endif

SCRSAVER_SETTINGS_STORAGE volatile unsigned char
    scrsaver_settings_place[SCRSAVER_SETTINGS_PLACE] = {'1', 'U', 'L', 'G', '2', 'U', 'L', 'G'};

static unsigned long scrsaver_settings_le32(int at) {
    return (unsigned long)scrsaver_settings_place[at] |
           (unsigned long)scrsaver_settings_place[at + 1] << 8 |
           (unsigned long)scrsaver_settings_place[at + 2] << 16 |
           (unsigned long)scrsaver_settings_place[at + 3] << 24;
}

int scrsaver_settings_installed(void) {
    /* The tag "3U3G" as a number: the marker itself never appears in code. */
    return scrsaver_settings_le32(0) == 0x47335533UL &&
           scrsaver_settings_le32(4) == SCRSAVER_SETTINGS_PAYLOAD;
}

unsigned char scrsaver_settings_byte(int offset) {
    if (offset < 0 || offset >= SCRSAVER_SETTINGS_PAYLOAD || !scrsaver_settings_installed())
        return 0;
    return scrsaver_settings_place[8 + offset];
}

unsigned long scrsaver_settings_u32(int offset) {
    if (offset < 0 || offset > SCRSAVER_SETTINGS_PAYLOAD - 4 || !scrsaver_settings_installed())
        return 0;
    return scrsaver_settings_le32(8 + offset);
}

int scrsaver_settings_copy(unsigned char out[SCRSAVER_SETTINGS_PAYLOAD]) {
    int installed = scrsaver_settings_installed();
    int i;
    for (i = 0; i < SCRSAVER_SETTINGS_PAYLOAD; i++)
        out[i] = installed ? scrsaver_settings_place[8 + i] : 0;
    return installed;
}

#ifdef __cplusplus
}
#endif

#endif /* SCRSAVER_SETTINGS_DEFINE */
#endif /* SCRSAVER_SETTINGS_H */
