/*
 * Builds test package pieces in memory. stand_in_stub makes pattern bytes seeded 77 that carry the
 * marker at kStandInConfig, with zeroed configuration room after it. The PE variant adds the
 * header fields that signing reads. Manifest text is put together from TestEntry tables.
 */
#include "support/test_package.h"

#include <cstdio>
#include <cstring>

#include "config/config_block.h"
#include "config/installer_description.h"
#include "transfer/transfer.h"

void put_marker(Bytes& bytes, size_t at) {
    store_le32(bytes.data() + at, PATCH_MARKER_WORD_0);
    store_le32(bytes.data() + at + 4, PATCH_MARKER_WORD_1);
}

Bytes with_marker(Bytes bytes, size_t at) {
    put_marker(bytes, at);
    return bytes;
}

Bytes stand_in_stub(size_t size) {
    Bytes stub = with_marker(pattern_bytes(size, 77), kStandInConfig);
    // Zeroes CONFIG_DATA_SIZE bytes right after the marker, where the pattern bytes would
    // otherwise sit.
    std::memset(stub.data() + kStandInConfig + PATCH_MARKER_SIZE, 0, CONFIG_DATA_SIZE);
    return stub;
}

Bytes stand_in_pe_stub(size_t size) {
    Bytes stub = stand_in_stub(size);
    std::memcpy(stub.data(), "MZ", 2);
    store_le32(stub.data() + 0x3C, kStandInPeHeader);  // e_lfanew
    std::memcpy(stub.data() + kStandInPeHeader, "PE\0\0", 4);
    std::memcpy(stub.data() + kStandInPeHeader + 24, "\x0B\x01", 2);  // the optional header's magic
    // Both fields would otherwise hold pattern bytes: the checksum at 216 and the entry at 280.
    std::memset(stub.data() + kStandInChecksum, 0, 4);
    std::memset(stub.data() + kStandInCertificateEntry, 0, 8);
    return stub;
}

std::string test_entry(const TestEntry& entry) {
    std::string table =
        std::string("\n[[entry]]\nname = \"") + entry.name + "\"\nfile = \"" + entry.file + "\"\n";
    if (entry.storage) table += std::string("storage = \"") + entry.storage + "\"\n";
    // A negative key, -1 by default, writes no xor line.
    if (entry.xor_key >= 0) {
        char line[32];
        // Prints two uppercase hex digits, so key 10 gives "xor = 0x0A".
        std::snprintf(line, sizeof line, "xor = 0x%02X\n", unsigned(entry.xor_key));
        table += line;
    }
    return table;
}

std::string test_entries(std::initializer_list<TestEntry> entries) {
    std::string tables;
    for (const TestEntry& entry : entries) tables += test_entry(entry);
    return tables;
}

std::string test_manifest(const std::string& installer_lines,
                          std::initializer_list<TestEntry> entries) {
    return "[installer]\n" + installer_lines + test_entries(entries);
}

const char kContentEntryLines[] = R"(main_entry = "SAVER"
content_entry_1 = "MOVIE"
content_entry_2 = "MOVIE2"
)";

const char kMinimalManifest[] = R"([installer]
scr_file_name = "Aquarium.scr"
player_file_name = "Aquarium.exe"
main_entry = "SAVER"

[[entry]]
name = "SAVER"
file = "saver.scr"

[[entry]]
name = "PROJECTOR"
file = "player.exe"
)";
