// scrpack, run in-process through its command line: manifests good and bad,
// round trips, aliases, determinism, hostile names and damaged files.
#include "tools/scrpack/scrpack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "archive/archive.h"
#include "codec/codec.h"
#include "support/archive_fixture.h"
#include "support/pe_fixture.h"
#include "support/test_files.h"
#include "transfer/transfer.h"

namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

Bytes with_marker(Bytes bytes, size_t at) {
    memcpy(bytes.data() + at, "1ULG2ULG", 8);
    return bytes;
}

// A stand-in for the installer program: some bytes, then its configuration's
// place (the marker and 872 bytes of room) at a 16-byte boundary.
Bytes fake_stub() {
    Bytes stub = pattern_bytes(5000, 77);
    stub = with_marker(stub, 1024);
    memset(stub.data() + 1032, 0, CONFIG_DATA_SIZE);
    return stub;
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Compressible content of the given size.
Bytes saver_bytes(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; i++) b[i] = uint8_t("screensaver program "[i % 20] ^ (i / 4096));
    return b;
}

const char* const kMinimal = R"([installer]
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

class Scrpack : public ::testing::Test {
  public:
    void SetUp() override {
        dir_ = std::string("sp_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::error_code ec;
        fs::remove_all(dir_, ec);
        fs::create_directories(dir_);
        put("stub.bin", fake_stub());
        put("saver.scr", with_marker(saver_bytes(42000), 20000));
        put("player.exe", pattern_bytes(30000, 5));
        put("movie.swf", saver_bytes(25000));
        put("readme.txt", text_bytes("Read me.\r\n"));
    }
    void TearDown() override {
        std::error_code ec;
        archive_reset_errors(1);
        fs::remove_all(dir_, ec);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void put(const std::string& name, const Bytes& bytes) { write_file(path(name).c_str(), bytes); }
    void manifest(const std::string& text) { put("m.toml", text_bytes(text)); }
    Bytes get(const std::string& name) const { return read_file(path(name).c_str()); }

    Result run(std::vector<std::string> args) {
        args.insert(args.begin(), "scrpack");
        std::vector<const char*> argv;
        for (auto& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        int status = scrpack_main(int(argv.size()), argv.data(), out, err, false);
        return {status, out.str(), err.str()};
    }
    Result build(const std::string& output = "out.exe") {
        return run({"build", path("m.toml"), "--stub", path("stub.bin"), "-o", path(output)});
    }
    // The configuration as the installer will read it.
    ConfigBlock config_of(const std::string& file) {
        ConfigBlock block{};
        std::ostringstream out, err;
        Console console{out, err, true, false};
        EXPECT_TRUE(open_input_archive(path(file), console)) << err.str();
        EXPECT_TRUE(read_installer_config(&block));
        archive_close(archive_input_handle());
        return block;
    }

    std::string dir_;
};

// The configuration of an installer, kept while a field is read from it.
struct ConfigRef {
    ConfigBlock block;
    ConfigRef(Scrpack* test, const char* file);
    operator const ConfigBlock*() const { return &block; }
};

ConfigRef::ConfigRef(Scrpack* test, const char* file) : block(test->config_of(file)) {}

// ---- Manifests ---------------------------------------------------------------

struct BadManifest {
    std::string text;
    std::string expected;  // after the manifest's path
};

TEST_F(Scrpack, RefusesBadManifestsWithLineAndReason) {
    put("nomarker.bin", saver_bytes(3000));
    put("big.bin", Bytes(17, 'x'));
    const std::string head =
        "[installer]\nscr_file_name = \"A.scr\"\nplayer_file_name = \"A.exe\"\n";
    const std::string saver = "\n[[entry]]\nname = \"SAVER\"\nfile = \"saver.scr\"\n";
    const std::string player = "\n[[entry]]\nname = \"PROJECTOR\"\nfile = \"player.exe\"\n";
    std::string many = head + "main_entry = \"SAVER\"\n" + saver + player;
    for (int i = 0; i < 29; i++)  // 31 entries: one too many
        many += "\n[[entry]]\nname = \"E" + std::to_string(i) + "\"\nfile = \"readme.txt\"\n";
    // Lines 1-3: the head; line 4: main_entry or the first addition.
    const std::vector<BadManifest> table = {
        {"[installer]\nscr_file_name = \"A.scr\n", ":2: error: "},
        {"title = \"x\"\n" + head,
         ":1: error: unknown key 'title' (expected [installer] and [[entry]])"},
        {head + "colour = 3\n", ":4: error: unknown key 'colour' in [installer]"},
        {head + "main_entry = \"SAVER\"\n" + player +
             "\n[[entry]]\nname = \"SAVER\"\nfile = \"saver.scr\"\nsize = 1\n",
         ":13: error: unknown key 'size' in [[entry]]"},
        {head + "runtime_entry = \"ABCD\"\n",
         ":4: error: 'runtime_entry' holds at most 3 characters; this text has 4"},
        {head + "action_command = \"" + std::string(52, 'c') + "\"\n",
         ":4: error: 'action_command' holds at most 51 characters; this text has 52"},
        {head + "progress_text = \"" + std::string(128, 'p') + "\"\n",
         ":4: error: 'progress_text' holds at most 127"},
        {head + "question_text = \"\xE4\xB8\xAD\"\n",
         ":4: error: 'question_text': the character U+4E2D has no place"},
        {head + "final_message = \"a\\u0000b\"\n",
         ":4: error: 'final_message' contains a NUL character"},
        {head + "show_progress = 1\n", ":4: error: 'show_progress' must be true or false"},
        {head + "patch_value_a = 256\n",
         ":4: error: 'patch_value_a' must be an integer from 0 to 255"},
        {head + "post_install_action = \"reboot\"\n",
         ":4: error: 'post_install_action' must be \"none\""},
        {head + "progress_total = -5\n",
         ":4: error: 'progress_total' must be an integer from 0 to 2147483647"},
        {head + "main_entry = \"SAVER\"\n" + saver + player +
             "\n[[entry]]\nname = \"SEVENTEEN_LETTERS\"\nfile = \"readme.txt\"\n",
         ":14: error: entry name 'SEVENTEEN_LETTERS' is longer than 16 bytes"},
        {head + "main_entry = \"SAVER\"\n" + saver + player +
             "\n[[entry]]\nname = \"saver\"\nfile = \"readme.txt\"\n",
         ":14: error: entry name 'saver' is already used at line 6 (names ignore case)"},
        {head + "main_entry = \"SAVER\"\n" + saver + player +
             "\n[[entry]]\nname = \"../x\"\nfile = \"readme.txt\"\n",
         ":14: error: entry name '../x' is refused: it contains a path separator"},
        {head + "main_entry = \"SAVER\"\n" + saver + player +
             "\n[[entry]]\nname = \"Installer\"\nfile = \"readme.txt\"\n",
         ":14: error: entry name 'Installer' is taken by the installer program itself"},
        {head + "main_entry = \"SAVER\"\n" + saver + player +
             "\n[[entry]]\nname = \"installer.seal\"\nfile = \"readme.txt\"\n",
         ":14: error: entry name 'installer.seal' is reserved for the installer's seal, which "
         "build adds"},
        {many,
         ":126: error: too many entries: 31 entries, the installer program and the seal make 33 "
         "records; an archive holds at most 32"},
        {head + player, ":1: error: 'main_entry' is not set"},
        {head + "main_entry = \"MISSING\"\n" + saver + player,
         ":4: error: main_entry 'MISSING' is not provided by any [[entry]]"},
        {head + "main_entry = \"SAVER\"\n" + player +
             "\n[[entry]]\nname = \"SAVER\"\nfile = \"readme.txt\"\nstorage = \"inline\"\n",
         ":10: error: entry 'SAVER' (main_entry) must be stored or compressed"},
        {head + "main_entry = \"SAVER\"\n" + saver, ":3: error: no entry provides 'PROJECTOR'"},
        {head + "main_entry = \"SAVER\"\n" + saver + player +
             "\n[[entry]]\nname = \"STUB\"\nfile = \"readme.txt\"\n",
         ":14: error: entry 'STUB' makes the installer write the player file from STUB, PROJECTOR "
         "and SWFTERM, "
         "but no entry provides 'SWFTERM'"},
        {head +
             "main_entry = \"SAVER\"\npost_install_action = \"open-readme\"\nreadme_file_name = "
             "\"r.txt\"\n" +
             saver + player,
         ":5: error: post_install_action opens the README, but no entry provides 'README'"},
        {head + "main_entry = \"SAVER\"\npost_install_action = 3\n" + saver + player +
             "\n[[entry]]\nname = \"README\"\nfile = \"readme.txt\"\n",
         ":1: error: 'readme_file_name' is empty: post_install_action opens the README"},
        {head + "main_entry = \"SAVER\"\nextra_entry = \"EXTRA\"\n" + saver + player +
             "\n[[entry]]\nname = \"EXTRA\"\nfile = \"readme.txt\"\n",
         ":1: error: 'extra_file_name' is empty: the installer extracts 'EXTRA' to that file name"},
        {"[installer]\nplayer_file_name = \"A.exe\"\nmain_entry = \"SAVER\"\n" + saver + player,
         ":1: error: 'scr_file_name' is empty"},
        {head + "main_entry = \"SAVER\"\n" + player +
             "\n[[entry]]\nname = \"SAVER\"\nfile = \"gone.scr\"\n",
         ":10: error: entry 'SAVER': the file 'gone.scr' does not exist"},
        {head + "main_entry = \"SAVER\"\n" + saver + player +
             "\n[[entry]]\nname = \"BIG\"\nfile = \"big.bin\"\nstorage = \"inline\"\n",
         ":14: error: entry 'BIG': an inline entry holds at most 16 bytes; 'big.bin' has 17"},
        {head + "main_entry = \"SAVER\"\n" + saver +
             "\n[[entry]]\nname = \"PROJECTOR\"\nfile = \"player.exe\"\nxor = 0x5A\n",
         ":13: error: 'xor' applies to stored entries only"},
        {head + "main_entry = \"SAVER\"\n" + saver +
             "\n[[entry]]\nname = \"PROJECTOR\"\nfile = \"player.exe\"\nstorage = \"zip\"\n",
         ":13: error: 'storage' must be \"compressed\", \"stored\" or \"inline\""},
        {head + "main_entry = \"SAVER\"\n\n[entry]\nname = \"SAVER\"\nfile = \"saver.scr\"\n",
         ":6: error: 'entry' must be a list of tables"},
        {head + "main_entry = \"SAVER\"\n" + saver + "\n[[entry]]\nname = \"PROJECTOR\"\n",
         ":10: error: this [[entry]] has no 'file'"},
        {head + "main_entry = \"SAVER\"\n" + player +
             "\n[[entry]]\nname = \"SAVER\"\nfile = \"nomarker.bin\"\n",
         ":10: error: main entry 'SAVER' (nomarker.bin) holds no settings marker \"1ULG2ULG\""},
    };
    for (const BadManifest& row : table) {
        manifest(row.text);
        Result r = build();
        EXPECT_EQ(r.status, EXIT_USAGE) << row.text;
        EXPECT_NE(r.err.find(path("m.toml") + row.expected), std::string::npos)
            << "expected: " << row.expected << "\ngot: " << r.err;
        EXPECT_FALSE(file_exists(path("out.exe").c_str()));
    }
    // One entry fewer fills the directory exactly.
    manifest(many.substr(0, many.rfind("\n[[entry]]")));
    Result full = build();
    EXPECT_EQ(full.status, 0) << full.err;
    EXPECT_NE(full.out.find(" 32 records"), std::string::npos) << full.out;
}

TEST_F(Scrpack, WarnsOfSkippedEntriesAndLargeTotalsButBuilds) {
    manifest(std::string(kMinimal).replace(
        strlen("[installer]\n"), 0, "content_entry_1 = \"MOVIE\"\nprogress_total = 67108864\n"));
    Result r = build();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.err.find("m.toml:2: warning: 'content_entry_1' 'MOVIE' is not provided by any [[entry]]; "
                   "the installer skips it"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("m.toml:3: warning: 'progress_total' is 64 MiB or more"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(config_progress_total(ConfigRef(this, "out.exe")), 67108864);

    manifest(
        "[installer]\nscr_file_name = \"Aquarium\"\nplayer_file_name = \"Player\"\n"
        "make_preview = true\n" +
        std::string(kMinimal).substr(std::string(kMinimal).find("main_entry")));
    r = build();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("m.toml:2: warning: 'scr_file_name' does not end in .scr"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("m.toml:3: warning: 'player_file_name' has no '.', so the preview file"),
              std::string::npos)
        << r.err;
}

// ---- Round trip ---------------------------------------------------------------

const char* const kFull = R"([installer]
scr_file_name = "Aquarium.scr"
player_file_name = "Aquarium.exe"
question_text = "Install the Aquarium screensaver? Très joli."
final_message = "Done."
show_progress = true
progress_text = "Installing the Aquarium..."
post_install_action = "open-readme"
readme_file_name = "aquarium.txt"
patch_value_a = 1
patch_value_b = 2
main_entry = "SAVER"
content_entry_1 = "MOVIE"
content_entry_2 = "MOVIE2"

[[entry]]
name = "SAVER"
file = "saver.scr"

[[entry]]
name = "MOVIE"
file = "movie.swf"

[[entry]]
name = "MOVIE2"
file = "./movie.swf"

[[entry]]
name = "PROJECTOR"
file = "player.exe"
storage = "stored"
xor = 0x5A

[[entry]]
name = "README"
file = "readme.txt"
storage = "inline"
)";

TEST_F(Scrpack, BuildListVerifyExtractConfigRoundTrip) {
    manifest(kFull);
    Result r = build();
    ASSERT_EQ(r.status, 0) << r.err;

    Result list = run({"list", path("out.exe")});
    EXPECT_EQ(list.status, 0);
    for (const char* row :
         {"INSTALLER        stored", "SAVER            compressed", "MOVIE2           compressed",
          "PROJECTOR        stored       5A", "README           inline"}) {
        EXPECT_NE(list.out.find(row), std::string::npos) << row << "\n" << list.out;
    }
    EXPECT_NE(list.out.find("same data as MOVIE"), std::string::npos) << list.out;
    const size_t directory = get("out.exe").size() - 7 * ARCHIVE_RECORD_SIZE;
    EXPECT_NE(list.out.find("INSTALLER.SEAL   inline        -          -          8          8        -      -"
                            "  the seal of the " +
                            std::to_string(directory) + " bytes in front of the directory"),
              std::string::npos)
        << list.out;

    Result verify = run({"verify", path("out.exe")});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out.rfind("seal: ok\n", 0), 0u) << verify.out;  // first
    EXPECT_NE(verify.out.find("all 7 entries sound, sealed, configuration readable"),
              std::string::npos)
        << verify.out;

    Result extract = run({"extract", path("out.exe"), "-C", path("x")});
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(get("x/SAVER"), get("saver.scr"));
    EXPECT_EQ(get("x/MOVIE2"), get("movie.swf"));
    EXPECT_EQ(get("x/PROJECTOR"), get("player.exe"));  // unscrambled
    EXPECT_EQ(get("x/README"), get("readme.txt"));
    Bytes stub = get("x/INSTALLER");
    ASSERT_EQ(stub.size(), fake_stub().size());
    EXPECT_EQ(memcmp(stub.data() + 1024, "3U3G", 4), 0);  // the configuration, patched in scrambled

    // The printed configuration is a manifest that builds the same installer
    // from the extracted files.
    Result config = run({"config", path("out.exe")});
    ASSERT_EQ(config.status, 0) << config.err;
    EXPECT_NE(config.out.find("question_text = \"Install the Aquarium screensaver? Très joli.\""),
              std::string::npos);
    put("x/m.toml", text_bytes(config.out));
    Result again =
        run({"build", path("x/m.toml"), "--stub", path("stub.bin"), "-o", path("again.exe")});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(get("again.exe"), get("out.exe"));

    // What the installer reads: 8-bit text, its fields, the bytes the codec will write.
    ConfigBlock block = config_of("out.exe");
    EXPECT_STREQ(config_question_text(&block), "Install the Aquarium screensaver? Tr\xE8s joli.");
    EXPECT_STREQ(config_main_entry(&block), "SAVER");
    EXPECT_EQ(config_post_install_action(&block), 3);
    EXPECT_EQ(uint8_t(config_patch_value_a(&block) - config_patch_value_b(&block)), 0xFF);
    EXPECT_TRUE(config_show_progress(&block));
    EXPECT_EQ(config_progress_total(&block),
              42000 + 25000);  // SAVER, MOVIE once; stored and inline: nothing
}

TEST_F(Scrpack, SameInputsGiveTheSameBytes) {
    manifest(kFull);
    ASSERT_EQ(build("a.exe").status, 0);
    ASSERT_EQ(build("b.exe").status, 0);
    EXPECT_EQ(get("a.exe"), get("b.exe"));
    EXPECT_FALSE(get("a.exe").empty());
}

TEST_F(Scrpack, EntriesOfOneFileAndStorageShareTheirData) {
    manifest(std::string(kMinimal) +
             "\n[[entry]]\nname = \"A\"\nfile = \"movie.swf\"\n"
             "\n[[entry]]\nname = \"B\"\nfile = \"./movie.swf\"\n"
             "\n[[entry]]\nname = \"C\"\nfile = \"movie.swf\"\nstorage = \"stored\"\n"
             "\n[[entry]]\nname = \"D\"\nfile = \"movie.swf\"\nstorage = \"stored\"\nxor = 1\n"
             "\n[[entry]]\nname = \"E\"\nfile = \"movie.swf\"\nstorage = \"stored\"\n");
    ASSERT_EQ(build().status, 0);
    archive_reset_errors(1);
    ASSERT_NE(archive_open_read(path("out.exe").c_str()), kFileInvalid);
    EXPECT_TRUE(archive_same_data("A", "B"));  // the installer's own test
    EXPECT_TRUE(archive_same_data("C", "E"));
    EXPECT_FALSE(archive_same_data("A", "C"));  // another storage
    EXPECT_FALSE(archive_same_data("C", "D"));  // another key
    // The manifest's 7, the installer, the seal.
    EXPECT_EQ(archive_entry_count(), 9);
    // Only one copy of each data area is in the file.
    int64_t size = file_size(archive_input_handle());
    archive_close(archive_input_handle());
    int64_t areas = 0;
    for (const char* name : {"INSTALLER", "SAVER", "PROJECTOR", "A", "C", "D"}) {
        archive_open_read(path("out.exe").c_str());
        areas += archive_stored_size(name);
        archive_close(archive_input_handle());
    }
    EXPECT_EQ(size, (areas + 7) / 8 * 8 + 9 * ARCHIVE_RECORD_SIZE);  // data padded to 8
}

// ---- The main entry's marker --------------------------------------------------

// What the installer does with the main entry: copies it with 0x3200 after
// arming its 20-byte settings payload.
bool installer_copies(const std::string& archive, const char* name) {
    archive_reset_errors(1);
    FileHandle in = archive_open_read(archive.c_str());
    std::string copy = archive + ".scr";
    FileHandle out = archive_open_write(copy.c_str());
    uint8_t payload[20] = {7, 0, 0, 0, 0x32};
    patch_arm(payload, 20, 0, 0);
    int ok = in != kFileInvalid && out != kFileInvalid &&
             archive_copy_entry(name, TRANSFER_EXPAND | TRANSFER_SCAN | TRANSFER_UNSCRAMBLE);
    archive_close(out);
    archive_close(in);
    archive_reset_errors(1);
    std::remove(copy.c_str());
    return ok;
}

// An archive of the entry alone, written with the core: what the installer
// would meet if build had let the entry through.
std::string plain_archive(const std::string& dir, const std::string& file, bool compressed) {
    std::string path = dir + "/plain.bin";
    archive_reset_errors(1);
    FileHandle out = archive_open_write(path.c_str());
    archive_add_file(file.c_str(), "SAVER", compressed ? TransferFlags(TRANSFER_COMPRESS) : 0u);
    archive_close(out);
    archive_reset_errors(1);
    return path;
}

TEST_F(Scrpack, AcceptsTheMainEntryExactlyWhenTheInstallerCanPatchIt) {
    struct Case {
        size_t marker;
        size_t size;
        const char* storage;
        bool accepted;
    };
    const Case table[] = {
        {10231, 40000, "compressed", true},   // one byte after it in the buffer
        {10232, 40000, "compressed", false},  // ends the 10240-byte buffer
        {10236, 40000, "compressed", false},  // straddles two buffers
        {10236, 40000, "stored", true},
        {16375, 40000, "stored", true},
        {16376, 40000, "stored", false},
        {16380, 40000, "stored", false},
        {16380, 40000, "compressed", true},
        {10225, 40000, "compressed", true},  // the payload runs on into the next buffer
        {100, 128, "stored", true},          // 20 bytes after the marker: just enough
        {100, 127, "stored", false},
        {100, 127, "compressed", false},
    };
    for (const Case& c : table) {
        put("saver.scr", with_marker(saver_bytes(c.size), c.marker));
        manifest(std::string(kMinimal).replace(
            strlen(kMinimal) - strlen("\n[[entry]]\nname = \"PROJECTOR\"\nfile = \"player.exe\"\n"),
            0, std::string("storage = \"") + c.storage + "\"\n"));
        Result r = build();
        std::string label =
            std::to_string(c.marker) + "/" + std::to_string(c.size) + " " + c.storage;
        if (c.accepted) {
            ASSERT_EQ(r.status, 0) << label << "\n" << r.err;
            EXPECT_TRUE(installer_copies(path("out.exe"), "SAVER")) << label;
            archive_reset_errors(1);
            archive_open_read(path("out.exe").c_str());
            EXPECT_EQ(entry_marker_position(archive_find("SAVER", ARCHIVE_FIND_DATA)),
                      int32_t(c.marker))
                << label;
            archive_close(archive_input_handle());
        } else {
            EXPECT_EQ(r.status, EXIT_USAGE) << label;
            EXPECT_NE(r.err.find("m.toml:6: error: main entry 'SAVER' (saver.scr)"),
                      std::string::npos)
                << label << "\n"
                << r.err;
            EXPECT_FALSE(installer_copies(
                plain_archive(dir_, path("saver.scr"), c.storage[0] == 'c'), "SAVER"))
                << label;
        }
        std::remove(path("out.exe").c_str());
    }
}

TEST_F(Scrpack, StoresAMainEntryTheExpanderCouldNotPatchWhenStorageIsOpen) {
    put("saver.scr", with_marker(saver_bytes(40000), 10236));
    manifest(kMinimal);
    Result r = build();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.err.find(
            "m.toml:6: note: main entry 'SAVER' (saver.scr) is stored uncompressed: the installer "
            "expands a compressed entry in buffers of 10240 bytes, and the settings marker at "
            "offset "
            "10236 straddles two of them"),
        std::string::npos)
        << r.err;
    EXPECT_TRUE(installer_copies(path("out.exe"), "SAVER"));
    EXPECT_NE(run({"list", path("out.exe")}).out.find("SAVER            stored"),
              std::string::npos);

    put("saver.scr", with_marker(saver_bytes(90000), 81916));  // straddles both kinds of buffer
    r = build();
    EXPECT_EQ(r.status, EXIT_USAGE);
    EXPECT_NE(
        r.err.find(
            "straddles two of them, so its patcher cannot see it; move the marker in the program"),
        std::string::npos)
        << r.err;
}

TEST_F(Scrpack, NoPatchNeedsNoMarker) {
    put("saver.scr", saver_bytes(3000));
    manifest(std::string(kMinimal).replace(strlen("[installer]\n"), 0, "no_patch = true\n"));
    Result r = build();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(config_no_patch(ConfigRef(this, "out.exe")));
}

// ---- progress_total -------------------------------------------------------------

// Runs what the install does with the archive's entries and counts what the
// codec writes, as the progress dialog's callback does.
int64_t g_written = 0;
void count_written(int32_t n) { g_written += n; }

int64_t install_codec_bytes(const std::string& installer, const std::string& dir) {
    archive_reset_errors(1);
    FileHandle in = archive_open_read(installer.c_str());
    ConfigBlock b;
    read_installer_config(&b);
    g_written = 0;
    codec_set_written_callback(count_written);
    std::string scr = dir + "/i.scr", out = dir + "/i.out";
    FileHandle o = archive_open_write(scr.c_str());
    uint8_t payload[20] = {7};
    if (!config_no_patch(&b)) patch_arm(payload, 20, 0, 0);
    archive_copy_entry(config_main_entry(&b), config_no_patch(&b) ? 0x2200 : 0x3200);
    const char* c1 = config_content_entry_1(&b);
    const char* c2 = config_content_entry_2(&b);
    if (archive_stored_size(c1) >= 0) archive_copy_entry(c1, 0x200);
    if (archive_stored_size(c2) >= 0) {
        if (archive_stored_size(c1) >= 0 && archive_same_data(c1, c2))
            archive_add_alias(c2, c1);
        else
            archive_copy_entry(c2, 0x200);
    }
    archive_close(o);
    if (archive_stored_size(config_extra_entry(&b)) >= 0)
        archive_extract(config_extra_entry(&b), out.c_str());
    bool stub = archive_stored_size("STUB") >= 0;
    if (!stub) {
        archive_extract("PROJECTOR", out.c_str());
    } else {
        archive_set_shared_output(out.c_str());
        for (const char* part : {"STUB", "PROJECTOR", "SWFTERM"}) archive_extract(part, nullptr);
        archive_set_shared_output(nullptr);
    }
    if (archive_stored_size(config_runtime_entry(&b)) >= 0)
        g_written += archive_unpacked_size(config_runtime_entry(&b));
    if (config_make_preview(&b)) {
        if (archive_stored_size("PREVIEWSWF") >= 0)
            archive_extract("PREVIEWSWF", out.c_str());
        else if (stub)
            archive_extract("PROJECTOR", out.c_str());
    }
    if (config_post_install_action(&b) == 3) archive_extract("README", out.c_str());
    EXPECT_EQ(archive_error(), 0u);
    codec_set_written_callback(nullptr);
    archive_close(in);
    archive_reset_errors(1);
    return g_written;
}

TEST_F(Scrpack, ProgressTotalIsWhatTheInstallersCodecWrites) {
    put("stubpart.bin", saver_bytes(7000));
    put("swfterm.bin", saver_bytes(900));
    put("runtime.dll", pattern_bytes(6000, 9));
    put("preview.swf", saver_bytes(12345));
    const std::string entries =
        "\n[[entry]]\nname = \"SAVER\"\nfile = \"saver.scr\"\n"
        "\n[[entry]]\nname = \"MOVIE\"\nfile = \"movie.swf\"\n"
        "\n[[entry]]\nname = \"MOVIE2\"\nfile = \"movie.swf\"\n"
        "\n[[entry]]\nname = \"STUB\"\nfile = \"stubpart.bin\"\n"
        "\n[[entry]]\nname = \"PROJECTOR\"\nfile = \"player.exe\"\n"
        "\n[[entry]]\nname = \"SWFTERM\"\nfile = \"swfterm.bin\"\nstorage = \"stored\"\n"
        "\n[[entry]]\nname = \"RT\"\nfile = \"runtime.dll\"\nstorage = \"stored\"\n"
        "\n[[entry]]\nname = \"README\"\nfile = \"readme.txt\"\n";
    const std::string head =
        "[installer]\nscr_file_name = \"A.scr\"\nplayer_file_name = \"A.exe\"\nmain_entry = "
        "\"SAVER\"\n"
        "runtime_file_name = \"rt.dll\"\nreadme_file_name = \"r.txt\"\n";
    const std::vector<std::string> configs = {
        "content_entry_1 = \"MOVIE\"\ncontent_entry_2 = \"MOVIE2\"\n",
        "content_entry_2 = \"MOVIE2\"\nruntime_entry = \"RT\"\nmake_preview = true\n",
        "content_entry_1 = \"MOVIE\"\npost_install_action = \"open-readme\"\nmake_preview = true\n",
        "make_preview = true\n" + entries +
            "\n[[entry]]\nname = \"PREVIEWSWF\"\nfile = \"preview.swf\"\n",
    };
    for (const std::string& config : configs) {
        manifest(head + config + (config.find("[[entry]]") == std::string::npos ? entries : ""));
        ASSERT_EQ(build().status, 0) << config;
        int64_t expected = install_codec_bytes(path("out.exe"), dir_);
        EXPECT_GT(expected, 0);
        EXPECT_EQ(config_progress_total(ConfigRef(this, "out.exe")), expected) << config;
    }
    manifest(head + "progress_total = 1234\n" + entries);  // set by hand: kept
    ASSERT_EQ(build().status, 0);
    EXPECT_EQ(config_progress_total(ConfigRef(this, "out.exe")), 1234);
}

// ---- Hostile and damaged archives ---------------------------------------------------

TEST_F(Scrpack, ExtractRefusesHostileNamesAndNeverFollowsThem) {
    std::vector<FixtureRecord> records;
    std::vector<Bytes> contents;
    for (const char* name :
         {"GOOD", "../evil", "a/b", "C:evil", "\\evil", "..", "CON", "nul.txt", "LPT1", "tail."}) {
        FixtureRecord r;
        r.name = name;
        records.push_back(r);
        contents.push_back(bytes_of(name));
    }
    put("hostile.bin", fixture_archive(bytes_of("prefix"), records, contents));
    Result r = run({"extract", path("hostile.bin"), "-C", path("x/y")});
    EXPECT_EQ(r.status, EXIT_INPUT);
    EXPECT_EQ(get("x/y/GOOD"), bytes_of("GOOD"));
    for (const char* line :
         {"refused entry ../evil: it contains a path separator",
          "refused entry a/b: it contains a path separator",
          "refused entry C:evil: it names a drive or a stream",
          "refused entry \\x5Cevil: it contains a path separator",
          "refused entry ..: it contains \"..\"", "refused entry CON: it is a reserved device name",
          "refused entry nul.txt: it is a reserved device name",
          "refused entry LPT1: it is a reserved device name",
          "refused entry tail.: it ends in a dot or a space"}) {
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    }
    size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(dir_)) files += e.is_regular_file();
    EXPECT_EQ(files, 7u);  // the five fixtures, the archive and GOOD
    EXPECT_FALSE(fs::exists(path("x/evil")));
    EXPECT_FALSE(fs::exists(path("x/y/a")));

    // Asked for by name, the same refusal.
    r = run({"extract", path("hostile.bin"), "../EVIL", "-C", path("x/y")});
    EXPECT_EQ(r.status, EXIT_INPUT);
    EXPECT_NE(r.err.find("refused entry ../evil"), std::string::npos) << r.err;
}

TEST_F(Scrpack, DamagedFilesGiveStatusOneAndAClearMessage) {
    put("movie.swf", pattern_bytes(25000, 3));  // three compressed blocks
    manifest(std::string(kMinimal) + "\n[[entry]]\nname = \"MOVIE\"\nfile = \"movie.swf\"\n");
    ASSERT_EQ(build().status, 0);
    const Bytes good = get("out.exe");
    archive_reset_errors(1);
    archive_open_read(path("out.exe").c_str());
    const size_t movie = size_t(entry_data_offset(archive_find("MOVIE", ARCHIVE_FIND_DATA)));
    archive_close(archive_input_handle());

    struct Damage {
        const char* what;
        std::function<void(Bytes&)> apply;
        std::string verify_says;   // where a listing still works
        std::string no_directory;  // where the file is not an archive any more
    };
    const std::string unreadable =
        ": no archive directory at its end: not an installer or screensaver file, or damaged";
    const std::vector<Damage> table = {
        {"cut at its end", [](Bytes& b) { b.resize(b.size() - 1); }, "", unreadable},
        {"cut to 30 bytes", [](Bytes& b) { b.resize(30); }, "", unreadable},
        {"a flipped byte in the directory", [](Bytes& b) { b[b.size() - 100] ^= 0x10; }, "",
         unreadable},
        {"a flipped byte in a block's data", [&](Bytes& b) { b[movie + 10 + 10240 + 500] ^= 1; },
         "MOVIE            DAMAGED: block 2 (at 10250) fails its checksum", ""},
        {"a flipped byte in a block's length", [&](Bytes& b) { b[movie + 10 + 4] ^= 0x20; },
         "MOVIE            DAMAGED: block 1 (at 10) has a damaged header", ""},
        {"a flipped byte in the stated length", [&](Bytes& b) { b[movie + 7] ^= 1; },
         "MOVIE            DAMAGED: the stream's first block (its length) is damaged", ""},
        {"data cut from the middle",
         [&](Bytes& b) { b.erase(b.begin() + long(movie) + 5000, b.begin() + long(movie) + 6000); },
         "MOVIE            DAMAGED: its data (", ""},
    };
    for (const Damage& d : table) {
        Bytes bad = good;
        d.apply(bad);
        put("bad.exe", bad);
        Result verify = run({"verify", path("bad.exe")});
        Result list = run({"list", path("bad.exe")});
        Result extract = run({"extract", path("bad.exe"), "-C", path("x")});
        EXPECT_EQ(verify.status, EXIT_INPUT) << d.what;
        EXPECT_EQ(extract.status, EXIT_INPUT) << d.what;
        if (!d.no_directory.empty()) {
            EXPECT_EQ(list.status, EXIT_INPUT) << d.what;
            EXPECT_EQ(verify.err, "scrpack: " + path("bad.exe") + d.no_directory + "\n") << d.what;
        } else {
            EXPECT_EQ(list.status, 0) << d.what;
            EXPECT_NE(verify.out.find(d.verify_says), std::string::npos) << d.what << "\n"
                                                                         << verify.out;
            EXPECT_EQ(verify.out.rfind("seal: mismatch\n", 0), 0u) << d.what << verify.out;
            EXPECT_NE(verify.err.find("1 of 5 entries damaged"), std::string::npos)
                << d.what << verify.err;
            EXPECT_NE(extract.err.find("scrpack: MOVIE is damaged: "), std::string::npos)
                << d.what << extract.err;
            EXPECT_FALSE(file_exists(path("x/MOVIE").c_str()))
                << d.what;  // no half-written file left
            EXPECT_EQ(get("x/SAVER"), get("saver.scr")) << d.what;
        }
        std::error_code ec;
        fs::remove_all(path("x"), ec);
    }
}

TEST_F(Scrpack, RecordsThatPointOutsideTheFileAreReportedNotFollowed) {
    FixtureRecord wild;
    wild.name = "WILD";
    wild.kind = 1;
    wild.offset = 0x7FFFFF00;
    wild.stored = 1000;
    wild.unpacked = 1 << 30;
    FixtureRecord odd;
    odd.name = "ODD";
    odd.kind = 7;
    FixtureRecord big;
    big.name = "BIG";
    big.kind = 0xFF;
    big.inline_bytes = bytes_of("abc");
    big.inline_length = 40;
    FixtureRecord fine;
    fine.name = "FINE";
    put("wild.bin",
        fixture_archive(bytes_of("0123456789"), {fine, wild, odd, big}, {bytes_of("fine")}));
    Result r = run({"verify", path("wild.bin")});
    EXPECT_EQ(r.status, EXIT_INPUT);
    EXPECT_NE(r.out.find("FINE             ok (stored, 4 bytes)"), std::string::npos) << r.out;
    EXPECT_NE(
        r.out.find(
            "WILD             DAMAGED: its data (1000 bytes at 2147483392) run past the data area, "
            "which ends at 14"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("ODD              DAMAGED: its record is damaged: unknown kind 0x07"),
              std::string::npos);
    EXPECT_NE(r.out.find("BIG              DAMAGED: its inline length 40 is outside 0 to 16"),
              std::string::npos);
    EXPECT_EQ(run({"list", path("wild.bin")}).status, 0);
}

TEST_F(Scrpack, ConfigNeedsAnInstaller) {
    FixtureRecord plain;
    plain.name = "SAVER";
    put("saver.bin", fixture_archive({}, {plain}, {bytes_of("a screensaver without settings")}));
    Result r = run({"config", path("saver.bin")});
    EXPECT_EQ(r.status, EXIT_INPUT);
    EXPECT_EQ(r.err, "scrpack: " + path("saver.bin") +
                         " is not an installer: its first entry carries no configuration\n");
    r = run({"config", path("missing.exe")});
    EXPECT_EQ(r.status, EXIT_INPUT);
    EXPECT_EQ(r.err, "scrpack: cannot open " + path("missing.exe") + ": no such file\n");
}

// ---- The stub and the output ----------------------------------------------------------

TEST_F(Scrpack, RefusesStubsWithoutExactlyOneVisibleConfigurationPlace) {
    manifest(kMinimal);
    struct Case {
        Bytes stub;
        const char* says;
    };
    Bytes twice = with_marker(fake_stub(), 3000);
    Bytes straddling = with_marker(pattern_bytes(20000, 1), 16380);
    Bytes short_room = with_marker(pattern_bytes(2000, 1), 1500);
    const Case table[] = {
        {pattern_bytes(4000, 1), "it holds no configuration marker (is it already an installer?)"},
        {twice, "it holds the configuration marker more than once"},
        {straddling, "its configuration marker straddles a 16384-byte chunk"},
        {short_room, "its configuration marker lacks 872 bytes of room"},
    };
    for (const Case& c : table) {
        put("stub.bin", c.stub);
        Result r = build();
        EXPECT_EQ(r.status, EXIT_INPUT);
        EXPECT_EQ(r.err, "scrpack: the installer stub " + path("stub.bin") +
                             " cannot be used: " + c.says + "\n");
    }
    // An installer is no stub: its configuration is already in place.
    put("stub.bin", fake_stub());
    ASSERT_EQ(build().status, 0);
    put("stub.bin", get("out.exe"));
    EXPECT_NE(build("again.exe").err.find("is it already an installer?"), std::string::npos);
}

TEST_F(Scrpack, UsesTheEmbeddedStubOrAsksForOne) {
    manifest(kMinimal);
    uint32_t size = 0;
    embedded_stub(&size);
    Result r = run({"build", path("m.toml")});  // default output: the manifest's name with .exe
    if (size == 0) {
        EXPECT_EQ(r.status, EXIT_USAGE);
        EXPECT_EQ(r.err,
                  "scrpack: this scrpack carries no installer stub; give one with --stub PATH\n");
    } else {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(run({"verify", path("m.exe")}).status, 0);
        EXPECT_STREQ(config_scr_file_name(ConfigRef(this, "m.exe")), "Aquarium.scr");
    }
}

TEST_F(Scrpack, AFailedWriteLeavesNothingBehind) {
    manifest(kMinimal);
    Result r = run(
        {"build", path("m.toml"), "--stub", path("stub.bin"), "-o", path("no/such/dir/out.exe")});
    EXPECT_EQ(r.status, EXIT_INPUT);
    EXPECT_EQ(r.err, "scrpack: writing " + path("no/such/dir/out.exe") +
                         " failed while creating the file\n");

    r = run({"build", path("m.toml"), "--stub", path("stub.bin"), "-o", path("saver.scr")});
    EXPECT_EQ(r.status, EXIT_USAGE);
    EXPECT_EQ(r.err, "scrpack: the output " + path("saver.scr") + " is one of the input files\n");
    EXPECT_EQ(get("saver.scr"), with_marker(saver_bytes(42000), 20000));
}

TEST_F(Scrpack, AWriteThatFailsMidwayIsCaughtAndCleanedUp) {
    manifest(kFull);
    int failed = 0;
    for (uint32_t nth = 1; nth <= 8; nth++) {
        for (FileFault fault : {FILE_FAULT_FAIL, FILE_FAULT_SHORT}) {
            file_fault_inject(FILE_OP_WRITE, nth, fault);
            Result r = build();
            file_fault_clear();
            std::string label = "write " + std::to_string(nth) +
                                (fault == FILE_FAULT_FAIL ? " fails" : " comes short");
            if (r.status == 0) {
                EXPECT_EQ(run({"verify", path("out.exe")}).status, 0) << label;
                continue;
            }
            failed++;
            EXPECT_EQ(r.status, EXIT_INPUT) << label;
            EXPECT_EQ(r.err.rfind("scrpack: writing " + path("out.exe") + " failed while ", 0), 0u)
                << label << r.err;
            EXPECT_FALSE(fs::exists(path("out.exe"))) << label;
            EXPECT_FALSE(fs::exists(path("out.exe.part"))) << label;
        }
    }
    EXPECT_GT(failed, 8);
}

// ---- Signed installers ----------------------------------------------------------

// The stand-in stub with PE headers in front (its image: the first 1024 bytes).
Bytes pe_stub() {
    Bytes stub = fake_stub();
    Bytes image = fixture_pe_image(false);
    std::copy(image.begin(), image.begin() + 512, stub.begin());
    return stub;
}

TEST_F(Scrpack, SignedInstallersReadAsUnsignedOnes) {
    put("stub.bin", pe_stub());
    manifest(kFull);
    ASSERT_EQ(build().status, 0);
    const Bytes unsigned_bytes = get("out.exe");
    ASSERT_EQ(unsigned_bytes.size() % 8, 0u) << "signing tools would pad it";
    Bytes signed_bytes = unsigned_bytes;
    const uint32_t table = fixture_sign(&signed_bytes, false, 700);
    const std::string table_words = "712 bytes at offset " + std::to_string(table);
    put("signed.exe", signed_bytes);

    Result list = run({"list", path("out.exe")});
    Result signed_list = run({"list", path("signed.exe")});
    EXPECT_EQ(signed_list.status, 0) << signed_list.err;
    EXPECT_NE(list.out.find("\nnot signed\n"), std::string::npos) << list.out;
    std::string expected = list.out;
    expected.replace(expected.find("not signed"), 10, "signed: a certificate table of " + table_words);
    EXPECT_EQ(signed_list.out, expected);

    Result verify = run({"verify", path("signed.exe")});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out.rfind("seal: ok\n", 0), 0u) << "signing keeps the seal\n" << verify.out;
    EXPECT_NE(verify.out.find("all 7 entries sound, sealed, configuration readable; signed: a "
                              "certificate table of " + table_words + "\n"),
              std::string::npos)
        << verify.out;
    EXPECT_NE(run({"verify", path("out.exe")}).out.find("configuration readable; not signed\n"),
              std::string::npos);

    ASSERT_EQ(run({"extract", path("out.exe"), "-C", path("x")}).status, 0);
    ASSERT_EQ(run({"extract", path("signed.exe"), "-C", path("y")}).status, 0);
    for (const char* name : {"SAVER", "MOVIE", "MOVIE2", "PROJECTOR", "README"})
        EXPECT_EQ(get(std::string("y/") + name), get(std::string("x/") + name)) << name;
    // The installer program is the entry whose header the signing tool wrote.
    Bytes program = get("y/INSTALLER");
    ASSERT_EQ(program.size(), get("x/INSTALLER").size());
    const uint32_t entry_at = fixture_certificate_entry_at(false);
    fixture_set_certificate_entry(&program, false, 0, 0);
    EXPECT_EQ(program, get("x/INSTALLER"));
    std::string config = run({"config", path("out.exe")}).out;
    std::string signed_config = run({"config", path("signed.exe")}).out;
    EXPECT_EQ(signed_config.substr(signed_config.find('\n')), config.substr(config.find('\n')));

    // What a reader refuses, and why.
    struct Bad {
        const char* what;
        std::function<void(Bytes&)> apply;
        std::string reason;
        bool lists;  // the archive still ends the file
    };
    auto set_entry = [entry_at](Bytes& b, uint32_t offset, uint32_t size) {
        for (int i = 0; i < 4; i++) {
            b[entry_at + uint32_t(i)] = uint8_t(offset >> (8 * i));
            b[entry_at + 4 + uint32_t(i)] = uint8_t(size >> (8 * i));
        }
    };
    const std::vector<Bad> table_of_bad = {
        {"bytes after the table", [](Bytes& b) { b.resize(b.size() + 8, 'x'); },
         "8 bytes follow its certificate table (" + table_words +
             "): a signed file ends with its table, so it was changed after signing",
         false},
        {"cut inside the table", [](Bytes& b) { b.resize(b.size() - 100); },
         "its certificate table (" + table_words + ") would run past the end of the file (" +
             std::to_string(signed_bytes.size() - 100) + " bytes): cut short, or its header is "
                                                          "damaged",
         false},
        {"an entry over the program image",
         [&](Bytes& b) { set_entry(b, 512, uint32_t(b.size()) - 512); },
         "its certificate-table entry (" + std::to_string(signed_bytes.size() - 512) +
             " bytes at offset 512) names no certificate table after the program: its header is "
             "damaged",
         false},
        {"an entry past the end of an unsigned file",
         [&](Bytes& b) {
             b = unsigned_bytes;
             set_entry(b, 1u << 30, 64);
         },
         "its certificate table (64 bytes at offset 1073741824) would run past the end of the file "
         "(" + std::to_string(unsigned_bytes.size()) + " bytes): cut short, or its header is damaged",
         true},
    };
    for (const Bad& bad : table_of_bad) {
        Bytes bytes = signed_bytes;
        bad.apply(bytes);
        put("bad.exe", bytes);
        const std::string prefix = "scrpack: " + path("bad.exe") + ": " + bad.reason;
        Result v = run({"verify", path("bad.exe")});
        EXPECT_EQ(v.status, EXIT_INPUT) << bad.what;
        Result l = run({"list", path("bad.exe")});
        EXPECT_EQ(l.status, bad.lists ? 0 : EXIT_INPUT) << bad.what;
        if (bad.lists) {
            EXPECT_EQ(v.err, prefix + "\n") << bad.what;
            EXPECT_NE(l.out.find("not signed: " + bad.reason), std::string::npos) << l.out;
        } else {
            EXPECT_EQ(v.err, prefix + "; no archive directory at its end\n") << bad.what;
        }
    }
}

#ifndef _WIN32
TEST_F(Scrpack, BuildSignsWithThePublishersCommand) {
    put("stub.bin", pe_stub());
    manifest(kFull);
    ASSERT_EQ(build("plain.exe").status, 0);
    Bytes signed_bytes = get("plain.exe");
    fixture_sign(&signed_bytes, false, 900);
    put("signed.bin", signed_bytes);  // what a signing tool makes of the installer
    const std::string from = path("signed.bin");
    auto build_signed = [&](const std::string& command) {
        return run({"build", path("m.toml"), "--stub", path("stub.bin"), "-o", path("out.exe"),
                    "--sign", command});
    };

    // A copy written to {signed}, in place through {file}, the file as the last argument.
    for (const std::string& command :
         {"cp " + from + " {signed}", "cp '" + from + "' {file}",
          "sh -c 'cp \"" + from + "\" \"$0\"'"}) {
        std::error_code ec;
        fs::remove(path("out.exe"), ec);
        Result r = build_signed(command);
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        EXPECT_NE(r.out.find("; signed: a certificate table of 912 bytes at offset"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(get("out.exe"), signed_bytes) << command;
        EXPECT_FALSE(fs::exists(path("out.exe.part")));
        EXPECT_FALSE(fs::exists(path("out.exe.signed.part")));
    }

    const std::string failed = "scrpack: writing " + path("out.exe") + " failed while ";
    const std::pair<std::string, std::string> refused[] = {
        {"true", "checking the signed file: the signing command left it without a certificate "
                 "table"},
        {"false", "signing it: false ended with status 1"},
        {"no-such-signing-tool {file}", "signing it: cannot start no-such-signing-tool: "},
        {"cp " + from + " 'unclosed", "signing it: the signing command has an unclosed ' quote"},
        {"  ", "signing it: the signing command is empty"},
        {"true {signed}", "signing it: the signing command wrote no " + path("out.exe") +
                              ".signed.part"},
        {"sh -c 'printf x >> \"$0\"'",
         "reading it back"},  // a changed archive: no directory at its end
    };
    for (const auto& [command, reason] : refused) {
        std::error_code ec;
        fs::remove(path("out.exe"), ec);
        Result r = build_signed(command);
        EXPECT_EQ(r.status, EXIT_INPUT) << command;
        EXPECT_EQ(r.err.rfind(failed + reason, 0), 0u) << command << ": " << r.err;
        EXPECT_FALSE(fs::exists(path("out.exe"))) << command;
        EXPECT_FALSE(fs::exists(path("out.exe.part"))) << command;
        EXPECT_FALSE(fs::exists(path("out.exe.signed.part"))) << command;
    }
}
#endif

TEST_F(Scrpack, CommandLine) {
    Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"build", "list", "extract", "verify", "config"}) {
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
        Result sub = run({command, "--help"});
        EXPECT_EQ(sub.status, 0);
        EXPECT_NE(sub.out.find(std::string("Usage: scrpack ") + command), std::string::npos)
            << sub.out;
    }
    EXPECT_EQ(run({"--version"}).out, "scrpack " SCRPACK_VERSION "\n");
    Result none = run({});
    EXPECT_EQ(none.status, EXIT_USAGE);
    EXPECT_NE(none.err.find("scrpack: A subcommand is required"), std::string::npos);
    EXPECT_EQ(run({"pack", "x"}).status, EXIT_USAGE);
    EXPECT_EQ(run({"list"}).status, EXIT_USAGE);

    manifest(kMinimal);
    Result quiet = run(
        {"build", path("m.toml"), "--stub", path("stub.bin"), "-o", path("out.exe"), "--quiet"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
    Result loud = build();
    EXPECT_EQ(loud.out.rfind("wrote " + path("out.exe") + ": ", 0), 0u) << loud.out;
    EXPECT_EQ(run({"-q", "verify", path("out.exe")}).out, "");
}

TEST_F(Scrpack, DrawsAProgressBarWhileCompressingOnlyOnATerminal) {
    put("movie.swf", pattern_bytes(1536 * 1024, 8));
    manifest(std::string(kMinimal) + "\n[[entry]]\nname = \"MOVIE\"\nfile = \"movie.swf\"\n");
    std::vector<const char*> argv = {"scrpack", "build", nullptr, "--stub", nullptr, "-o", nullptr};
    std::string m = path("m.toml"), stub = path("stub.bin"), out = path("out.exe");
    argv[2] = m.c_str(), argv[4] = stub.c_str(), argv[6] = out.c_str();
    std::ostringstream o, terminal;
    ASSERT_EQ(scrpack_main(int(argv.size()), argv.data(), o, terminal, true), 0);
    EXPECT_NE(terminal.str().find("\rcompressing MOVIE [...."), std::string::npos);
    EXPECT_NE(terminal.str().find("##########] 100%"), std::string::npos);
    EXPECT_EQ(terminal.str().find("compressing SAVER"), std::string::npos);  // too small to bother
    EXPECT_EQ(build().err, "");                                              // not a terminal
}

}  // namespace
