// The installer format: every number that the stub, the packager and the
// tests must agree on, each defined here once. An installer file is the stub,
// then the archive's entries, then a directory of scrambled records at the
// very end; the stub's initialised data hold the configuration as a
// PatchBlock, and compressed entries are codec streams.
#pragma once

#include <cstdint>

#include "format/resource_ids.h"

// ---- The archive's directory --------------------------------------------------
// Up to 32 records of 40 bytes at the end of the file, each scrambled; the
// last record's count byte says how many there are. Integers little-endian.
enum {
    ARCHIVE_RECORD_SIZE = 40,
    ARCHIVE_MAX_RECORDS = 32,
    ARCHIVE_NAME_SIZE = 16,
    ARCHIVE_INLINE_MAX = 16,
    // Offsets and sizes in records are signed 32-bit: no archive file is
    // larger, its directory included. A larger file is never read.
    ARCHIVE_MAX_FILE_SIZE = 0x7FFFFFFF,
};
enum : uint32_t { ARCHIVE_MAGIC = 0x474C5545 };  // "EULG" in file order

enum ArchiveKind : uint8_t {
    ARCHIVE_KIND_STORED = 0,
    ARCHIVE_KIND_COMPRESSED = 1,
    ARCHIVE_KIND_INLINE = 0xFF,
};

// A record's fields, as offsets in its 40 bytes.
enum RecordField {
    RECORD_COUNT = 0,  // the record count in the last record, the length in an inline one
    RECORD_KIND = 1,
    RECORD_KEY = 2,
    RECORD_NAME = 3,       // 16 bytes, NUL-padded
    RECORD_OFFSET = 19,    // the data's offset in the file
    RECORD_STORED = 23,    // its size in the file
    RECORD_INLINE = 23,    // an inline entry's bytes, in place of the sizes (at most 16)
    RECORD_UNPACKED = 27,  // its size once expanded
    RECORD_MARKER = 31,    // the marker's offset in the expanded data, or -1
    RECORD_LENGTH = 35,    // the record's own length byte (40)
    RECORD_MAGIC = 36,
};

// The seal: an inline entry of this name holding the number of bytes it
// covers and their CRC-32, both little-endian.
#define ARCHIVE_SEAL_NAME "INSTALLER.SEAL"
enum { ARCHIVE_SEAL_SIZE = 8 };

// ---- The codec's stream ---------------------------------------------------------
// Block 0 (a header and the 4-byte expanded length), then data blocks of a
// header and up to 10234 code bytes; every data block but the last is
// exactly CODEC_BLOCK_SIZE bytes. Header: magic, checksum (the seed plus the
// sum of the block's data bytes, mod 65536), whole length; 16 bits each.
enum {
    CODEC_BLOCK_SIZE = 10240,
    CODEC_HEADER_SIZE = 6,
    CODEC_BLOCK_MAGIC = 0x4352,  // "RC"
    CODEC_CHECKSUM_SEED = 26789,
};

// ---- A transfer ---------------------------------------------------------------------
// A stored entry is copied in chunks of this size, and a compressed one
// expanded in codec blocks; the marker patcher sees a marker only when it and
// at least one byte after it lie in one of them.
enum { TRANSFER_CHUNK = 16384 };

// ---- PatchBlock and the marker ------------------------------------------------------
// The 8-byte marker "1ULG2ULG", as two 32-bit words so that a program that
// names it does not hold a second copy of it; a PatchBlock written over it:
// the tag "3U3G", the signed payload length, the payload.
enum : uint32_t {
    PATCH_MARKER_WORD_0 = 0x474C5531,
    PATCH_MARKER_WORD_1 = 0x474C5532,
    PATCH_TAG = 0x47335533,
};
enum { PATCH_MARKER_SIZE = 8, PATCH_HEADER_SIZE = 8 };

// The installer's configuration: a PatchBlock of 872 data bytes (at most 2047
// are accepted); its sealed slot holds CONFIG_SEALED_TAG when the packager
// sealed the archive.
enum {
    CONFIG_DATA_SIZE = 872,
    CONFIG_BLOCK_SIZE = PATCH_HEADER_SIZE + CONFIG_DATA_SIZE,
    CONFIG_MAX_LENGTH = 2047,
};
enum : uint32_t { CONFIG_SEALED_TAG = 0x4C414553 };  // "SEAL"

// The settings block patched into the screensaver: a PatchBlock of 20 bytes.
enum {
    SETTINGS_PAYLOAD_SIZE = 20,
    SETTINGS_PATCH_SIZE = PATCH_HEADER_SIZE + SETTINGS_PAYLOAD_SIZE,
};

// ---- The player's movie trailer ---------------------------------------------------
// A player file ends in 8 bytes: this magic, then the movie's length, both
// little-endian; the movie lies just in front of them.
enum : uint32_t { PLAYER_TRAILER_MAGIC = 0xFA123456u, PLAYER_TRAILER_SIZE = 8 };
