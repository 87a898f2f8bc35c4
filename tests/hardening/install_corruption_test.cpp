// A sample of byte flips across an installer built by scrpack with the real
// stub (its directory, its configuration block, compressed blocks and stored
// data), each installed by the install flow in-process, as the program runs
// it: every case ends in success with the files a clean install writes (or,
// for a flip in a stored entry's bytes, which no checksum covers, with that
// one byte changed in the installed file), the damaged-installer message, or
// the failure message with what the failure rules leave behind.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/archive.h"
#include "hardening_support.h"
#include "install_support.h"

namespace {

struct Flip {
    const char* where;
    size_t at;
};

// The record of name in the installer's directory.
struct Place {
    int32_t offset = -1, stored = 0;
};

TEST(InstallCorruption, ASampleOfFlippedBytesUnderTheInstallFlow) {
    InstallBench bench;
    // Builds an installer from the hardening manifest (the false argument selects that variant)
    // and the standard file set; the bytes in good stay unmodified and every case below copies
    // them.
    ASSERT_TRUE(bench.build(hardening_manifest(false), hardening_files()));
    const Bytes& good = bench.installer_bytes();

    // Entry positions are read from the clean installer before any flip, so each flip index comes
    // from the undamaged layout.
    std::map<std::string, Place> places;
    int records = 0;
    {
        // The block scope closes the reader before any damaged copy is written or installed.
        TestArchives archives;
        ArchiveReader* in = &archives.reader;
        ASSERT_NE(archive_open_read(in, bench.installer().c_str()), kFileInvalid);
        // The record count is used below to locate the directory, counting back from the end of
        // the file.
        records = archive_entry_count(in);
        for (const char* name : {"SAVER", "MOVIE", "STUB", "EXTRA", "RT", "PREVIEWSWF"}) {
            const ArchiveEntry* e = archive_find(in, name, ARCHIVE_FIND_DATA);
            ASSERT_NE(e, nullptr) << name;
            // Each name is asserted to be found, so in() never reaches a default Place with offset
            // -1.
            places[name] = {entry_data_offset(e), entry_stored_size(e)};
        }
        archive_close(in);
    }
    // The directory is taken as the last records × ARCHIVE_RECORD_SIZE bytes of the file, so its
    // first record starts there.
    const size_t directory = good.size() - size_t(records) * ARCHIVE_RECORD_SIZE;
    // Configuration flips inside the data are measured from data, eight bytes past the block's
    // start; the marker and length labels sit at config and config + 4.
    const size_t config = bench.config_offset(), data = config + 8;
    // Turns a position within an entry's data into an index in the whole file.
    auto in = [&](const char* name, size_t within) { return size_t(places[name].offset) + within; };
    const size_t movie_block_2 = in("MOVIE", 10 + 10240);
    const Flip flips[] = {
        {"directory: first byte", directory},
        {"directory: a name", directory + 45},
        {"directory: a data offset", directory + 40 * 3 + 20},
        {"directory: the last record's count", good.size() - 40},
        {"directory: the last record's size", good.size() - 15},
        {"directory: the magic", good.size() - 1},
        {"configuration: marker", config},
        {"configuration: length", config + 4},
        {"configuration: first data byte", data},
        {"configuration: scr_file_name", data + 24},
        {"configuration: failure_message", data + 410},
        {"configuration: progress_text", data + 540},
        {"configuration: main_entry", data + 853},
        {"configuration: progress_total", data + 865},
        {"configuration: last reserved byte", data + 871},
        {"main entry: block 0 magic", in("SAVER", 0)},
        {"main entry: stated length", in("SAVER", 7)},
        {"main entry: block 1 checksum", in("SAVER", 12)},
        {"main entry: block 1 length", in("SAVER", 14)},
        {"main entry: code", in("SAVER", 200)},
        {"content entry: block 1 code", in("MOVIE", 5000)},
        {"content entry: block 2 magic", movie_block_2},
        {"content entry: block 2 checksum", movie_block_2 + 3},
        {"content entry: block 2 code", movie_block_2 + 900},
        {"content entry: last byte", in("MOVIE", size_t(places["MOVIE"].stored) - 1)},
        {"runtime: code", in("RT", 100)},
        {"preview: code", in("PREVIEWSWF", 60)},
        {"stored STUB (key 0x5A)", in("STUB", 10)},
        {"stored STUB: last byte", in("STUB", size_t(places["STUB"].stored) - 1)},
        {"stored EXTRA", in("EXTRA", 3)},
        {"the stub's own bytes", 100},
    };

    // The reference install reads the configuration block exactly as the clean file stores it; its
    // files are what every successful damaged run is compared against.
    InstallOutcome clean = bench.run_flow(
        bench.installer(), *reinterpret_cast<const ConfigBlock*>(good.data() + config));
    ASSERT_EQ(clean.succeeded, 1);
    ASSERT_TRUE(clean.boxes.empty());
    ASSERT_EQ(clean.windows.size(), 5u);

    const std::string bad = bench.work_file("damaged.exe");
    Tally tally;
    for (const Flip& flip : flips) {
        ASSERT_LT(flip.at, good.size()) << flip.where;
        // A fresh copy for each case, so exactly one byte differs from the good installer.
        Bytes copy = good;
        // XOR with 0xFF inverts all eight bits, so the chosen byte always changes.
        copy[flip.at] ^= 0xFF;
        write_file(bad.c_str(), copy);
        ConfigBlock stored;
        // The block is passed to the flow still scrambled, as stored; as_read is descrambled
        // separately only to predict the failure message the flow will show.
        memcpy(&stored, copy.data() + config, sizeof stored);
        ConfigBlock as_read = stored;  // what the flow will make of it
        bool readable = descramble_config(&as_read) == 1;

        InstallOutcome got = bench.run_flow(bad, stored);
        std::string label = std::string(flip.where) + " (byte " + std::to_string(flip.at) + ")";
        if (got.succeeded) {
            EXPECT_TRUE(got.boxes.empty()) << label;
            int changed_files = 0, changed_bytes = 0;
            // got.windows[name] inserts an empty entry for a missing file, which then differs and
            // fails the size check.
            for (const auto& [name, bytes] : clean.windows) {
                const Bytes& now = got.windows[name];
                if (now == bytes) continue;
                changed_files++;
                ASSERT_EQ(now.size(), bytes.size()) << label << ": " << name;
                for (size_t i = 0; i < bytes.size(); i++) changed_bytes += now[i] != bytes[i];
            }
            EXPECT_EQ(got.windows.size(), clean.windows.size()) << label;
            if (changed_files == 0) {
                tally["success, every file as a clean install writes it"]++;
            } else {
                // A changed installed file is accepted only for flips whose label names a stored
                // entry, and then only as one byte in one file.
                EXPECT_NE(std::string(flip.where).find("stored"), std::string::npos) << label;
                EXPECT_EQ(changed_files, 1) << label;
                EXPECT_EQ(changed_bytes, 1) << label;
                tally["success, the flipped byte of a stored entry in its installed file"]++;
            }
        } else if (!got.boxes.empty() && got.boxes.back() == kDamagedMessage) {
            EXPECT_EQ(got.boxes.size(), 1u) << label;
            EXPECT_TRUE(got.windows.empty() && got.temp.empty()) << label;
            tally["the damaged-installer message, nothing written"]++;
        } else {
            // Any other failure shows a message read from the configuration, so the block must
            // still descramble for the expectation to hold.
            ASSERT_TRUE(readable) << label;
            const std::string failure = config_failure_message(&as_read);
            // An empty failure message means no failure box is shown.
            if (failure.empty()) {
                EXPECT_LE(got.boxes.size(), 1u) << label << ": at most the question";
            } else {
                ASSERT_FALSE(got.boxes.empty()) << label;
                EXPECT_EQ(got.boxes.back(), failure) << label;
            }
            bool broken = false;
            // failure_rule reports which leave-behind rule the remaining files match, and sets
            // broken when they fit none.
            std::string rule = failure_rule(got, clean, &broken);
            EXPECT_FALSE(broken) << label << ": " << rule;
            // Failures are tallied apart when the flip changed the failure text itself.
            tally[std::string(failure == kHardeningFailure ? "the failure message"
                                                           : "the failure message as damaged") +
                  "; " + rule]++;
        }
    }
    std::printf("installs of %zu damaged installers:\n%s", sizeof flips / sizeof flips[0],
                tally_text(tally).c_str());
}

}  // namespace
