// The pieces of a test package that the scrpack, hardening and fuzz tests
// share: the configuration marker, a stand-in installer stub (with or without
// a PE header), and manifests. tests/support/test_package.sh makes the same
// pieces for the shell tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "support/test_files.h"

// Writes the configuration marker at bytes[at] (as the patcher's two words,
// so that no test source carries it as text).
void put_marker(Bytes& bytes, size_t at);
Bytes with_marker(Bytes bytes, size_t at);

// A stand-in for the installer program: size deterministic bytes (size >
// 1904) holding its configuration's place, the marker and 872 bytes of room,
// at kStandInConfig, a 16-byte boundary.
enum : size_t { kStandInConfig = 1024 };
Bytes stand_in_stub(size_t size);

// Where the PE stand-in's header starts, and the fields of its PE32 header
// that signing rewrites (which the seal leaves out): the checksum (4 bytes)
// and the certificate-table entry (8 bytes).
enum : uint32_t {
    kStandInPeHeader = 0x80,
    kStandInChecksum = kStandInPeHeader + 24 + 64,
    kStandInCertificateEntry = kStandInPeHeader + 24 + 128,
};
// The stand-in with a PE header's signature and the optional header's PE32
// magic, its checksum and certificate-table entry zero as a linker leaves them.
Bytes stand_in_pe_stub(size_t size);

// One [[entry]] of a manifest: its name and file, and storage and xor when
// given (xor_key -1: none).
struct TestEntry {
    const char* name;
    const char* file;
    const char* storage = nullptr;
    int xor_key = -1;
};

// The entry's table after a blank line: "\n[[entry]]\nname = ...".
std::string test_entry(const TestEntry& entry);

// The tables of entries, in order.
std::string test_entries(std::initializer_list<TestEntry> entries);

// "[installer]\n", its lines (each ending in a newline), then each entry's
// table in order.
std::string test_manifest(const std::string& installer_lines,
                          std::initializer_list<TestEntry> entries);

// The [installer] lines of a package with content: main entry SAVER,
// content entries MOVIE and MOVIE2.
extern const char kContentEntryLines[];

// The smallest manifest that builds: main entry SAVER from saver.scr (with
// the marker), the player PROJECTOR from player.exe.
extern const char kMinimalManifest[];
