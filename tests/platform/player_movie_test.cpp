/*
 * Tests extract_player_movie against synthetic players whose last eight bytes hold a magic number
 * and the movie length, both little-endian, with the movie stored just before them. Each case
 * writes saver.exe into a scratch folder that stands in for the Windows directory and runs the
 * extraction. It then checks saver.prv against the expected slice, the count of write operations
 * and the total reported to the progress callback. Fault injection is cleared around each test, so
 * one case's failure setup cannot leak into the next.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "os/file.h"
#include "platform/platform.h"
#include "platform_test_support.h"
#include "transfer/transfer.h"

namespace {

std::string pattern(size_t n) {
    std::string bytes(n, '\0');
    // Bytes depend on their position, so a slice taken from the wrong offset compares unequal.
    for (size_t i = 0; i < n; i++) bytes[i] = char((i * 131 + i / 251) & 0xFF);
    return bytes;
}

std::string le32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; i++) bytes[i] = char((value >> (8 * i)) & 0xFF);
    return bytes;
}

// A player of size bytes whose trailer holds magic and length.
std::string player(size_t size, uint32_t length, uint32_t magic = 0xFA123456u) {
    // For size 100000 and length 30000, the movie is bytes 69992 to 99991 and the trailer is the
    // last eight.
    return pattern(size - 8) + le32(magic) + le32(length);
}

int64_t g_moved;  // what the copy reported to its progress
void count_moved(void*, int32_t count) { g_moved += count; }

class PlayerMovie : public ::testing::Test {
  protected:
    void SetUp() override { file_fault_clear(); }
    void TearDown() override { file_fault_clear(); }

    void extract() {
        // Static, so every extraction in the process shares one workspace.
        static TransferWorkspace workspace;
        static const TransferProgress counted = {count_moved, nullptr, nullptr};
        // Reset on each run so the sum covers only this extraction.
        g_moved = 0;
        extract_player_movie("saver.exe", "saver.prv", &workspace, &counted);
    }

    ScratchDir scratch_;
    // Declared after scratch_, so the redirection is built once the scratch folder exists.
    WindowsDirectoryAs directory_{scratch_.path()};
    std::string player_ = scratch_.file("saver.exe");
    std::string preview_ = scratch_.file("saver.prv");
};

TEST_F(PlayerMovie, CopiesTheMovieInChunks) {
    struct Case {
        size_t size;
        uint32_t length;
        uint32_t writes;
    } cases[] = {
        {100000, 30000, 2},  // 16384 + 13616
        {40000, 16384, 1},  {40000, 16385, 2},
        {11, 1, 1},   // smallest valid: two bytes of player code in front
        {40, 15, 1},  // 15 < 40 - 8 - 15
    };
    // A length of 16384 takes one write and 16385 takes two, so the copy moves at most 16384 bytes
    // per write.
    for (const Case& c : cases) {
        std::string bytes = player(c.size, c.length);
        write_whole_file(player_, bytes);
        // Removes the previous case's preview so the comparison sees only this run's output.
        DeleteFileA(preview_.c_str());
        file_fault_clear();
        extract();
        EXPECT_EQ(read_whole_file(preview_), bytes.substr(c.size - 8 - c.length, c.length))
            << c.size << "/" << c.length;
        EXPECT_EQ(file_op_count(FILE_OP_WRITE), c.writes) << c.length;
        EXPECT_EQ(g_moved, int64_t(c.length)) << "the bar moves with the copy";
    }
}

TEST_F(PlayerMovie, InvalidTrailerMakesNoPreview) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"shorter than a trailer", pattern(7)},
        {"wrong magic", player(1000, 100, 0xFA123457u)},
        {"zero length", player(1000, 0)},
        {"negative length", player(1000, 0xFFFFFFFFu)},
        {"length 0x80000000", player(1000, 0x80000000u)},
        {"movie as long as the code", player(1000, 496)},
        {"movie longer than the code", player(1000, 700)},
        {"movie longer than the file", player(1000, 5000)},
    };
    // With 1000 bytes, 992 lie before the trailer. A length of 496 leaves exactly 496 bytes of
    // code and is still refused, and lengths with the top bit set are refused too.
    for (const Case& c : cases) {
        write_whole_file(player_, c.bytes);
        extract();
        EXPECT_FALSE(file_exists(preview_)) << c.name;
    }
    DeleteFileA(player_.c_str());
    extract();
    EXPECT_FALSE(file_exists(preview_)) << "no player";
}

TEST_F(PlayerMovie, ExistingPreviewIsReplaced) {
    write_whole_file(preview_, pattern(50000));
    std::string bytes = player(2000, 300);
    write_whole_file(player_, bytes);
    extract();
    EXPECT_EQ(read_whole_file(preview_), bytes.substr(2000 - 8 - 300, 300));
}

TEST_F(PlayerMovie, ShortTransferHalfwayLeavesNoPreview) {
    struct Case {
        FileOp op;
        uint32_t nth;
        FileFault fault;
    } cases[] = {
        {FILE_OP_READ, 3, FILE_FAULT_SHORT},  // the second chunk's read (the trailer is the first)
        {FILE_OP_READ, 3, FILE_FAULT_FAIL},
        {FILE_OP_WRITE, 2, FILE_FAULT_SHORT},
        {FILE_OP_WRITE, 2, FILE_FAULT_FAIL},
        {FILE_OP_READ, 1, FILE_FAULT_SHORT},  // the trailer itself
    };
    write_whole_file(player_, player(100000, 30000));
    for (const Case& c : cases) {
        write_whole_file(preview_, "old preview");
        file_fault_inject(c.op, c.nth, c.fault);
        extract();
        file_fault_clear();
        // Only the first read is the trailer; every other fault lands in the copy.
        bool trailer = c.op == FILE_OP_READ && c.nth == 1;
        // A bad trailer creates nothing, so the old preview stays; a broken
        // copy removes the half-written one.
        EXPECT_EQ(file_exists(preview_), trailer) << c.op << "/" << c.nth << "/" << c.fault;
    }
}

}  // namespace
