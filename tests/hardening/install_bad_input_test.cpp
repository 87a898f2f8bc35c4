// What the installer shows for the rows of the bad-input table that the
// fault and corruption tests do not reach: a cut installer, oversized counts
// and lengths in its directory and streams, and a locked target file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "codec/codec.h"
#include "hardening_support.h"
#include "install_support.h"
#include "support/pe_fixture.h"

namespace {

class InstallBadInput : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bench_.build(hardening_manifest(false), hardening_files()));
        good_ = bench_.installer_bytes();
        TestArchives archives;
        ArchiveReader* in = &archives.reader;
        ASSERT_NE(archive_open_read(in, bench_.installer().c_str()), kFileInvalid);
        records_ = archive_entry_count(in);
        saver_ = size_t(entry_data_offset(archive_find(in, "SAVER", ARCHIVE_FIND_DATA)));
        archive_close(in);
        stored_config_ =
            *reinterpret_cast<const ConfigBlock*>(good_.data() + bench_.config_offset());
        clean_ = bench_.run_flow(bench_.installer(), stored_config_);
        ASSERT_EQ(clean_.succeeded, 1);
    }
    InstallOutcome install(const Bytes& file, const ConfigBlock* config = nullptr) {
        const std::string bad = bench_.work_file("bad.exe");
        write_file(bad.c_str(), file);
        return bench_.run_flow(bad, config ? *config : stored_config_);
    }

    InstallBench bench_;
    Bytes good_;
    ConfigBlock stored_config_;
    InstallOutcome clean_;
    int records_ = 0;
    size_t saver_ = 0;
};

TEST_F(InstallBadInput, ACutInstallerShowsTheDamagedMessage) {
    for (size_t length : {size_t(0), size_t(39), size_t(40), size_t(5000), good_.size() / 2,
                          good_.size() - 40, good_.size() - 1}) {
        InstallOutcome got = install(Bytes(good_.begin(), good_.begin() + long(length)));
        EXPECT_EQ(got.succeeded, 0) << length;
        EXPECT_EQ(got.boxes, std::vector<std::string>{kDamagedMessage}) << length;
        EXPECT_TRUE(got.windows.empty() && got.temp.empty()) << length;
    }
}

// A sound installer grown past what archive offsets reach is damaged, and
// never read: 3 GiB, and 4 GiB + 2052 bytes, each with the installer at its
// start and its directory again at its end (sparse files, which cost no disk).
TEST_F(InstallBadInput, AFileTooLargeForTheFormatShowsTheDamagedMessage) {
    const std::string big = bench_.work_file("big.exe");
    const Bytes directory(good_.end() - 40 * records_, good_.end());
    for (int64_t size : {int64_t(3) << 30, (int64_t(1) << 32) + 2052}) {
        ASSERT_TRUE(write_sparse_file(big.c_str(), size,
                                      {{0, good_}, {size - int64_t(directory.size()), directory}}))
            << size;
        InstallOutcome got = bench_.run_flow(big, stored_config_);
        EXPECT_EQ(got.succeeded, 0) << size;
        EXPECT_EQ(got.boxes, std::vector<std::string>{kDamagedMessage}) << size;
        EXPECT_TRUE(got.windows.empty() && got.temp.empty()) << size;
    }
    std::remove(big.c_str());
}

TEST_F(InstallBadInput, OversizedCountsAndLengths) {
    const std::vector<std::string> damaged = {kDamagedMessage};
    const std::vector<std::string> failure = {kHardeningFailure};
    auto count_is = [&](uint8_t count) {
        return edit_directory(good_, records_,
                              [&](uint8_t* plain) { plain[40 * (records_ - 1)] = count; });
    };
    auto field_is = [&](const char* name, int at, uint32_t value) {
        return edit_directory(good_, records_, [&](uint8_t* plain) {
            put_le32(record_named(plain, records_, name) + at, value);
        });
    };
    // The main entry's stream claiming 4 GiB, block 0 sealed again: the
    // expansion stops where the stream's code ends, and fails.
    Bytes huge = good_;
    put_le32(&huge[saver_ + 6], 0xFFFFFFF0u);
    uint16_t sum = codec_block_checksum(&huge[saver_ + 6], 4);
    huge[saver_ + 2] = uint8_t(sum);
    huge[saver_ + 3] = uint8_t(sum >> 8);
    const ConfigBlock unsealed = without_seal_mark(stored_config_);
    struct Case {
        const char* what;
        Bytes file;
        const std::vector<std::string>& boxes;
        const ConfigBlock* config = nullptr;
    } cases[] = {
        {"a count of 200 records", count_is(200), damaged},
        {"a count of 0", count_is(0), damaged},
        {"a count above the records that decrypt", count_is(uint8_t(records_ + 1)), damaged},
        // The newest record, the seal, left out: its configuration requires it.
        {"a count one less", count_is(uint8_t(records_ - 1)), damaged},
        {"the extra file's stored data size 2 GiB", field_is("EXTRA", 23, 0x7FFFFFFF), failure},
        {"the player's stored data beyond the file", field_is("STUB", 19, 0x7FFFFF00), failure},
        {"the main entry's stream beyond the file", field_is("SAVER", 19, 0x7FFFFF00), failure},
        // What the expansion does with it shows without the seal, which
        // refuses the changed bytes before anything is written.
        {"the main entry's stream claims 4 GiB, unsealed",
         without_seal(huge, records_, bench_.config_offset()), failure, &unsealed},
        {"the main entry's stream claims 4 GiB, sealed", huge, damaged},
    };
    for (const Case& c : cases) {
        InstallOutcome got = install(c.file, c.config);
        EXPECT_EQ(got.succeeded, 0) << c.what;
        EXPECT_EQ(got.boxes, c.boxes) << c.what;
        bool broken = false;
        std::string rule = failure_rule(got, clean_, &broken);
        EXPECT_FALSE(broken) << c.what << ": " << rule;
        EXPECT_EQ(got.windows.count("Aquarium.scr"), 0u) << c.what;
    }

    // An entry whose size reads negative does not exist, by the sequence's
    // rule: without STUB the player is PROJECTOR alone.
    InstallOutcome negative = install(field_is("STUB", 23, 0x80000000u));
    EXPECT_EQ(negative.succeeded, 1);
    EXPECT_EQ(negative.windows["Aquarium.exe"], hardening_files().at("projector.bin"));

    // A compressed entry's stream ends itself: a wrong data size in its record
    // does not matter, and the content comes out exact.
    InstallOutcome got = install(field_is("SAVER", 23, 0x7FFFFFFF));
    EXPECT_EQ(got.succeeded, 1);
    EXPECT_EQ(got.windows, clean_.windows);

    // An inline length past 16: the entry reads as empty; SWFTERM adds nothing
    // to the player, and the install goes on.
    got = install(edit_directory(good_, records_, [&](uint8_t* plain) {
        record_named(plain, records_, "SWFTERM")[0] = 200;
    }));
    EXPECT_EQ(got.succeeded, 1);
    const Bytes& player = clean_.windows.at("Aquarium.exe");
    const size_t trailer = hardening_files().at("swfterm.bin").size();
    EXPECT_EQ(got.windows["Aquarium.exe"], Bytes(player.begin(), player.end() - long(trailer)));
}

// Entry names never become paths: the installer looks entries up by the
// names its configuration gives and writes the files its configuration names.
TEST_F(InstallBadInput, HostileEntryNamesAreNeverPaths) {
    InstallOutcome got = install(edit_directory(good_, records_, [&](uint8_t* plain) {
        uint8_t* readme = record_named(plain, records_, "README");  // not used without action 3
        memset(readme + 3, 0, 16);
        memcpy(readme + 3, "..\\..\\evil.exe", 14);
    }));
    EXPECT_EQ(got.succeeded, 1);
    EXPECT_EQ(got.windows, clean_.windows);
    EXPECT_FALSE(file_exists(bench_.windows_folder() + "\\..\\..\\evil.exe"));
    EXPECT_FALSE(file_exists(bench_.windows_folder() + "\\..\\evil.exe"));
}

// A configuration edited after build names files outside the Windows
// directory (an unsealed installer, which carries no check of its
// configuration): it is damaged, and nothing is written anywhere.
TEST_F(InstallBadInput, FileNamesThatLeaveTheirFolderAreDamage) {
    const Bytes unsealed = without_seal(good_, records_, bench_.config_offset());
    // The configuration's five file names, in kConfigFileNameFields' order.
    enum { SCR, PLAYER, EXTRA, RUNTIME, README_NAME };
    struct Case {
        int field;
        const char* name;
        bool sound;
    } cases[] = {
        {SCR, "..\\evil.scr", false},      {SCR, "C:\\evil.scr", false},
        {SCR, "C:evil.scr", false},        {SCR, "sub/evil.scr", false},
        {SCR, "NUL.txt", false},           {SCR, "CON .scr", false},
        {SCR, "evil.scr.", false},         {SCR, "evil.scr ", false},
        {SCR, "ev\til.scr", false},        {PLAYER, "..\\x.exe", false},
        {EXTRA, "com1.dat", false},        {RUNTIME, "C:\\x.dll", false},
        {README_NAME, "..\\r.txt", false}, {SCR, "Other.scr", true},  // a sound change installs
    };
    for (const Case& c : cases) {
        ConfigBlock config = bench_.plain_config();
        memset(config.data.sealed, 0, sizeof config.data.sealed);
        char* field = reinterpret_cast<char*>(&config.data) + kConfigFileNameFields[c.field];
        strcpy(field, c.name);
        ASSERT_EQ(scramble_config(&config), 1);
        InstallOutcome got = install(unsealed, &config);
        EXPECT_EQ(got.exit_code, c.sound ? INSTALL_EXIT_DONE : INSTALL_EXIT_FAILED) << c.name;
        if (c.sound) continue;
        EXPECT_EQ(got.boxes, std::vector<std::string>{kDamagedMessage}) << c.name;
        EXPECT_TRUE(got.windows.empty() && got.temp.empty()) << c.name;
        EXPECT_FALSE(file_exists(bench_.windows_folder() + "\\..\\evil.scr")) << c.name;
    }
}

// A complete archive appended after the certificate table of a signed
// installer: the signed file as its first entry, the package's entries
// copied after it, a seal over everything in front of its directory. It would
// install as a sound package; bytes after a signature are damage.
TEST_F(InstallBadInput, AnArchiveAppendedAfterTheSignatureIsDamage) {
    Bytes signed_file = good_;
    ASSERT_EQ(signed_file.size() % 8, 0u);
    const uint32_t nt = load_le32(&signed_file[0x3C]);
    const uint32_t optional = nt + 24;
    const bool plus = load_le16(&signed_file[optional]) == 0x20B;
    const uint32_t entry = optional + (plus ? 112 : 96) + 4 * 8;  // data directory 4
    const Bytes table = fixture_certificate_table(700);
    store_le32(&signed_file[entry], uint32_t(signed_file.size()));
    store_le32(&signed_file[entry + 4], uint32_t(table.size()));
    signed_file.insert(signed_file.end(), table.begin(), table.end());
    const std::string signed_path = bench_.work_file("signed.exe");
    write_file(signed_path.c_str(), signed_file);
    EXPECT_EQ(bench_.run_flow(signed_path, stored_config_).windows, clean_.windows)
        << "signed, it installs as before";

    const std::string appended = bench_.work_file("appended.exe");
    TestArchives archives;
    ArchiveReader* in = &archives.reader;
    ArchiveWriter* w = &archives.writer;
    ASSERT_NE(archive_open_read(in, signed_path.c_str()), kFileInvalid);
    archive_open_write(w, appended.c_str());
    archive_add_memory(w, signed_file.data(), uint32_t(signed_file.size()), kInstallerEntryName, 0);
    for (int i = 1; i < archive_entry_count(in); i++) {
        char name[ARCHIVE_NAME_SIZE + 1];
        entry_name(archive_entry_at(in, i), name);
        if (strcmp(name, ARCHIVE_SEAL_NAME) == 0) continue;
        if (entry_kind(archive_entry_at(in, i)) == ARCHIVE_KIND_INLINE) {
            uint8_t bytes[ARCHIVE_INLINE_MAX];
            int length = 0;
            if (archive_read_inline(in, name, bytes, &length))
                archive_add_inline(w, name, bytes, length);
        } else {
            archive_copy_entry(in, w, name, ARCHIVE_COPY_KEEP);
        }
    }
    archive_add_seal(w);
    archive_close(w);
    archive_close(in);
    ASSERT_EQ(archive_error(w), 0u);

    InstallOutcome got = bench_.run_flow(appended, stored_config_);
    EXPECT_EQ(got.exit_code, INSTALL_EXIT_FAILED);
    EXPECT_EQ(got.boxes, std::vector<std::string>{kDamagedMessage});
    EXPECT_TRUE(got.windows.empty() && got.temp.empty());
}

// Another program holds a target file open without sharing.
TEST_F(InstallBadInput, ALockedTargetFile) {
    HANDLE lock = INVALID_HANDLE_VALUE;
    auto lock_in_windows = [&](const char* name) {
        return [&, name] {
            std::string path = bench_.windows_folder() + "\\" + name;
            write_file(path.c_str(), bytes_of("in use"));
            lock = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        };
    };
    // The screensaver file: it cannot be replaced; nothing is written.
    bench_.before_next_run(lock_in_windows("Aquarium.scr"));
    InstallOutcome got = bench_.run_flow(bench_.installer(), stored_config_);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    CloseHandle(lock);
    EXPECT_EQ(got.succeeded, 0);
    EXPECT_EQ(got.boxes, std::vector<std::string>{kHardeningFailure});
    EXPECT_EQ(got.windows.size(), 1u);  // the locked file, read back below
    EXPECT_EQ(read_whole_file(bench_.windows_folder() + "\\Aquarium.scr"), "in use");

    // The player: the screensaver file is deleted, the extra file stays, the
    // locked player is untouched.
    bench_.before_next_run(lock_in_windows("Aquarium.exe"));
    got = bench_.run_flow(bench_.installer(), stored_config_);
    CloseHandle(lock);
    EXPECT_EQ(got.succeeded, 0);
    EXPECT_EQ(got.boxes, std::vector<std::string>{kHardeningFailure});
    EXPECT_EQ(got.windows.count("Aquarium.scr"), 0u);
    EXPECT_EQ(got.windows["Aquarium.dat"], clean_.windows.at("Aquarium.dat"));
    EXPECT_EQ(read_whole_file(bench_.windows_folder() + "\\Aquarium.exe"), "in use");
    EXPECT_EQ(got.windows.size(), 2u);
}

}  // namespace
