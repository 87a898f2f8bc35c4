/*
 * Checks the configuration block that an installer carries: the byte offsets of its fields, the
 * scrambling that packs it and its exact reversal, the header checks that refuse bad blocks
 * without touching a byte, the terminators its text fields need, and its place in the installer
 * stub, which scan_copy overwrites with a scrambled patch. fill sets every field through the put
 * helpers and expect_fields reads each one back through the accessors. bytes_of_block turns a
 * block into raw bytes, so whole images can be compared, header and reserved bytes included.
 */
#include "config/config_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "os/file.h"
#include "support/codec_runs.h"
#include "support/test_files.h"
#include "transfer/transfer.h"

namespace {

// An accessor that returns a text field of the block.
typedef const char* (*TextField)(const ConfigBlock*);

struct TextCase {
    const char* name;
    TextField get;
    // Byte offset from the start of the data, not of the block with its 8-byte header.
    size_t offset;  // in the data
    // The field's full size; each value is short enough to leave room for its NUL, and RTL and
    // SCREENSAVER fill their fields exactly.
    size_t size;
    const char* value;
};

// Every text field, at its offset in the data, with a value to carry.
const TextCase kTexts[] = {
    {"scr_file_name", config_scr_file_name, 24, 64, "Aquarium.scr"},
    {"player_file_name", config_player_file_name, 88, 64, "AquaPlay.exe"},
    {"extra_file_name", config_extra_file_name, 216, 64, "AquaExtra.dat"},
    {"question_text", config_question_text, 280, 64, "Install the Aquarium screensaver?"},
    {"final_message", config_final_message, 344, 64, "The screensaver is installed."},
    {"failure_message", config_failure_message, 408, 64, "Installation failed."},
    {"progress_text", config_progress_text, 536, 128, "Installing, please wait..."},
    {"readme_file_name", config_readme_file_name, 692, 64, "AquaReadme.txt"},
    {"runtime_file_name", config_runtime_file_name, 760, 12, "swrt32.dll"},
    {"action_command", config_action_command, 772, 52, "rundll32 shell32.dll,Control_RunDLL"},
    {"runtime_entry", config_runtime_entry, 824, 4, "RTL"},
    {"extra_entry", config_extra_entry, 828, 8, "EXTRA"},
    {"content_entry_1", config_content_entry_1, 836, 8, "MOVIE1"},
    {"content_entry_2", config_content_entry_2, 844, 8, "MOVIE2"},
    {"main_entry", config_main_entry, 852, 12, "SCREENSAVER"},
};

// Starts from config_init, then writes each text at its table offset in the raw data rather than
// through a named member. This way LayoutOffsets can check the table against the accessors.
void fill(ConfigBlock* block) {
    config_init(block);
    char* data = reinterpret_cast<char*>(config_data_bytes(block));
    for (const TextCase& t : kTexts) {
        // An ASSERT in a void helper returns only from fill; the calling test carries on with a
        // partly filled block.
        ASSERT_EQ(config_put_text(data + t.offset, uint32_t(t.size), t.value), 1) << t.name;
    }
    config_put_byte(block->data.patch_value_a, 0xC3);
    config_put_byte(block->data.no_patch, 1);
    config_put_byte(block->data.show_progress, 1);
    config_put_byte(block->data.post_install_action, 3);
    config_put_byte(block->data.make_preview, 0);
    config_put_byte(block->data.patch_value_b, 0x41);
    config_put_int32(block->data.progress_total, 1234567);
    // No accessor reads reserved_0. The 0x77 fill lets the byte comparisons show that scrambling
    // round-trips bytes outside the named fields too.
    memset(block->data.reserved_0, 0x77, sizeof block->data.reserved_0);
}

void expect_fields(const ConfigBlock* block) {
    for (const TextCase& t : kTexts) EXPECT_STREQ(t.get(block), t.value) << t.name;
    EXPECT_EQ(config_patch_value_a(block), 0xC3);
    EXPECT_EQ(config_no_patch(block), 1);
    EXPECT_EQ(config_show_progress(block), 1);
    EXPECT_EQ(config_post_install_action(block), 3);
    EXPECT_EQ(config_make_preview(block), 0);
    EXPECT_EQ(config_patch_value_b(block), 0x41);
    EXPECT_EQ(config_progress_total(block), 1234567);
}

// The block's raw image, header included.
Bytes bytes_of_block(const ConfigBlock& block) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&block);
    return Bytes(p, p + sizeof block);
}

TEST(ConfigBlock, LayoutOffsets) {
    // The data follows an 8-byte header holding the tag and the length.
    EXPECT_EQ(offsetof(ConfigBlock, data), 8u);
    EXPECT_EQ(offsetof(ConfigData, patch_value_a), 664u);
    EXPECT_EQ(offsetof(ConfigData, no_patch), 668u);
    EXPECT_EQ(offsetof(ConfigData, show_progress), 680u);
    EXPECT_EQ(offsetof(ConfigData, post_install_action), 684u);
    EXPECT_EQ(offsetof(ConfigData, make_preview), 688u);
    EXPECT_EQ(offsetof(ConfigData, patch_value_b), 756u);
    EXPECT_EQ(offsetof(ConfigData, progress_total), 864u);
    // Text fields are read where the table says they are.
    ConfigBlock block;
    fill(&block);
    for (const TextCase& t : kTexts) {
        // Compares pointers, so each accessor must return an address inside the block itself, at
        // the table's offset.
        EXPECT_EQ(t.get(&block), reinterpret_cast<const char*>(&block.data) + t.offset) << t.name;
    }
}

TEST(ConfigBlock, ScrambledByThePackagerReadsBackFieldByField) {
    ConfigBlock plain;
    fill(&plain);
    ConfigBlock block = plain;
    ASSERT_EQ(scramble_config(&block), 1);
    // The tag and the length 872, both little-endian.
    const Bytes header = {0x33, 0x55, 0x33, 0x47, 0x68, 0x03, 0, 0};  // "3U3G", 872
    Bytes stored = bytes_of_block(block);
    EXPECT_TRUE(Bytes(stored.begin(), stored.begin() + 8) == header);
    const char* name = "Aquarium";
    // The plain text Aquarium, which fill writes into two fields, must not survive scrambling.
    EXPECT_EQ(std::search(stored.begin(), stored.end(), name, name + 8), stored.end());

    ASSERT_EQ(descramble_config(&block), 1);
    // Descrambling restores every byte of the plain block, header and reserved bytes included.
    EXPECT_TRUE(bytes_of_block(block) == bytes_of_block(plain));
    expect_fields(&block);
    config_set_post_install_action(&block, 0);
    EXPECT_EQ(config_post_install_action(&block), 0);
}

TEST(ConfigBlock, BadHeadersAreRefusedUntouched) {
    struct Row {
        const char* what;
        uint32_t tag;
        int32_t length;
        // Bytes available for the block, header included.
        uint32_t room;
    } rows[] = {
        {"wrong tag", 0x47335534, 872, 2056},
        {"marker still in place", PATCH_MARKER_WORD_0, int32_t(PATCH_MARKER_WORD_1), 2056},
        {"length 0", PATCH_TAG, 0, 2056},
        {"length -1", PATCH_TAG, -1, 2056},
        {"length 2048", PATCH_TAG, 2048, 2056},
        {"longer than its room", PATCH_TAG, 2047, 880},
        {"a byte longer than its room after the header", PATCH_TAG, 873, 880},
        {"as long as its room, header included", PATCH_TAG, 880, 880},
        {"room below the header", PATCH_TAG, 1, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes block = pattern_bytes(2056, 1);
        config_put_int32(&block[0], int32_t(row.tag));
        config_put_int32(&block[4], row.length);
        const Bytes before = block;
        // Every row is refused by both directions with every byte left as it was: a wrong tag, an
        // unpacked marker, a length outside 1 to 2047, or 8 + length above the room (873 or 880 in
        // a room of 880, or any length in a room of 7).
        EXPECT_EQ(descramble_config(block.data(), row.room), 0);
        EXPECT_TRUE(block == before);
        EXPECT_EQ(scramble_config(block.data(), row.room), 0);
        EXPECT_TRUE(block == before);
    }
    // The limits themselves are accepted, and only length bytes change.
    for (int32_t length : {1, int32_t(CONFIG_DATA_SIZE), 2047}) {
        SCOPED_TRACE(length);
        Bytes block = pattern_bytes(2056, 2);
        config_put_int32(&block[0], int32_t(PATCH_TAG));
        config_put_int32(&block[4], length);
        const Bytes before = block;
        // With a room of exactly 8 + length, descrambling leaves the bytes after the data
        // untouched. Scrambling then restores the whole buffer, header included.
        EXPECT_EQ(descramble_config(block.data(), 8 + uint32_t(length)), 1);
        EXPECT_TRUE(Bytes(block.begin() + 8 + length, block.end()) ==
                    Bytes(before.begin() + 8 + length, before.end()));
        EXPECT_EQ(scramble_config(block.data(), 8 + uint32_t(length)), 1);
        EXPECT_TRUE(block == before);
    }
}

// A text field without its terminator marks the block as damaged; each one
// in turn, the reserved bytes never. Its accessor still reads it as empty.
TEST(ConfigBlock, TextWithoutTerminatorIsDamage) {
    ConfigBlock block;
    fill(&block);
    // Non-zero reserved bytes must not count as unterminated text.
    memset(block.data.reserved_152, 'r', sizeof block.data.reserved_152);
    memset(block.data.sealed, 'r', sizeof block.data.sealed);
    EXPECT_EQ(config_texts_terminated(&block), 1);
    for (const TextCase& t : kTexts) {
        ConfigBlock damaged = block;
        char* field = reinterpret_cast<char*>(config_data_bytes(&damaged)) + t.offset;
        memset(field, 'x', t.size);
        EXPECT_EQ(config_texts_terminated(&damaged), 0) << t.name;
        // A field with no NUL reads as empty; its accessor never reads past the field.
        EXPECT_STREQ(t.get(&damaged), "") << t.name;
        // A NUL in the last byte alone makes the field valid, with a text of size - 1 bytes.
        field[t.size - 1] = 0;  // the longest text the field holds
        EXPECT_EQ(config_texts_terminated(&damaged), 1) << t.name;
        EXPECT_EQ(strlen(t.get(&damaged)), t.size - 1) << t.name;
    }
    // ABCD needs 5 bytes with its NUL and runtime_entry has 4, so the put fails and the field then
    // reads as empty, though it held RTL before.
    EXPECT_EQ(config_put_text(block.data.runtime_entry, "ABCD"), 0);  // no room for the NUL
    EXPECT_STREQ(config_runtime_entry(&block), "");
}

// The stub's place holds the marker and room; the packager's scrambled patch
// over it is the same block that scramble_config makes.
TEST(ConfigBlock, InstallerPlaceTakesThePackagersPatch) {
    const ConfigBlock* place = config_installer_block();
    // The place is 16-byte aligned and begins with the two marker words, which the bytes are read
    // as, little-endian; p[3] is widened before the shift by 24 so a high byte cannot overflow
    // int.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(place) % 16, 0u);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(place);
    EXPECT_EQ(uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24), PATCH_MARKER_WORD_0);
    EXPECT_EQ(uint32_t(p[4] | p[5] << 8 | p[6] << 16 | uint32_t(p[7]) << 24), PATCH_MARKER_WORD_1);
    EXPECT_TRUE(Bytes(p + 8, p + CONFIG_BLOCK_SIZE) == Bytes(CONFIG_DATA_SIZE, 0));
    // The marker is not the tag, so an unpacked place is refused.
    EXPECT_EQ(descramble_config(config_installer_block()), 0);  // not packaged: refused

    // A stub image whose place lies 16 bytes before a chunk end: the data
    // run on into the next chunk.
    const size_t at = TRANSFER_CHUNK - 16;
    // The block is copied to 16 bytes before a chunk boundary, so scan_copy has to find the marker
    // and write the patch across two chunks.
    Bytes stub = pattern_bytes(20000, 3);
    memcpy(&stub[at], p, CONFIG_BLOCK_SIZE);
    ConfigBlock plain;
    fill(&plain);
    const TransferPatch patch = {config_data_bytes(&plain), CONFIG_DATA_SIZE, PATCH_SCRAMBLE};
    ScanRun run = scan_copy(stub, &patch);
    EXPECT_EQ(run.ok, 1);
    // scan_copy reports where it found the marker, and the output keeps the stub's size.
    EXPECT_EQ(run.outcome.marker_at, int32_t(at));
    const Bytes& packed = run.out;
    ASSERT_EQ(packed.size(), stub.size());

    ConfigBlock expected = plain;
    ASSERT_EQ(scramble_config(&expected), 1);
    ConfigBlock found;
    memcpy(&found, &packed[at], sizeof found);
    // The patch scan_copy wrote equals what scramble_config makes from the same plain data.
    EXPECT_TRUE(bytes_of_block(found) == bytes_of_block(expected));
    ASSERT_EQ(descramble_config(&found), 1);
    expect_fields(&found);
}

}  // namespace
