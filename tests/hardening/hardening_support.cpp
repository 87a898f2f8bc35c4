/*
 * Helpers shared by the hardening tests. run_scrpack drives scrpack_main in-process and captures
 * its two streams. SmallPackage fills a scratch folder with a package's files and manifest and
 * builds it through run_scrpack. BuiltPackageTest::SetUp builds once, keeps the installer's bytes
 * and record count, and passes the open reader to read_back. sweep_faults runs a callback once per
 * injected fault, and the directory editors descramble the file's trailing records (40 bytes
 * each), change them, and scramble them again.
 */
#include "hardening_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "archive/archive.h"
#include "cipher/cipher.h"
#include "support/test_package.h"
#include "tools/scrpack/scrpack.h"

namespace fs = std::filesystem;

// "scrpack" becomes argv[0]; argv points into args, which stays alive until scrpack_main returns.
ScrpackResult run_scrpack(std::vector<std::string> args) {
    args.insert(args.begin(), "scrpack");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    int status = scrpack_main(int(argv.size()), argv.data(), out, err, false);
    return {status, out.str(), err.str()};
}

namespace {

const char kInstallerLines[] = R"(scr_file_name = "Aquarium.scr"
player_file_name = "Aquarium.exe"
extra_file_name = "Aquarium.dat"
failure_message = "The Aquarium could not be installed."
post_install_action = "open-readme"
readme_file_name = "aquarium.txt"
runtime_file_name = "AquaRT.dll"
runtime_entry = "RT"
extra_entry = "EXTRA"
)";

}  // namespace

// A folder left by an earlier run of the same name is removed first, so its files cannot leak into
// this package; errors go to ec and are ignored.
SmallPackage::SmallPackage(const std::string& name) : dir_("hp_" + name) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::create_directories(dir_, ec);
    put("stub.bin", stand_in_pe_stub(3000));
    Bytes saver(12000);  // text that packs well, the marker in its first expanded buffer
    // The 20-byte phrase repeats, XORed with i / 997, so the pattern shifts every 997 bytes: byte
    // 1000 is the phrase's byte 0 XOR 1.
    for (size_t i = 0; i < saver.size(); i++)
        saver[i] = uint8_t("screensaver program "[i % 20] ^ (i / 997));
    put_marker(saver, 5000);
    put("saver.scr", saver);
    put("movie.swf", pattern_bytes(12000, 3));  // noise: two compressed blocks
    put("player.exe", pattern_bytes(1500, 5));
    put("extra.dat", bytes_of("extra file\r\n"));
    put("rt.dll", pattern_bytes(700, 9));
    put("readme.txt", bytes_of("Read me.\r\n"));
    // MOVIE2 names the same file as MOVIE, and RT names no storage.
    const std::initializer_list<TestEntry> entries = {
        {"SAVER", "saver.scr", "compressed"},  {"MOVIE", "movie.swf", "compressed"},
        {"MOVIE2", "movie.swf", "compressed"}, {"PROJECTOR", "player.exe", "stored", 0x5A},
        {"EXTRA", "extra.dat", "stored"},      {"RT", "rt.dll"},
        {"README", "readme.txt", "inline"}};
    put("m.toml",
        bytes_of(
            test_manifest(std::string(kInstallerLines) + kContentEntryLines, entries).c_str()));
    // Kept so tests can compare extracted entries with the files they came from.
    for (const TestEntry& entry : entries) entries_.emplace_back(entry.name, entry.file);
}

SmallPackage::~SmallPackage() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void SmallPackage::put(const std::string& name, const Bytes& bytes) const {
    write_file(path(name).c_str(), bytes);
}

Bytes SmallPackage::get(const std::string& name) const { return read_file(path(name).c_str()); }

ScrpackResult SmallPackage::build(const std::string& out) const {
    return run_scrpack({"build", path("m.toml"), "--stub", path("stub.bin"), "-o", path(out)});
}

// When entry_ is set, its data offset is found before read_back runs, so read_back can use
// entry_offset_.
void BuiltPackageTest::SetUp() {
    ScrpackResult r = package_.build();
    ASSERT_EQ(r.status, 0) << r.err;
    good_ = package_.get("out.exe");
    TestArchives archives;
    ArchiveReader* in = &archives.reader;
    ASSERT_NE(archive_open_read(in, package_.path("out.exe").c_str()), kFileInvalid);
    records_ = archive_entry_count(in);
    if (entry_) entry_offset_ = data_offset_of(in, entry_);
    read_back(in);
}

// A missing entry is a non-fatal failure that yields 0, so the test goes on.
size_t data_offset_of(const ArchiveReader* in, const char* entry) {
    const ArchiveEntry* found = archive_find(in, entry, ARCHIVE_FIND_DATA);
    EXPECT_NE(found, nullptr) << entry;
    return found ? size_t(entry_data_offset(found)) : 0;
}

// The order is read fails, read short, write fails, write short. With 5 reads and 4 writes this
// makes 2×6 + 2×5 = 22 cases.
int sweep_faults(const uint32_t calls[2], bool each_kind_fails, const FaultCase& run_case) {
    int cases = 0;
    for (FileOp op : {FILE_OP_READ, FILE_OP_WRITE}) {
        for (FileFault fault : {FILE_FAULT_FAIL, FILE_FAULT_SHORT}) {
            int failed = 0;
            // nth reaches one past the clean count, so the last run in each group aims at a call a
            // clean build never made.
            for (uint32_t nth = 1; nth <= calls[op] + 1; nth++) {
                std::string label = std::string(op == FILE_OP_READ ? "read " : "write ") +
                                    std::to_string(nth) +
                                    (fault == FILE_FAULT_FAIL ? " fails" : " comes short");
                if (run_case(op, nth, fault, label)) failed++;
                cases++;
            }
            // The sweep reaches the calls: each kind of fault fails some run.
            if (each_kind_fails) {
                EXPECT_GE(failed, 1) << op << " " << fault;
            }
        }
    }
    return cases;
}

std::string tally_text(const Tally& tally) {
    std::string text;
    for (const auto& [outcome, count] : tally)
        text += "  " + std::to_string(count) + "  " + outcome + "\n";
    return text;
}

// The directory is the file's last records × 40 bytes; with 8 records, the last 320. file is a
// copy, so the caller's bytes stay unchanged.
Bytes edit_directory(Bytes file, int records, const std::function<void(uint8_t* plain)>& edit) {
    uint8_t* block = file.data() + file.size() - size_t(records) * 40;
    cipher_run_once(CIPHER_DIRECTORY_KEY, block, uint32_t(records) * 40, CIPHER_DECRYPT);
    edit(block);
    cipher_run_once(CIPHER_DIRECTORY_KEY, block, uint32_t(records) * 40, CIPHER_ENCRYPT);
    return file;
}

uint8_t* record_named(uint8_t* plain, int records, const char* name) {
    for (int i = 0; i < records; i++) {
        uint8_t* record = plain + 40 * i;
        // The name sits at byte 3 of a record; strncmp compares up to 16 bytes and stops at a NUL.
        if (strncmp(reinterpret_cast<const char*>(record + 3), name, 16) == 0) return record;
    }
    return nullptr;
}

// Little-endian: 0x7FFFFF00 is stored as 00 FF FF 7F.
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// The EXPECTs check that the block descrambles, is marked sealed and scrambles again.
ConfigBlock without_seal_mark(ConfigBlock stored) {
    EXPECT_EQ(descramble_config(&stored), 1);
    EXPECT_EQ(config_sealed(&stored), 1);
    memset(stored.data.sealed, 0, sizeof stored.data.sealed);
    EXPECT_EQ(scramble_config(&stored), 1);
    return stored;
}

Bytes without_seal(const Bytes& file, int records, size_t config_at) {
    Bytes copy = file;
    ConfigBlock config;
    memcpy(&config, copy.data() + config_at, sizeof config);
    config = without_seal_mark(config);
    memcpy(copy.data() + config_at, &config, sizeof config);
    uint8_t* block = copy.data() + copy.size() - size_t(records) * 40;
    cipher_run_once(CIPHER_DIRECTORY_KEY, block, uint32_t(records) * 40, CIPHER_DECRYPT);
    // The seal, added last, is the directory's first record in the file.
    EXPECT_EQ(strncmp(reinterpret_cast<const char*>(block + 3), "INSTALLER.SEAL", 16), 0);
    // The count byte is in the file's last record. With 9 records, byte 320 becomes 8.
    block[40 * (records - 1)] = uint8_t(records - 1);  // the count, in the first added
    // The first record, the seal, is dropped, and the 8 × 40 bytes after it are scrambled again as
    // a directory of their own.
    Bytes rest(block + 40, block + size_t(records) * 40);
    cipher_run_once(CIPHER_DIRECTORY_KEY, rest.data(), uint32_t(rest.size()), CIPHER_ENCRYPT);
    copy.resize(copy.size() - size_t(records) * 40);
    copy.insert(copy.end(), rest.begin(), rest.end());
    return copy;
}
