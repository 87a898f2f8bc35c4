// The one reader of a Windows program's headers: the DOS header and its
// e_lfanew, the PE signature, the file header, the optional header (PE32 or
// PE32+), its data directories and the section table. It reads a span of
// bytes (a file's start) and never past it: every field is checked against
// the span before it is read, and what it reports as present lies inside.
#pragma once

#include <cstdint>

enum {
    PE_DOS_HEADER_SIZE = 64,
    PE_LFANEW_AT = 0x3C,       // the DOS header's e_lfanew: where "PE\0\0" stands
    PE_FILE_HEADER_SIZE = 20,  // after the 4-byte signature
    PE_DIRECTORY_SIZE = 8,     // a data directory: address and size
    PE_SECTION_HEADER_SIZE = 40,
    // Data directories by index.
    PE_DIRECTORY_IMPORT = 1,
    PE_DIRECTORY_RESOURCE = 2,
    PE_DIRECTORY_CERTIFICATE = 4,  // its address is a file offset
};
enum : uint32_t {
    PE_DOS_MAGIC = 0x5A4D,      // "MZ"
    PE_SIGNATURE = 0x00004550,  // "PE\0\0"
    PE_MAGIC_PE32 = 0x10B,
    PE_MAGIC_PE32_PLUS = 0x20B,
    PE_MACHINE_I386 = 0x14C,
    PE_MACHINE_AMD64 = 0x8664,
    // Section characteristics.
    PE_SECTION_CODE = 0x00000020,
    PE_SECTION_INITIALIZED = 0x00000040,
    PE_SECTION_DISCARDABLE = 0x02000000,
    PE_SECTION_EXECUTE = 0x20000000,
    PE_SECTION_WRITE = 0x80000000,
};

// Fields of the optional header, 4 bytes each at the same offsets in PE32
// and PE32+; all lie in the span once the headers read to PE_SECTIONS_CUT or
// further.
enum {
    PE_OPTIONAL_SIZE_OF_INITIALIZED_DATA = 8,
    PE_OPTIONAL_SECTION_ALIGNMENT = 32,
    PE_OPTIONAL_FILE_ALIGNMENT = 36,
    PE_OPTIONAL_SIZE_OF_IMAGE = 56,
    PE_OPTIONAL_SIZE_OF_HEADERS = 60,
    PE_OPTIONAL_CHECKSUM = 64,
};

// How far the headers read sound: each stage names the first thing that
// failed, in reading order, and PE_SOUND says all held. The fields of every
// stage passed are set; the others are 0.
enum PeStage : uint8_t {
    PE_NO_DOS_HEADER,      // fewer than 64 bytes, or no "MZ"
    PE_NO_SIGNATURE,       // e_lfanew negative or past the span, or no "PE\0\0" there
    PE_FILE_HEADER_CUT,    // the file header runs past the span
    PE_NO_OPTIONAL_MAGIC,  // the optional header's magic lies past the span
    PE_UNKNOWN_MAGIC,      // neither PE32 nor PE32+
    PE_OPTIONAL_CUT,       // its stated size runs past the span or ends before the directory count
    PE_SECTIONS_CUT,       // the section table runs past the span
    PE_SOUND,
};

// File offsets and counts of the headers.
struct PeHeaders {
    uint32_t signature_at;  // set from PE_FILE_HEADER_CUT on
    uint32_t machine;       // from PE_NO_OPTIONAL_MAGIC on
    uint32_t section_count;
    uint32_t optional_at;
    uint32_t optional_size;    // as the file header states it
    uint32_t magic;            // from PE_UNKNOWN_MAGIC on
    uint32_t checksum_at;      // from PE_OPTIONAL_CUT on: the optional header's layout
    uint32_t directories_at;   // the first data directory
    uint32_t directory_count;  // from PE_SECTIONS_CUT on: as stated
    uint32_t sections_at;      // the section table, just after the optional header
};

PeStage pe_read_headers(const uint8_t* bytes, uint32_t length, PeHeaders* out);

// Of the directories stated, how many lie whole inside the optional header
// (headers read to PE_SECTIONS_CUT or further).
uint32_t pe_directories_inside(const PeHeaders* headers);
// The file offset of data directory index when it is stated and lies inside
// the optional header, else 0.
uint32_t pe_directory_at(const PeHeaders* headers, uint32_t index);

// Fields of a section header.
enum {
    PE_SECTION_NAME = 0,  // 8 bytes, NUL-padded; all 8 may be used
    PE_SECTION_VIRTUAL_SIZE = 8,
    PE_SECTION_RVA = 12,
    PE_SECTION_RAW_SIZE = 16,
    PE_SECTION_RAW_OFFSET = 20,
    PE_SECTION_CHARACTERISTICS = 36,
};
// The file offset of section index's header when the table holds it and it
// lies whole in a span of length bytes; else 0.
uint32_t pe_section_at(const PeHeaders* headers, uint32_t length, uint32_t index);
