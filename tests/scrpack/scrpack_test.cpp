// scrpack, run in-process through its command line: manifests good and bad,
// round trips, aliases, determinism, hostile names and damaged files.
#include "tools/scrpack/scrpack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "archive/archive.h"
#include "codec/codec.h"
#include "support/archive_fixture.h"
#include "support/pe_fixture.h"
#include "support/test_files.h"
#include "support/test_package.h"
#include "transfer/transfer.h"

namespace fs = std::filesystem;

namespace {

// Everything one in-process run of the command line leaves behind: the exit status and the text
// written to each of the two streams, so a check can compare whole messages.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// A stand-in for the installer program.
Bytes fake_stub() { return stand_in_stub(5000); }

// Copies the characters byte for byte with no terminating NUL, so a manifest or text file holds
// exactly the string's length.
Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Compressible content of the given size.
Bytes saver_bytes(size_t size) {
    // Repeats a 20-character phrase and XORs each byte with the index of its 4096-byte stretch,
    // cut to 8 bits, so the data repeats closely enough to compress well while each stretch
    // differs. For example, byte 4100 is the phrase's character 0 XOR 1.
    Bytes b(size);
    for (size_t i = 0; i < size; i++) b[i] = uint8_t("screensaver program "[i % 20] ^ (i / 4096));
    return b;
}

const char* const kMinimal = kMinimalManifest;

class Scrpack : public ::testing::Test {
  public:
    // Each test works in its own folder named after it. The folder is emptied first, so files from
    // an earlier, interrupted run cannot change the result. It is then filled with the inputs the
    // manifests name: the stub, a screensaver with its settings marker at offset 20000 of 42000
    // bytes, a player of pattern bytes, a compressible movie and a short README.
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
    // Resets the archive layer's errors, as the helpers below do around each use, before the
    // folder and everything extracted into it is removed. remove_all takes an error_code, so a
    // missing folder does not throw.
    void TearDown() override {
        std::error_code ec;
        archive_reset_errors(1);
        fs::remove_all(dir_, ec);
    }

    // Paths stay relative to the current folder. The one test that changes folder builds absolute
    // ones from fs::absolute(dir_) instead.
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void put(const std::string& name, const Bytes& bytes) { write_file(path(name).c_str(), bytes); }
    void manifest(const std::string& text) { put("m.toml", text_bytes(text)); }
    Bytes get(const std::string& name) const { return read_file(path(name).c_str()); }

    // argv[0] is "scrpack" as in a real run, and argv holds pointers into args, which outlives the
    // call. The last argument, false, says the error stream is no terminal, so no progress bar is
    // drawn; DrawsAProgressBarWhileCompressingOnlyOnATerminal passes true to get one.
    Result run(std::vector<std::string> args) {
        args.insert(args.begin(), "scrpack");
        std::vector<const char*> argv;
        for (auto& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        int status = scrpack_main(int(argv.size()), argv.data(), out, err, false);
        return {status, out.str(), err.str()};
    }
    // The usual build: the manifest m.toml, the stub from SetUp given with --stub so no embedded
    // stub is needed, and the output in the test's folder, out.exe unless another name is given.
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

// Reads the block through the fixture's config_of, so its expectations about opening and reading
// the file apply here too.
ConfigRef::ConfigRef(Scrpack* test, const char* file) : block(test->config_of(file)) {}

// ---- Manifests ---------------------------------------------------------------

struct BadManifest {
    std::string text;
    std::string expected;  // after the manifest's path
};

TEST_F(Scrpack, RefusesBadManifestsWithLineAndReason) {
    // nomarker.bin is a screensaver without the settings marker. big.bin holds 17 bytes, one more
    // than an inline entry holds.
    put("nomarker.bin", saver_bytes(3000));
    put("big.bin", Bytes(17, 'x'));
    const std::string head =
        "[installer]\nscr_file_name = \"A.scr\"\nplayer_file_name = \"A.exe\"\n";
    const std::string main = head + "main_entry = \"SAVER\"\n";
    const std::string saver = test_entry({"SAVER", "saver.scr"});
    const std::string player = test_entry({"PROJECTOR", "player.exe"});
    const std::string both = main + saver + player;  // lines 1-12; an addition's table: 14
    // Each added entry names readme.txt under a distinct name, E0 to E27, so only the count of
    // entries is wrong.
    std::string many = both;
    for (int i = 0; i < 28; i++)  // 30 entries: one too many
        many += test_entry({("E" + std::to_string(i)).c_str(), "readme.txt"});
    // Lines 1-3: the head; line 4: main_entry or the first addition.
    const std::vector<BadManifest> table = {
        {"[installer]\nscr_file_name = \"A.scr\n", ":2: error: "},
        {"title = \"x\"\n" + head,
         ":1: error: unknown key 'title' (expected [installer], [[entry]] and [program])"},
        {head + "colour = 3\n", ":4: error: unknown key 'colour' in [installer]"},
        {main + player + saver + "size = 1\n", ":13: error: unknown key 'size' in [[entry]]"},
        {head + "runtime_entry = \"ABCD\"\n",
         ":4: error: 'runtime_entry' holds at most 3 characters; this text has 4"},
        {head + "action_command = \"" + std::string(52, 'c') + "\"\n",
         ":4: error: 'action_command' holds at most 51 characters; this text has 52"},
        {head + "progress_text = \"" + std::string(1001, 'p') + "\"\n",
         ":4: error: 'progress_text' holds at most 1000 characters (UTF-16 units); this text has "
         "1001"},
        {head + "readme_file_name = \"\xE4\xB8\xAD.txt\"\n",
         ":4: error: 'readme_file_name': the character U+4E2D has no place"},
        {head + "final_message = \"a\\u0000b\"\n",
         ":4: error: 'final_message' contains a NUL character"},
        {head + "show_progress = 1\n", ":4: error: 'show_progress' must be true or false"},
        {head + "patch_value_a = 256\n",
         ":4: error: 'patch_value_a' must be an integer from 0 to 255"},
        {head + "post_install_action = \"reboot\"\n",
         ":4: error: 'post_install_action' must be \"none\""},
        {head + "progress_total = -5\n",
         ":4: error: 'progress_total' must be an integer from 0 to 2147483647"},
        {both + test_entry({"SEVENTEEN_LETTERS", "readme.txt"}),
         ":14: error: entry name 'SEVENTEEN_LETTERS' is longer than 16 bytes"},
        {both + test_entry({"saver", "readme.txt"}),
         ":14: error: entry name 'saver' is already used at line 6 (names ignore case)"},
        {both + test_entry({"../x", "readme.txt"}),
         ":14: error: entry name '../x' is refused: it contains a path separator"},
        {both + test_entry({"Installer", "readme.txt"}),
         ":14: error: entry name 'Installer' is taken by the installer program itself"},
        {both + test_entry({"installer.seal", "readme.txt"}),
         ":14: error: entry name 'installer.seal' is reserved for the installer's seal, which "
         "build adds"},
        {both + test_entry({"Installer.Text", "readme.txt"}),
         ":14: error: entry name 'Installer.Text' is reserved for the installer's texts as "
         "written, "
         "which build adds"},
        {many,
         ":122: error: too many entries: 30 entries, the installer program, its texts and the seal "
         "make 33 records; an archive holds at most 32"},
        {head + player, ":1: error: 'main_entry' is not set"},
        {head + "main_entry = \"MISSING\"\n" + saver + player,
         ":4: error: main_entry 'MISSING' is not provided by any [[entry]]"},
        {main + player + test_entry({"SAVER", "readme.txt", "inline"}),
         ":10: error: entry 'SAVER' (main_entry) must be stored or compressed"},
        {main + saver, ":3: error: no entry provides 'PROJECTOR'"},
        {both + test_entry({"STUB", "readme.txt"}),
         ":14: error: entry 'STUB' makes the installer write the player file from STUB, PROJECTOR "
         "and SWFTERM, "
         "but no entry provides 'SWFTERM'"},
        {main + "post_install_action = \"open-readme\"\nreadme_file_name = \"r.txt\"\n" + saver +
             player,
         ":5: error: post_install_action opens the README, but no entry provides 'README'"},
        {main + "post_install_action = 3\n" + saver + player + test_entry({"README", "readme.txt"}),
         ":1: error: 'readme_file_name' is empty: post_install_action opens the README"},
        {main + "extra_entry = \"EXTRA\"\n" + saver + player + test_entry({"EXTRA", "readme.txt"}),
         ":1: error: 'extra_file_name' is empty: the installer extracts 'EXTRA' to that file name"},
        {"[installer]\nplayer_file_name = \"A.exe\"\nmain_entry = \"SAVER\"\n" + saver + player,
         ":1: error: 'scr_file_name' is empty"},
        {main + player + test_entry({"SAVER", "gone.scr"}),
         ":10: error: entry 'SAVER': the file 'gone.scr' does not exist"},
        {both + test_entry({"BIG", "big.bin", "inline"}),
         ":14: error: entry 'BIG': an inline entry holds at most 16 bytes; 'big.bin' has 17"},
        {main + saver + test_entry({"PROJECTOR", "player.exe", nullptr, 0x5A}),
         ":13: error: 'xor' applies to stored entries only"},
        {main + saver + test_entry({"PROJECTOR", "player.exe", "zip"}),
         ":13: error: 'storage' must be \"auto\", \"compressed\", \"stored\" or \"inline\""},
        {main + "\n[entry]\nname = \"SAVER\"\nfile = \"saver.scr\"\n",
         ":6: error: 'entry' must be a list of tables: write [[entry]] (two brackets) before each "
         "entry, not [entry]"},
        {main + "\n[entry]\nname = \"SAVER\"\nfile = \"saver.scr\"\n" +
             "\n[entry]\nname = \"PROJECTOR\"\nfile = \"player.exe\"\n",
         ":10: error: Error while parsing table header: cannot redefine existing table 'entry'; "
         "write "
         "[[entry]] (two brackets) before each entry: [entry] is one table, not a list"},
        {main + saver + "\n[[entry]]\nname = \"PROJECTOR\"\n",
         ":10: error: this [[entry]] has no 'file'"},
        {main + player + test_entry({"SAVER", "nomarker.bin"}),
         ":10: error: main entry 'SAVER' (nomarker.bin) holds no settings marker \"1ULG2ULG\", "
         "where "
         "the installer writes its settings: give the screensaver its settings place with the SDK "
         "header sdk/scrsaver_settings.h"},
    };
    // Each row replaces m.toml and builds. The search looks for the path and the expected text
    // together, so the message must name the manifest's path directly before ":line: error".
    for (const BadManifest& row : table) {
        manifest(row.text);
        Result r = build();
        EXPECT_EQ(r.status, EXIT_USAGE) << row.text;
        EXPECT_NE(r.err.find(path("m.toml") + row.expected), std::string::npos)
            << "expected: " << row.expected << "\ngot: " << r.err;
        // A refused manifest writes nothing: no partly written installer appears under the output
        // name.
        EXPECT_FALSE(file_exists(path("out.exe").c_str()));
    }
    // One entry fewer fills the directory exactly.
    manifest(many.substr(0, many.rfind("\n[[entry]]")));
    Result full = build();
    EXPECT_EQ(full.status, 0) << full.err;
    EXPECT_NE(full.out.find(" 32 records"), std::string::npos) << full.out;
}

// The installer joins its file names to the Windows directory and its
// temporary folder, elevated: a name that leaves the folder is refused at
// its line, whichever of the five keys holds it.
TEST_F(Scrpack, RefusesFileNamesThatLeaveTheirFolder) {
    // The five manifest keys that hold a name of a file the installer writes.
    const char* const keys[] = {"scr_file_name", "player_file_name", "extra_file_name",
                                "runtime_file_name", "readme_file_name"};
    // Each name with the reason build gives: separators of either kind, drive letters and stream
    // colons, device names with or without an extension or a space before it, trailing dots and
    // spaces, "..", and a control character.
    const std::pair<std::string, std::string> names[] = {
        {"..\\evil.scr", "it contains a path separator"},
        {"C:\\evil.scr", "it names a drive or a stream (':')"},
        {"sub/x.dll", "it contains a path separator"},
        {"C:x.dll", "it names a drive or a stream (':')"},
        {"x.txt:alt", "it names a drive or a stream (':')"},
        {"CON", "it is a reserved device name"},
        {"NUL.txt", "it is a reserved device name"},
        {"CON .txt", "it is a reserved device name"},
        {"lpt9.dll", "it is a reserved device name"},
        {"x.scr.", "it ends in a dot or a space"},
        {"x.scr ", "it ends in a dot or a space"},
        {"..", "it contains \"..\""},
        {"a\tb.scr", "it contains a control character"},
    };
    // The manifest from main_entry on, that is, the entries; the [installer] table is built for
    // each round and put in front of it.
    const std::string entries =
        std::string(kMinimal).substr(std::string(kMinimal).find("main_entry"));
    // round runs across both loops, so the key rotates through all five independently of the name.
    // 13 names tried twice give 26 rounds, so key 0 is tried six times and each other key five
    // times, each time with a different name.
    size_t round = 0;
    for (const auto& [name, reason] : names) {
        for (size_t k = 0; k < 2; k++, round++) {  // each name under two keys, every key in turn
            const std::string key = keys[round % 5];
            std::string table = "[installer]\n" + key + " = " + toml_quote(name) + "\n";  // line 2
            // Both of these names must be set, since a manifest without scr_file_name is refused
            // as empty. So they follow with sound values unless they are the key being tested.
            if (key != "scr_file_name") table += "scr_file_name = \"A.scr\"\n";
            if (key != "player_file_name") table += "player_file_name = \"A.exe\"\n";
            manifest(table + entries);
            Result r = build();
            EXPECT_EQ(r.status, EXIT_USAGE) << key << " = " << name;
            EXPECT_NE(r.err.find(path("m.toml") + ":2: error: '" + key + "' '" + printable(name) +
                                 "' is refused: " + reason),
                      std::string::npos)
                << r.err;
            // The rest of the manifest is sound, so the refused name alone keeps the output from
            // being written.
            EXPECT_FALSE(fs::exists(path("out.exe")));
        }
    }
    // Names a folder may hold stay allowed: dots inside, spaces, 8-bit letters.
    manifest(std::string("[installer]\nscr_file_name = \"My Fish 2.0.scr\"\nplayer_file_name = "
                         "\"Fisch\u00e4.exe\"\nruntime_file_name = \"CONSOLE.dll\"\n") +
             entries);
    Result sound = build();
    EXPECT_EQ(sound.status, 0) << sound.err;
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
    // A progress_total set in the manifest is written as given, warning or not.
    EXPECT_EQ(config_progress_total(ConfigRef(this, "out.exe")), 67108864);

    // A screensaver name without ".scr" and, with make_preview on, a player name without any '.'.
    // Each is warned about at its own line, 2 and 3.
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

const std::string kFull = test_manifest(R"(scr_file_name = "Aquarium.scr"
player_file_name = "Aquarium.exe"
question_text = "Install the Aquarium screensaver? Très joli."
final_message = "Done."
show_progress = true
progress_text = "Installing the Aquarium..."
post_install_action = "open-readme"
readme_file_name = "aquarium.txt"
patch_value_a = 1
patch_value_b = 2
)" + std::string(kContentEntryLines),
                                        {{"SAVER", "saver.scr"},
                                         {"MOVIE", "movie.swf"},
                                         {"MOVIE2", "./movie.swf"},
                                         {"PROJECTOR", "player.exe", "stored", 0x5A},
                                         {"README", "readme.txt", "inline"}});

// One full manifest through every command: build, then list, verify, extract and config. A second
// build from config's output and the extracted files must give the same bytes.
TEST_F(Scrpack, BuildListVerifyExtractConfigRoundTrip) {
    manifest(kFull);
    Result r = build();
    ASSERT_EQ(r.status, 0) << r.err;

    Result list = run({"list", path("out.exe")});
    EXPECT_EQ(list.status, 0);
    // list pads each name to 17 columns before the kind. PROJECTOR's row shows its XOR key 5A in
    // hex. MOVIE2, the same file under another path, is compressed like MOVIE and listed as
    // sharing its data.
    for (const char* row :
         {"INSTALLER        stored", "SAVER            compressed", "MOVIE2           compressed",
          "PROJECTOR        stored       5A", "README           inline"}) {
        EXPECT_NE(list.out.find(row), std::string::npos) << row << "\n" << list.out;
    }
    EXPECT_NE(list.out.find("same data as MOVIE"), std::string::npos) << list.out;
    // The file's last 8 records are the directory: INSTALLER, SAVER, MOVIE, MOVIE2, PROJECTOR,
    // README, INSTALLER.TEXT and INSTALLER.SEAL. The seal covers every byte in front of them, and
    // list must state that count.
    const size_t directory = get("out.exe").size() - 8 * ARCHIVE_RECORD_SIZE;
    EXPECT_NE(
        list.out.find(
            "INSTALLER.SEAL   inline        -          -          8          8          -      -"
            "  the seal of the " +
            std::to_string(directory) + " bytes in front of the directory"),
        std::string::npos)
        << list.out;

    Result verify = run({"verify", path("out.exe")});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    // rfind with position 0 matches only at the start, so "seal: ok" must be verify's first line.
    EXPECT_EQ(verify.out.rfind("seal: ok\n", 0), 0u) << verify.out;  // first
    EXPECT_NE(verify.out.find("all 8 entries sound, sealed, configuration readable"),
              std::string::npos)
        << verify.out;

    // -C names the folder the entries are written into, each under its entry name.
    Result extract = run({"extract", path("out.exe"), "-C", path("x")});
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(get("x/SAVER"), get("saver.scr"));
    EXPECT_EQ(get("x/MOVIE2"), get("movie.swf"));
    // PROJECTOR is stored XOR-ed with 0x5A, and extract must undo that so the bytes equal the
    // input.
    EXPECT_EQ(get("x/PROJECTOR"), get("player.exe"));  // unscrambled
    EXPECT_EQ(get("x/README"), get("readme.txt"));
    // INSTALLER is the stub as written into the archive, the same size as the stub given; only its
    // configuration place at offset 1024 differs.
    Bytes stub = get("x/INSTALLER");
    ASSERT_EQ(stub.size(), fake_stub().size());
    // The four bytes there are compared as they stand in the archive, after the configuration was
    // written and scrambled, not in the plain block.
    EXPECT_EQ(memcmp(stub.data() + 1024, "3U3G", 4), 0);  // the configuration, patched in scrambled

    // The printed configuration is a manifest that builds the same installer
    // from the extracted files.
    Result config = run({"config", path("out.exe")});
    ASSERT_EQ(config.status, 0) << config.err;
    EXPECT_NE(config.out.find("question_text = \"Install the Aquarium screensaver? Très joli.\""),
              std::string::npos);
    EXPECT_NE(config.out.find("\npost_install_action = \"open-readme\"  #"), std::string::npos);
    put("x/m.toml", text_bytes(config.out));
    Result again =
        run({"build", path("x/m.toml"), "--stub", path("stub.bin"), "-o", path("again.exe")});
    ASSERT_EQ(again.status, 0) << again.err;
    // Identical bytes show that config keeps everything build wrote, including storage, key and
    // shared data.
    EXPECT_EQ(get("again.exe"), get("out.exe"));

    // What the installer reads: 8-bit text, its fields, the bytes the codec will write.
    ConfigBlock block = config_of("out.exe");
    // "Très" arrives as the single byte 0xE8, the Windows-1252 form of è, not as its two UTF-8
    // bytes.
    EXPECT_STREQ(config_question_text(&block), "Install the Aquarium screensaver? Tr\xE8s joli.");
    EXPECT_STREQ(config_main_entry(&block), "SAVER");
    // "open-readme" is stored as action number 3, the value install_codec_bytes tests for.
    EXPECT_EQ(config_post_install_action(&block), 3);
    // patch_value_a = 1 and patch_value_b = 2, so 1 - 2 is -1, which as uint8_t is 0xFF. Each
    // field is therefore read as its own byte; had the two been swapped, the result would be 1.
    EXPECT_EQ(uint8_t(config_patch_value_a(&block) - config_patch_value_b(&block)), 0xFF);
    EXPECT_TRUE(config_show_progress(&block));
    // SAVER and MOVIE once, expanded; PROJECTOR, copied; the inline README: nothing.
    EXPECT_EQ(config_progress_total(&block), 42000 + 25000 + 30000);
}

// The manifest that config --json describes: each "key": value line of its
// installer object as a TOML line (its strings use only escapes the two
// share), each entry as a table.
std::string manifest_from_json(const std::string& json) {
    std::string m = "[installer]\n";
    // The installer object starts 15 characters after the start of `"installer": {`, which is 14
    // characters plus the newline. It ends at the first "\n}" after that, the closing brace at the
    // start of a line, and the entries follow it.
    size_t at = json.find("\"installer\": {\n") + 15, end = json.find("\n}", at);
    std::istringstream lines(json.substr(at, end - at));
    // Each line reads `  "key": value` with an optional trailing comma. substr(3) skips the two
    // spaces and the opening quote, the key ends at `": `, and the value is copied as it stands.
    // For example, `  "show_progress": false,` becomes `show_progress = false`.
    for (std::string line; std::getline(lines, line);) {
        if (line.back() == ',') line.pop_back();
        size_t colon = line.find("\": ");
        m += line.substr(3, colon - 3) + " = " + line.substr(colon + 3) + "\n";
    }
    // Entries are matched by a regex from the end of the installer object on. It captures name,
    // file and storage as quoted strings and xor as decimal digits. An xor of 0 writes no xor
    // line, as config's TOML output does.
    const std::regex entry(
        R"(\{"name": ("[^"]*"), "file": ("[^"]*"), "storage": ("[^"]*"), "xor": (\d+)\})");
    for (std::sregex_iterator e(json.begin() + long(end), json.end(), entry), none; e != none;
         ++e) {
        const std::smatch& f = *e;
        m += "\n[[entry]]\nname = " + f[1].str() + "\nfile = " + f[2].str() +
             "\nstorage = " + f[3].str() + "\n" + (f[4] == "0" ? "" : "xor = " + f[4].str() + "\n");
    }
    return m;
}

// Every character that a TOML or JSON string must escape, first and last in
// a field and between others, goes through config and config --json and back
// through build to the same installer.
TEST_F(Scrpack, TextsThatNeedQuotingComeBackThroughConfigAsWritten) {
    // Each field is given in its TOML form and compared with the bytes the installer reads. The
    // fields cover quotes and backslashes, tab and line ends, C0 controls and DEL, and characters
    // outside ASCII placed first, last and in between.
    struct Field {
        const char* key;
        const char* toml;      // as the manifest writes it
        const char* expected;  // the installer's bytes
    } fields[] = {
        {"question_text", R"("\"Quoted\" and \\back\\")", "\"Quoted\" and \\back\\"},
        {"final_message", R"("\tTab\r\nnew line\n")", "\tTab\r\nnew line\n"},
        {"failure_message", R"("\u0001 one \u001F, DEL \u007F")", "\x01 one \x1F, DEL \x7F"},
        {"action_command", R"("\u007F\\\"x\"\\\u0008")", "\x7F\\\"x\"\\\x08"},
        {"progress_text", R"("caf\u00E9 \u20AC ~")", "caf\xE9 \x80 ~"},
    };
    // An action byte past the last action is kept as its number.
    std::string lines =
        "scr_file_name = \"A.scr\"\nplayer_file_name = \"A.exe\"\n"
        "post_install_action = 4\n";
    // Each field goes into [installer] after the three fixed keys. progress_text holds é and the
    // euro sign, which the installer's block must hold as their Windows-1252 bytes 0xE9 and 0x80.
    for (const Field& f : fields) lines += std::string(f.key) + " = " + f.toml + "\n";
    // The last entry tests bounds as well: SIXTEEN_LETTERS_ is a name of exactly 16 bytes, and
    // sixteen.bin an inline entry of exactly 16 bytes, one below the 17 refused earlier.
    manifest(
        test_manifest(lines + kContentEntryLines, {{"SAVER", "saver.scr"},
                                                   {"MOVIE", "movie.swf", "stored"},
                                                   {"MOVIE2", "movie.swf", "stored"},
                                                   {"PROJECTOR", "player.exe", "stored", 0x5A},
                                                   {"README", "readme.txt", "inline"},
                                                   {"SIXTEEN_LETTERS_", "sixteen.bin", "inline"}}));
    // Written after the manifest but before the build, which is when entry files are read.
    put("sixteen.bin", Bytes(16, 's'));  // the longest name, the largest inline entry
    // The streamed build().err runs a second build only when the assertion fails, to show its
    // message.
    ASSERT_EQ(build().status, 0) << build().err;
    ConfigBlock block = config_of("out.exe");
    for (const Field& f : fields) {
        // config_fields gives each key's offset in the block, so each field is read where the
        // installer reads it. The bytes there are compared as a NUL-terminated string.
        for (const ConfigField& c : config_fields()) {
            if (strcmp(c.key, f.key) == 0) {
                EXPECT_STREQ(reinterpret_cast<const char*>(config_data_bytes(&block) + c.offset),
                             f.expected)
                    << f.key;
            }
        }
    }
    // config's printed entries name their files by entry name, so the rebuilds below need the
    // entries extracted into x.
    ASSERT_EQ(run({"extract", path("out.exe"), "-C", path("x")}).status, 0);
    Result config = run({"config", path("out.exe")});
    Result json = run({"config", "--json", path("out.exe")});
    ASSERT_EQ(config.status, 0) << config.err;
    ASSERT_EQ(json.status, 0) << json.err;
    // Action 4 has no name, so both outputs print the number: TOML with a trailing comment, JSON
    // as a bare number.
    EXPECT_NE(config.out.find("\npost_install_action = 4  #"), std::string::npos) << config.out;
    EXPECT_NE(json.out.find("\n  \"post_install_action\": 4,\n"), std::string::npos) << json.out;
    // The entries as given (the seal is build's), with a key only where one is set.
    EXPECT_NE(
        config.out.find("\n[[entry]]\nname = \"SAVER\"\nfile = \"SAVER\"\nstorage = "
                        "\"compressed\"\n\n[[entry]]\nname = \"MOVIE\"\nfile = \"MOVIE\"\n"
                        "storage = \"stored\"\n\n[[entry]]\nname = \"MOVIE2\"\nfile = "
                        "\"MOVIE\"\nstorage = \"stored\"\n\n[[entry]]\nname = \"PROJECTOR\"\n"
                        "file = \"PROJECTOR\"\nstorage = \"stored\"\nxor = 0x5A\n\n[[entry]]\n"
                        "name = \"README\"\nfile = \"README\"\nstorage = \"inline\"\n"
                        "\n[[entry]]\nname = \"SIXTEEN_LETTERS_\"\nfile = "
                        "\"SIXTEEN_LETTERS_\"\nstorage = \"inline\"\n"),
        std::string::npos)
        << config.out;
    // The installer program, its texts and its seal are records build adds itself, and they are
    // never printed as entries.
    EXPECT_EQ(config.out.find("INSTALLER"), std::string::npos) << config.out;
    // The TOML output, and a manifest made from the JSON output, must each rebuild the same
    // installer byte for byte.
    for (const auto& [name, text] : {std::make_pair("m.toml", config.out),
                                     std::make_pair("j.toml", manifest_from_json(json.out))}) {
        put(std::string("x/") + name, text_bytes(text));
        Result again = run({"build", path(std::string("x/") + name), "--stub", path("stub.bin"),
                            "-o", path("again.exe")});
        ASSERT_EQ(again.status, 0) << name << ": " << again.err << text;
        EXPECT_EQ(get("again.exe"), get("out.exe")) << name << ":\n" << text;
    }
    // No byte below 0x20 but the line ends, and no DEL, stands unescaped.
    for (const std::string& out : {config.out, json.out}) {
        // Every control character must be written as an escape. Only '\n' and bytes from 0x20 up
        // stand as they are, with DEL excluded and bytes 0x80 and above allowed, so a raw tab or
        // DEL in either output fails here.
        for (char c : out) EXPECT_TRUE(c == '\n' || (uint8_t(c) >= 0x20 && c != 0x7F)) << int(c);
    }
    // Only stored data is XOR-ed: a key byte on a compressed record (which
    // build never writes) gives it no xor line, and JSON an "xor" of 0.
    FixtureRecord installer, packed;
    installer.name = "INSTALLER";
    ASSERT_NE(archive_open_read(path("out.exe").c_str()), kFileInvalid);
    // The first record's marker must stand where the built one does for config to find the
    // configuration in the program's bytes.
    installer.marker = entry_marker_position(archive_entry_at(0));
    archive_close(archive_input_handle());
    // The comma operator sets three fields in one statement. PACKED's content below is the four
    // bytes "data", matching its unpacked size of 4.
    packed.name = "PACKED", packed.kind = ARCHIVE_KIND_COMPRESSED, packed.key = 0x5A;
    packed.unpacked = 4;
    put("keyed.exe",
        fixture_archive({}, {installer, packed}, {get("x/INSTALLER"), bytes_of("data")}));
    Result keyed = run({"config", path("keyed.exe")});
    EXPECT_NE(keyed.out.find("\n[[entry]]\nname = \"PACKED\"\nfile = \"PACKED\"\nstorage = "
                             "\"compressed\"\n"),
              std::string::npos)
        << keyed.out << keyed.err;
    // No xor line appears anywhere, though PACKED's key byte is 0x5A.
    EXPECT_EQ(keyed.out.find("xor"), std::string::npos) << keyed.out;
    EXPECT_NE(run({"config", "--json", path("keyed.exe")})
                  .out.find("{\"name\": \"PACKED\", \"file\": \"PACKED\", \"storage\": "
                            "\"compressed\", \"xor\": 0}"),
              std::string::npos);
}

// Two builds from the same inputs must give identical bytes, so the output depends on the inputs
// alone.
TEST_F(Scrpack, SameInputsGiveTheSameBytes) {
    manifest(kFull);
    ASSERT_EQ(build("a.exe").status, 0);
    ASSERT_EQ(build("b.exe").status, 0);
    EXPECT_EQ(get("a.exe"), get("b.exe"));
    // This also rules out two empty outputs comparing equal.
    EXPECT_FALSE(get("a.exe").empty());
}

// Five entries of one movie: A and B name the same file by two paths, and C and E are stored
// alike. D is stored with key 1. A, left to auto, is compressed, so it differs from C in storage.
TEST_F(Scrpack, EntriesOfOneFileAndStorageShareTheirData) {
    manifest(kMinimal + test_entries({{"A", "movie.swf"},
                                      {"B", "./movie.swf"},
                                      {"C", "movie.swf", "stored"},
                                      {"D", "movie.swf", "stored", 1},
                                      {"E", "movie.swf", "stored"}}));
    ASSERT_EQ(build().status, 0);
    // Resets the archive layer's errors before reading the build's output directly with it.
    archive_reset_errors(1);
    ASSERT_NE(archive_open_read(path("out.exe").c_str()), kFileInvalid);
    EXPECT_TRUE(archive_same_data("A", "B"));  // the installer's own test
    EXPECT_TRUE(archive_same_data("C", "E"));
    EXPECT_FALSE(archive_same_data("A", "C"));  // another storage
    EXPECT_FALSE(archive_same_data("C", "D"));  // another key
    // The manifest's 7, the installer, its texts, the seal.
    EXPECT_EQ(archive_entry_count(), 10);
    // Only one copy of each data area is in the file.
    int64_t size = file_size(archive_input_handle());
    archive_close(archive_input_handle());
    int64_t areas = 0;
    // One name for each distinct data area: B shares A's area and E shares C's, and the inline
    // seal has none.
    for (const char* name : {"INSTALLER", "SAVER", "PROJECTOR", "A", "C", "D", "INSTALLER.TEXT"}) {
        // Each name is looked up through a fresh open and closed again, so one lookup cannot
        // disturb the next.
        archive_open_read(path("out.exe").c_str());
        areas += archive_stored_size(name);
        archive_close(archive_input_handle());
    }
    // The data areas are padded together to a multiple of 8 before the directory. For example, 100
    // bytes of data would take 104, followed by the 10 records.
    EXPECT_EQ(size, (areas + 7) / 8 * 8 + 10 * ARCHIVE_RECORD_SIZE);  // data padded to 8
}

// ---- Storage and cores ------------------------------------------------------------

// A listing line's name and kind columns.
std::string listed(const std::string& name, const std::string& kind) {
    // Pads the name with spaces to 17 columns, so the kind starts where list prints it. Entry
    // names are at most 16 bytes, which leaves at least one space.
    return name + std::string(17 - name.size(), ' ') + kind;
}

// Each file goes through auto storage or a forced one, and list must name what it became. Auto
// compresses only what shrinks by enough, judged over the whole file.
TEST_F(Scrpack, AutoStorageCompressesWhatShrinksAndListSaysWhatEachBecame) {
    put("noise.bin", pattern_bytes(300000, 11));      // sampled in three places
    put("small_noise.bin", pattern_bytes(5000, 12));  // tried whole
    // 32768 noise bytes followed by 65536 zeros make 98304 bytes, two thirds of which compress to
    // almost nothing.
    Bytes half = pattern_bytes(32768, 14);            // tried whole too: its zeros count
    half.resize(3 * 32768, 0);
    put("half_noise.bin", half);
    put("text.txt", saver_bytes(200000));
    // An empty file has nothing to gain and is stored.
    put("empty.bin", Bytes());
    // Judged on the whole file: a compressible start does not decide for
    // the noise behind it, nor a player's program for its movie.
    Bytes mostly_noise = saver_bytes(64 * 1024);
    // 4 << 20 is 4 MiB of noise behind 64 KiB of compressible text.
    Bytes noise = pattern_bytes(4 << 20, 14);
    mostly_noise.insert(mostly_noise.end(), noise.begin(), noise.end());
    put("mostly_noise.bin", mostly_noise);
    // A player built like the one the preview rule expects: the program, the movie, then an 8-byte
    // trailer holding the magic value and the movie's length, both little-endian.
    auto player = [](size_t program, size_t movie) {
        Bytes b = saver_bytes(program);
        Bytes m = pattern_bytes(movie, 15);
        b.insert(b.end(), m.begin(), m.end());
        Bytes trailer(8);
        store_le32(trailer.data(), 0xFA123456u);
        store_le32(trailer.data() + 4, uint32_t(movie));
        b.insert(b.end(), trailer.begin(), trailer.end());
        return b;
    };
    // 24 MiB in all, of which only the first 256 KiB is compressible program; the rest is noise,
    // and the whole is stored.
    put("big_player.exe", player(256 * 1024, (24 << 20) - 256 * 1024));  // the movie incompressible
    // 1 MiB of compressible program and 100 KiB of movie, so the file is compressed.
    put("short_movie_player.exe", player(1 << 20, 100 * 1024));
    // Either side of 2%: noise with every 10th byte zero shrinks by about
    // 3.6%, with every 16th by about 1.7%.
    for (size_t every : {10, 16}) {
        Bytes edge = pattern_bytes(120000, 13);
        for (size_t i = 0; i < edge.size(); i += every) edge[i] = 0;
        put("every" + std::to_string(every) + ".bin", edge);
    }
    struct Row {
        const char* name;
        const char* file;
        const char* storage;  // nullptr: left out
        const char* became;
    };
    // NOISE_AUTO shows that "auto" written out acts like leaving storage out. FORCED and KEPT show
    // that an explicit storage overrides the judgement in either direction.
    const Row rows[] = {
        {"NOISE", "noise.bin", nullptr, "stored"},
        {"NOISE_AUTO", "noise.bin", "auto", "stored"},
        {"SMALL", "small_noise.bin", nullptr, "stored"},
        {"HALF", "half_noise.bin", nullptr, "compressed"},
        {"EMPTY", "empty.bin", nullptr, "stored"},
        {"TEXT", "text.txt", nullptr, "compressed"},
        {"ZEROS10", "every10.bin", nullptr, "compressed"},
        {"ZEROS16", "every16.bin", nullptr, "stored"},
        {"FORCED", "noise.bin", "compressed", "compressed"},
        {"KEPT", "text.txt", "stored", "stored"},
        {"MOSTLYNOISE", "mostly_noise.bin", nullptr, "stored"},
        {"BIGPLAYER", "big_player.exe", nullptr, "stored"},
        {"SHORTMOVIE", "short_movie_player.exe", nullptr, "compressed"},
    };
    // kMinimal plus one entry per row.
    std::string m = kMinimal;
    for (const Row& r : rows) {
        m += test_entry({r.name, r.file, r.storage});
    }
    manifest(m);
    Result b = build();
    ASSERT_EQ(b.status, 0) << b.err;
    Result list = run({"list", path("out.exe")});
    ASSERT_EQ(list.status, 0) << list.err;
    for (const Row& r : rows)
        EXPECT_NE(list.out.find(listed(r.name, r.became)), std::string::npos) << r.name << "\n"
                                                                              << list.out;
    // The minimal manifest's PROJECTOR, left to auto, is stored as well.
    EXPECT_NE(list.out.find(listed("PROJECTOR", "stored")), std::string::npos);  // noise too
    EXPECT_EQ(run({"verify", path("out.exe")}).status, 0);
}

// Seven entries of different sizes are compressed with 1, 2 and 5 jobs and with the default. All
// four builds must give the same bytes, and the workers' stream files must be gone afterwards.
TEST_F(Scrpack, EntriesCompressedOnEveryCoreGiveTheBytesOfOneCore) {
    std::string m =
        std::string(kMinimal).replace(strlen("[installer]\n"), 0, "content_entry_1 = \"E0\"\n");
    for (int i = 0; i < 7; i++) {
        // 30000 + 41000 * i gives sizes from 30000 up to 276000 bytes, so the work splits
        // unevenly. Every 97th byte is set to a letter that differs per entry, so no two entries
        // have the same data.
        Bytes text = saver_bytes(size_t(30000 + 41000 * i));
        for (size_t k = 0; k < text.size(); k += 97) text[k] = uint8_t('a' + i);
        put("e" + std::to_string(i), text);
        m += test_entry({("E" + std::to_string(i)).c_str(), ("e" + std::to_string(i)).c_str()});
    }
    manifest(m);
    const std::string out = path("out.exe");
    const std::string stub = path("stub.bin");
    for (const char* jobs : {"1", "2", "5"}) {
        std::string name = std::string("j") + jobs + ".exe";
        Result r = run({"build", path("m.toml"), "--stub", stub, "-o", path(name), "--jobs", jobs});
        ASSERT_EQ(r.status, 0) << jobs << ": " << r.err;
    }
    Result r = build();  // one thread per core
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("j2.exe"), get("j1.exe"));
    EXPECT_EQ(get("j5.exe"), get("j1.exe"));
    EXPECT_EQ(get("out.exe"), get("j1.exe"));
    Result list = run({"list", out});
    for (int i = 0; i < 7; i++)
        EXPECT_NE(list.out.find(listed("E" + std::to_string(i), "compressed")), std::string::npos);
    EXPECT_EQ(run({"verify", out}).status, 0);
    // The workers' stream files are gone.
    for (const auto& f : fs::directory_iterator(dir_))
        EXPECT_EQ(f.path().string().find(".part"), std::string::npos) << f.path();
    // --jobs 0 is a usage error.
    EXPECT_EQ(run({"build", path("m.toml"), "--stub", stub, "-o", out, "--jobs", "0"}).status,
              EXIT_USAGE);
}

// ---- The main entry's marker --------------------------------------------------

// What the installer does with the main entry: copies it plain with its
// 20-byte settings payload patched in.
bool installer_copies(const std::string& archive, const char* name) {
    // Opens the archive and a sibling file for the copy, then copies the entry plain with a
    // 20-byte settings payload patched over its marker, as the installer does. Because &&
    // short-circuits, no copy is tried when either open failed. Errors are reset before and after,
    // and the copy is deleted, so only the copy's success is returned.
    archive_reset_errors(1);
    FileHandle in = archive_open_read(archive.c_str());
    std::string copy = archive + ".scr";
    FileHandle out = archive_open_write(copy.c_str());
    // The payload's first bytes are 7, 0, 0, 0 and 0x32; the remaining 15 are zero.
    uint8_t payload[20] = {7, 0, 0, 0, 0x32};
    const ArchivePatch settings = {payload, 20, 0};
    int ok = in != kFileInvalid && out != kFileInvalid &&
             archive_copy_entry(name, ARCHIVE_COPY_PLAIN, &settings);
    archive_close(out);
    archive_close(in);
    archive_reset_errors(1);
    std::remove(copy.c_str());
    return ok;
}

// An archive of the entry alone, written with the core: what the installer
// would meet if build had let the entry through.
std::string plain_archive(const std::string& dir, const std::string& file, bool compressed) {
    // Writes the entry alone with archive_add_file, without build's checks, so a refused placement
    // can be shown to fail in the installer's own patched copy.
    std::string path = dir + "/plain.bin";
    archive_reset_errors(1);
    FileHandle out = archive_open_write(path.c_str());
    archive_add_file(file.c_str(), "SAVER", compressed ? ARCHIVE_COMPRESS : ARCHIVE_STORE);
    archive_close(out);
    archive_reset_errors(1);
    return path;
}

// Marker placements on each side of each buffer boundary. Compressed entries are expanded in
// 10240-byte buffers and stored ones copied in 16384-byte chunks, and the eight marker bytes must
// lie inside one buffer with at least one byte after them. For example, 10231 + 8 = 10239 leaves
// byte 10239 in the buffer, while 10232 ends the buffer exactly and is refused. 16375 and 16376 do
// the same at 16384.
TEST_F(Scrpack, AcceptsTheMainEntryExactlyWhenTheInstallerCanPatchIt) {
    struct Case {
        size_t marker;
        size_t size;
        const char* storage;
        bool accepted;
    };
    // The last rows test room after the marker: 100 + 8 marker bytes + 20 payload bytes = 128, so
    // a 128-byte file is accepted and a 127-byte one refused in either storage. 10225 + 8 = 10233
    // keeps the marker within the first buffer while the payload runs on, which is allowed.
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
        // The screensaver is rewritten for each case, and the manifest's SAVER entry gets the
        // case's storage.
        put("saver.scr", with_marker(saver_bytes(c.size), c.marker));
        // The storage line is inserted just before the text of the PROJECTOR entry, which is where
        // SAVER's table ends.
        manifest(std::string(kMinimal).replace(
            strlen(kMinimal) - test_entry({"PROJECTOR", "player.exe"}).size(), 0,
            std::string("storage = \"") + c.storage + "\"\n"));
        Result r = build();
        std::string label =
            std::to_string(c.marker) + "/" + std::to_string(c.size) + " " + c.storage;
        if (c.accepted) {
            ASSERT_EQ(r.status, 0) << label << "\n" << r.err;
            // An accepted entry must also survive the installer's patched copy, and the archive
            // must record the marker at exactly the case's offset.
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
            // A refused placement would fail in the installer: the same file archived without
            // build's checks cannot be copied with its patch.
            EXPECT_FALSE(installer_copies(
                plain_archive(dir_, path("saver.scr"), c.storage[0] == 'c'), "SAVER"))
                << label;
        }
        // Removed between cases, so no installer from an earlier case stays behind.
        std::remove(path("out.exe").c_str());
    }
}

// With storage left open, a marker that straddles only the 10240-byte expansion buffers (10236 + 8
// crosses 10240) makes build store the entry instead, with a note. The installer's plain copy then
// succeeds.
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

    // 81916 + 8 crosses 81920, which is both 8 * 10240 and 5 * 16384, so neither storage can patch
    // the marker and build refuses.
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
    // A screensaver without any marker, which no_patch must make acceptable.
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
// Adds each count the progress callback reports, so after a replay g_written is the number of
// bytes the transfers wrote.
void count_written(void*, int32_t n) { g_written += n; }

// Replays the installer's transfers in its order against the archive, with the progress callback
// counting. archive_stored_size(name) >= 0 serves as the test that an entry exists. Every output
// but the screensaver goes to the one scratch file i.out and is overwritten each time, since only
// the counts matter.
int64_t install_codec_bytes(const std::string& installer, const std::string& dir) {
    archive_reset_errors(1);
    FileHandle in = archive_open_read(installer.c_str());
    ConfigBlock b;
    read_installer_config(&b);
    g_written = 0;
    // The counting function is the first member; the other two are left null.
    const TransferProgress counted = {count_written, nullptr, nullptr};
    archive_set_progress(&counted);
    std::string scr = dir + "/i.scr", out = dir + "/i.out";
    FileHandle o = archive_open_write(scr.c_str());
    uint8_t payload[20] = {7};
    const ArchivePatch settings = {payload, 20, 0};
    // The main entry is copied plain and patched, or copied with no patch when no_patch is set.
    archive_copy_entry(config_main_entry(&b), ARCHIVE_COPY_PLAIN,
                       config_no_patch(&b) ? nullptr : &settings);
    const char* c1 = config_content_entry_1(&b);
    const char* c2 = config_content_entry_2(&b);
    if (archive_stored_size(c1) >= 0) archive_copy_entry(c1, ARCHIVE_COPY_EXPAND);
    // A second content entry that shares the first's data is aliased to it instead of being
    // expanded again; otherwise it is expanded like the first.
    if (archive_stored_size(c2) >= 0) {
        if (archive_stored_size(c1) >= 0 && archive_same_data(c1, c2))
            archive_add_alias(c2, c1);
        else
            archive_copy_entry(c2, ARCHIVE_COPY_EXPAND);
    }
    archive_close(o);
    if (archive_stored_size(config_extra_entry(&b)) >= 0)
        archive_extract(config_extra_entry(&b), out.c_str());
    // With a STUB entry, the player is assembled from STUB, PROJECTOR and SWFTERM written one
    // after another into one shared output. Without it, PROJECTOR alone is the player.
    bool stub = archive_stored_size("STUB") >= 0;
    if (!stub) {
        archive_extract("PROJECTOR", out.c_str());
    } else {
        archive_set_shared_output(out.c_str());
        for (const char* part : {"STUB", "PROJECTOR", "SWFTERM"}) archive_extract(part, nullptr);
        archive_set_shared_output(nullptr);
    }
    // The runtime entry is not transferred here; its unpacked size is added to the count directly.
    if (archive_stored_size(config_runtime_entry(&b)) >= 0)
        g_written += archive_unpacked_size(config_runtime_entry(&b));
    // The preview comes from PREVIEWSWF when that entry exists, and otherwise from PROJECTOR, but
    // only when the player was assembled from STUB.
    if (config_make_preview(&b)) {
        if (archive_stored_size("PREVIEWSWF") >= 0)
            archive_extract("PREVIEWSWF", out.c_str());
        else if (stub)
            archive_extract("PROJECTOR", out.c_str());
    }
    // Action 3, "open-readme", makes the README be extracted.
    if (config_post_install_action(&b) == 3) archive_extract("README", out.c_str());
    // An archive error means the replay did not transfer everything, so its count cannot be
    // compared.
    EXPECT_EQ(archive_error(), 0u);
    // An all-null progress clears the callback before the input is closed.
    const TransferProgress none = {};
    archive_set_progress(&none);
    archive_close(in);
    archive_reset_errors(1);
    return g_written;
}

// progress_total, when left unset, must equal what the replay counts. The configs cover contents,
// aliases, the runtime, previews, the README and an assembled player.
TEST_F(Scrpack, ProgressTotalIsWhatTheInstallersTransfersWrite) {
    put("stubpart.bin", saver_bytes(7000));
    put("swfterm.bin", saver_bytes(900));
    put("runtime.dll", pattern_bytes(6000, 9));
    put("preview.swf", saver_bytes(12345));
    const std::string entries = test_entries({{"SAVER", "saver.scr"},
                                              {"MOVIE", "movie.swf"},
                                              {"MOVIE2", "movie.swf"},
                                              {"STUB", "stubpart.bin"},
                                              {"PROJECTOR", "player.exe"},
                                              {"SWFTERM", "swfterm.bin", "stored"},
                                              {"RT", "runtime.dll", "stored"},
                                              {"README", "readme.txt"}});
    const std::string head =
        "[installer]\nscr_file_name = \"A.scr\"\nplayer_file_name = \"A.exe\"\nmain_entry = "
        "\"SAVER\"\n"
        "runtime_file_name = \"rt.dll\"\nreadme_file_name = \"r.txt\"\n";
    // The fourth config brings its own entries, PREVIEWSWF among them.
    const std::vector<std::string> configs = {
        "content_entry_1 = \"MOVIE\"\ncontent_entry_2 = \"MOVIE2\"\n",
        "content_entry_2 = \"MOVIE2\"\nruntime_entry = \"RT\"\nmake_preview = true\n",
        "content_entry_1 = \"MOVIE\"\npost_install_action = \"open-readme\"\nmake_preview = true\n",
        "make_preview = true\n" + entries + test_entry({"PREVIEWSWF", "preview.swf"}),
    };
    for (const std::string& config : configs) {
        // Each config goes between the head and the entries; a config with its own [[entry]]
        // tables gets no second copy of them.
        manifest(head + config + (config.find("[[entry]]") == std::string::npos ? entries : ""));
        ASSERT_EQ(build().status, 0) << config;
        int64_t expected = install_codec_bytes(path("out.exe"), dir_);
        // Rules out a replay that transferred nothing and so would match a total of 0.
        EXPECT_GT(expected, 0);
        EXPECT_EQ(config_progress_total(ConfigRef(this, "out.exe")), expected) << config;
    }
    // A value set by hand is written as given, not replaced by the computed one.
    manifest(head + "progress_total = 1234\n" + entries);  // set by hand: kept
    ASSERT_EQ(build().status, 0);
    EXPECT_EQ(config_progress_total(ConfigRef(this, "out.exe")), 1234);
}

// ---- Hostile and damaged archives ---------------------------------------------------

TEST_F(Scrpack, ExtractRefusesHostileNamesAndNeverFollowsThem) {
    // One record per name in a hand-made archive. Each entry's content is its own name, so an
    // extracted file shows which record wrote it.
    std::vector<FixtureRecord> records;
    std::vector<Bytes> contents;
    // Each refusal beside a name just inside the rule it guards: one dot
    // and a double dot, an inner and a trailing space, a device name with an
    // extension, a space before it, and a longer stem, DEL and the character
    // below it.
    const char* const accepted[] = {"GOOD", "a.b", "x y", "COM12.txt", "tilde~"};
    // 21 names: 16 refused and 5 accepted, the accepted ones each close to a rule that refuses a
    // neighbour.
    for (const char* name :
         {"GOOD",    "../evil", "a/b",      "C:evil", "\\evil", "..",        "CON",
          "nul.txt", "LPT1",    "tail.",    "..x",    "x..y",   "x ",        "COM1.txt",
          "lpt9",    "a\x7F",   "CON .txt", "a.b",    "x y",    "COM12.txt", "tilde~"}) {
        FixtureRecord r;
        r.name = name;
        records.push_back(r);
        contents.push_back(bytes_of(name));
    }
    // Six bytes of prefix lie in front of the records' data.
    put("hostile.bin", fixture_archive(bytes_of("prefix"), records, contents));
    // x/y does not exist yet, so extract must create it. "../evil" would land in x, and "a/b"
    // would create x/y/a.
    Result r = run({"extract", path("hostile.bin"), "-C", path("x/y")});
    // Any refused entry makes the status EXIT_INPUT, while the accepted entries are still written.
    EXPECT_EQ(r.status, EXIT_INPUT);
    // Each refusal names the entry and its rule. A backslash is printed as \x5C and DEL as \x7F,
    // so a printed name shows its raw bytes.
    for (const char* line :
         {"refused entry ../evil: it contains a path separator",
          "refused entry a/b: it contains a path separator",
          "refused entry C:evil: it names a drive or a stream",
          "refused entry \\x5Cevil: it contains a path separator",
          "refused entry ..: it contains \"..\"", "refused entry CON: it is a reserved device name",
          "refused entry nul.txt: it is a reserved device name",
          "refused entry LPT1: it is a reserved device name",
          "refused entry tail.: it ends in a dot or a space",
          "refused entry ..x: it contains \"..\"", "refused entry x..y: it contains \"..\"",
          "refused entry x : it ends in a dot or a space",
          "refused entry COM1.txt: it is a reserved device name",
          "refused entry lpt9: it is a reserved device name",
          "refused entry a\\x7F: it contains a control character",
          "refused entry CON .txt: it is a reserved device name"}) {
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    }
    for (const char* name : accepted) {
        EXPECT_EQ(get(std::string("x/y/") + name), bytes_of(name)) << name;
        EXPECT_EQ(r.err.find(std::string("refused entry ") + name + ":"), std::string::npos);
    }
    // Counts every regular file under the folder: the five from SetUp, hostile.bin and the five
    // accepted entries, 11 in all. Anything written through a refused name would raise the count.
    size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(dir_)) files += e.is_regular_file();
    EXPECT_EQ(files, 6u + std::size(accepted));  // the five fixtures, the archive, the accepted
    EXPECT_FALSE(fs::exists(path("x/evil")));
    EXPECT_FALSE(fs::exists(path("x/y/a")));

    // Asked for by name, the same refusal.
    r = run({"extract", path("hostile.bin"), "../EVIL", "-C", path("x/y")});
    EXPECT_EQ(r.status, EXIT_INPUT);
    EXPECT_NE(r.err.find("refused entry ../evil"), std::string::npos) << r.err;
}

// What stands at an entry's name in the folder is replaced, never written
// through: links to files outside, a dangling link, a hard link to a file
// outside, a FIFO (an open for writing would wait for a reader forever).
TEST_F(Scrpack, ExtractReplacesWhatStandsAtAnEntrysNameAndNeverWritesThroughIt) {
    // Before extracting, x already holds something at each entry's name: a hard link to a file
    // outside, and off Windows also a link to a file outside, a link to nowhere and a FIFO.
    put("outside.txt", bytes_of("keep"));
    put("hard.txt", bytes_of("keep too"));
    fs::create_directories(path("x"));
    std::vector<std::string> names = {"HARD"};
    // x/HARD and hard.txt are one file, so writing through x/HARD would change hard.txt.
    fs::create_hard_link(path("hard.txt"), path("x/HARD"));
#ifndef _WIN32
    names.insert(names.end(), {"LINK", "DANGLING", "FIFO"});
    fs::create_symlink(fs::absolute(path("outside.txt")), path("x/LINK"));
    fs::create_symlink(fs::absolute(path("nowhere.txt")), path("x/DANGLING"));
    ASSERT_EQ(mkfifo(path("x/FIFO").c_str(), 0644), 0);
#endif
    std::vector<FixtureRecord> records;
    std::vector<Bytes> contents;
    for (const std::string& name : names) {
        FixtureRecord r;
        r.name = name;
        records.push_back(r);
        // Each entry's content differs from both kept files, so a write through a link shows up.
        contents.push_back(bytes_of(("entry " + name).c_str()));
    }
    put("links.bin", fixture_archive(bytes_of("prefix"), records, contents));

    // Should the extract block on the FIFO, a reader set free after 20 s
    // lets it end, and the test fails instead of hanging.
    std::atomic<bool> finished{false}, blocked{false};
    // Waits up to 200 * 100 ms = 20 s for the extract to finish. If it has not finished, the
    // thread sets blocked and opens the FIFO's read end without blocking, which lets a writer
    // stuck in open go on. The reader is held open until the extract ends.
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !finished; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
#ifndef _WIN32
        if (finished) return;
        blocked = true;
        int reader = open(path("x/FIFO").c_str(), O_RDONLY | O_NONBLOCK);
        while (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (reader >= 0) close(reader);
#endif
    });
    Result r = run({"extract", path("links.bin"), "-C", path("x")});
    // Set before join, so the watchdog's loops end.
    finished = true;
    watchdog.join();
    EXPECT_FALSE(blocked) << "extract waited on the FIFO";
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& name : names) {
        // symlink_status does not follow a link, so only a regular file put in the link's place
        // counts.
        bool regular = fs::is_regular_file(fs::symlink_status(path("x/" + name)));
        EXPECT_TRUE(regular) << name;
        if (regular) {
            EXPECT_EQ(get("x/" + name), bytes_of(("entry " + name).c_str())) << name;
        }
    }
    EXPECT_EQ(get("outside.txt"), bytes_of("keep"));
    EXPECT_EQ(get("hard.txt"), bytes_of("keep too"));
    EXPECT_FALSE(fs::exists(path("nowhere.txt")));
    size_t left = 0;
    // Counts the folder's entries, links included. There must be exactly one per name, so no
    // working file is left beside them.
    for (auto& e : fs::directory_iterator(path("x"))) left += bool(e.path().has_filename());
    EXPECT_EQ(left, names.size());  // no working file left beside them
}

// Two entries that name one file, by case or (on Windows) by the short 8.3
// name of the other, are refused: the first one's file stays as written.
TEST_F(Scrpack, ExtractRefusesEntriesThatNameTheSameFile) {
    // Names that differ only in case name one file where names ignore case. The second must be
    // refused, and the first must keep its content.
    std::vector<std::pair<std::string, std::string>> pairs = {{"Readme.txt", "README.TXT"}};
#ifdef _WIN32
    // The short name Windows (or Wine) gives a long one in this folder.
    fs::create_directories(path("probe"));
    // A long name in the test folder, to learn the short name this volume gives it.
    put("probe/LONGERNAME.TEXT", bytes_of("probe"));
    char short_path[MAX_PATH];
    // Returns the length written, or 0 on failure; a length of MAX_PATH or more would mean the
    // buffer was too small.
    DWORD got = GetShortPathNameA(path("probe/LONGERNAME.TEXT").c_str(), short_path, MAX_PATH);
    ASSERT_GT(got, 0u);
    ASSERT_LT(got, DWORD(MAX_PATH));
    std::string short_name = fs::path(short_path).filename().string();
    // A volume without 8.3 names gives the long name back, and then the pair cannot be tested.
    if (short_name != "LONGERNAME.TEXT")
        pairs.push_back({"LONGERNAME.TEXT", short_name});
    else
        ADD_FAILURE() << "no short name to test with";
#endif
    for (const auto& [first, second] : pairs) {
        FixtureRecord a, b;
        a.name = first;
        b.name = second;
        // Records a, then b. Each round starts from an empty x, which is removed at the end of the
        // round.
        put("clash.bin", fixture_archive({}, {a, b}, {bytes_of("first"), bytes_of("second")}));
        Result r = run({"extract", path("clash.bin"), "-C", path("x")});
        EXPECT_EQ(r.status, EXIT_INPUT) << second;
        EXPECT_NE(r.err.find("scrpack: refused entry " + second + ": "), std::string::npos)
            << r.err;
        EXPECT_EQ(get("x/" + first), bytes_of("first")) << second;
        std::error_code ec;
        fs::remove_all(path("x"), ec);
    }
}

// A file larger than the format allows (its offsets are signed 32-bit) is
// refused with its reason before any of it is read. Sparse files, which cost
// no disk: 3 GiB with a sound directory at the end whose first entry, near
// 2 GiB, has its marker past 2 GiB; 4 GiB + 2052 bytes with a decoy directory
// of a sound entry ending at byte 2052, where a 32-bit position of the file's
// end points.
TEST_F(Scrpack, FilesTooLargeForTheFormatAreRefusedWithTheReason) {
    // The first case's record starts 4096 bytes before 2 GiB and its marker lies 4096 bytes into
    // it, at exactly 2 GiB, past any signed 32-bit offset.
    const int64_t gib = int64_t(1) << 30;
    FixtureRecord first;
    first.name = "INSTALLER";
    first.offset = int32_t(2 * gib - 4096);
    first.stored = first.unpacked = 8192;
    first.marker = 4096;
    FixtureRecord decoy;
    decoy.name = "DECOY";
    // Kind 0xFF is an inline record whose content is "decoy".
    decoy.kind = 0xFF;
    decoy.inline_bytes = bytes_of("decoy");
    struct Case {
        int64_t size;
        std::vector<FilePiece> pieces;
    };
    // 4 GiB + 2052 modulo 2^32 is 2052. A 32-bit view of the size would find the decoy's
    // directory, written at 2052 - 40, ending there.
    const int64_t three = 3 * gib, four = 4 * gib + 2052;
    for (const Case& c : {Case{three, {{three - 40, fixture_directory({first})}}},
                          Case{four, {{2052 - 40, fixture_directory({decoy})}}}}) {
        // Writes only the pieces, at their offsets, into a file of the given size.
        ASSERT_TRUE(write_sparse_file(path("big.exe").c_str(), c.size, c.pieces)) << c.size;
        const std::string says = "scrpack: " + path("big.exe") + " holds " +
                                 std::to_string(c.size) +
                                 " bytes: too large for an installer or screensaver file, whose "
                                 "offsets end at 2 GiB\n";
        // list, verify, config and extract must each refuse with the same one line on the error
        // stream and nothing on the output.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"list", path("big.exe")},
                 {"verify", path("big.exe")},
                 {"config", path("big.exe")},
                 {"extract", path("big.exe"), "DECOY", "-C", path("x")}}) {
            Result r = run(args);
            EXPECT_EQ(r.status, EXIT_INPUT) << args[0] << " " << c.size;
            EXPECT_EQ(r.err, says) << args[0] << " " << c.size;
            EXPECT_EQ(r.out, "") << args[0] << " " << c.size;
        }
        // extract must not even create its target folder.
        EXPECT_FALSE(fs::exists(path("x")));
    }
    // The large sparse file is removed as soon as both cases are done.
    fs::remove(path("big.exe"));
}

// A later record whose name differs from an earlier one only in the case of
// its letters would overwrite that file where names ignore case; the
// characters just outside A-Z and a-z are no letters and never fold.
TEST_F(Scrpack, ExtractRefusesALaterEntryOfTheSameNameInAnyCase) {
    std::vector<FixtureRecord> records;
    std::vector<Bytes> contents;
    // ZETA and zeta, and Alpha and aLPHA, differ only in case. '@' and '`' are the bytes before
    // 'A' and 'a', and '[' and '{' the bytes after 'Z' and 'z'. A@ and A`, like A[ and A{, differ
    // by 0x20 just as two cases of a letter do, yet they must stay distinct names.
    for (const char* name : {"ZETA", "zeta", "Alpha", "aLPHA", "A@", "A`", "A[", "A{"}) {
        FixtureRecord r;
        r.name = name;
        records.push_back(r);
        contents.push_back(bytes_of(name));
    }
    put("cases.bin", fixture_archive({}, records, contents));
    Result r = run({"extract", path("cases.bin"), "-C", path("x")});
    EXPECT_EQ(r.status, EXIT_INPUT);
    for (const char* name : {"zeta", "aLPHA"}) {
        EXPECT_NE(
            r.err.find(std::string("refused entry ") + name + ": an earlier entry has that name"),
            std::string::npos)
            << name << "\n"
            << r.err;
    }
    // The earlier spelling of each clashing pair, and each of the four near-letter names, holds
    // its own content.
    for (const char* name : {"ZETA", "Alpha", "A@", "A`", "A[", "A{"}) {  // never overwritten
        EXPECT_EQ(get(std::string("x/") + name), bytes_of(name)) << name;
    }
}

TEST_F(Scrpack, DamagedFilesGiveStatusOneAndAClearMessage) {
    // About twenty compressed blocks: more than the check reads at once.
    put("movie.swf", pattern_bytes(200000, 3));
    manifest(kMinimal + test_entry({"MOVIE", "movie.swf", "compressed"}));
    ASSERT_EQ(build().status, 0);
    const Bytes good = get("out.exe");
    archive_reset_errors(1);
    archive_open_read(path("out.exe").c_str());
    // The MOVIE record's data offset, relative to which the damage below is placed.
    const size_t movie = size_t(entry_data_offset(archive_find("MOVIE", ARCHIVE_FIND_DATA)));
    archive_close(archive_input_handle());

    // what labels the case, and apply damages a copy of the good file. Exactly one of verify_says
    // and no_directory is set: the first when the directory survives the damage, the second when
    // it does not.
    struct Damage {
        const char* what;
        std::function<void(Bytes&)> apply;
        std::string verify_says;   // where a listing still works
        std::string no_directory;  // where the file is not an archive any more
        int damaged = 1;           // entries verify finds damaged
    };
    // Cutting even one byte, or flipping one in the directory, leaves no directory to find, so
    // every command fails on the whole file.
    const std::string unreadable =
        ": no archive directory at its end: not an installer or screensaver file, or damaged";
    // Damage is placed relative to MOVIE's stream. Block 0 takes its first 10 bytes and holds the
    // length, so byte 7 lies in it and byte 10 + 4 in block 1's header. Block 2 starts at 10 +
    // 10240 = 10250, and block 18 at 10 + 17 * 10240 = 174090. Cutting 1000 bytes 5000 bytes in
    // shifts everything after them.
    const std::vector<Damage> table = {
        {"cut at its end", [](Bytes& b) { b.resize(b.size() - 1); }, "", unreadable},
        {"cut to 30 bytes", [](Bytes& b) { b.resize(30); }, "", unreadable},
        {"a flipped byte in the directory", [](Bytes& b) { b[b.size() - 100] ^= 0x10; }, "",
         unreadable},
        {"a flipped byte in a block's data", [&](Bytes& b) { b[movie + 10 + 10240 + 500] ^= 1; },
         "MOVIE            DAMAGED: block 2 (at 10250) fails its checksum", ""},
        {"a flipped byte in a block of the check's second read",
         [&](Bytes& b) { b[movie + 10 + 17 * 10240 + 500] ^= 1; },
         "MOVIE            DAMAGED: block 18 (at 174090) fails its checksum", ""},
        {"a flipped byte in a block's length", [&](Bytes& b) { b[movie + 10 + 4] ^= 0x20; },
         "MOVIE            DAMAGED: block 1 (at 10) has a damaged header", ""},
        {"a flipped byte in the stated length", [&](Bytes& b) { b[movie + 7] ^= 1; },
         "MOVIE            DAMAGED: the stream's first block (its length) is damaged", ""},
        {"data cut from the middle",
         [&](Bytes& b) { b.erase(b.begin() + long(movie) + 5000, b.begin() + long(movie) + 6000); },
         "MOVIE            DAMAGED: its data (", "", 2},  // the texts behind it moved too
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
        // Without a directory, list fails too, and verify's error stream holds exactly one line.
        if (!d.no_directory.empty()) {
            EXPECT_EQ(list.status, EXIT_INPUT) << d.what;
            EXPECT_EQ(verify.err, "scrpack: " + path("bad.exe") + d.no_directory + "\n") << d.what;
        } else {
            EXPECT_EQ(list.status, 0) << d.what;
            EXPECT_NE(verify.out.find(d.verify_says), std::string::npos) << d.what << "\n"
                                                                         << verify.out;
            // A damaged entry breaks the seal, which verify reports first.
            EXPECT_EQ(verify.out.rfind("seal: mismatch\n", 0), 0u) << d.what << verify.out;
            // The six entries are INSTALLER, SAVER, PROJECTOR, MOVIE, INSTALLER.TEXT and
            // INSTALLER.SEAL.
            EXPECT_NE(verify.err.find(std::to_string(d.damaged) + " of 6 entries damaged"),
                      std::string::npos)
                << d.what << verify.err;
            EXPECT_NE(extract.err.find("scrpack: MOVIE is damaged: "), std::string::npos)
                << d.what << extract.err;
            // The damaged entry leaves no partly written file, while sound entries are still
            // extracted.
            EXPECT_FALSE(file_exists(path("x/MOVIE").c_str()))
                << d.what;  // no half-written file left
            EXPECT_EQ(get("x/SAVER"), get("saver.scr")) << d.what;
        }
        std::error_code ec;
        fs::remove_all(path("x"), ec);
    }
}

TEST_F(Scrpack, RecordsThatPointOutsideTheFileAreReportedNotFollowed) {
    // WILD's data would start at 0x7FFFFF00 = 2147483392. The data area is the 10 prefix bytes
    // plus FINE's 4, so it ends at 14.
    FixtureRecord wild;
    wild.name = "WILD";
    wild.kind = 1;
    wild.offset = 0x7FFFFF00;
    wild.stored = 1000;
    wild.unpacked = 1 << 30;
    FixtureRecord odd;
    odd.name = "ODD";
    // 7 is not a kind the format defines.
    odd.kind = 7;
    FixtureRecord big;
    big.name = "BIG";
    big.kind = 0xFF;
    big.inline_bytes = bytes_of("abc");
    // The inline length claims 40 bytes where at most 16 fit; the record carries only "abc".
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
    // Damaged records do not stop list.
    EXPECT_EQ(run({"list", path("wild.bin")}).status, 0);
}

// The line verify prints for an entry.
std::string line_of(const std::string& out, const std::string& name) {
    // Scans line by line and returns the first line that starts with the name followed by a space,
    // so "STREAM" does not match "STREAM_LONGER". An absent name gives "", which then fails the
    // caller's find.
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        if (line.compare(0, name.size() + 1, name + " ") == 0) return line;
        at = end + 1;
    }
    return "";
}

// Each bound that verify holds a record to, met exactly and passed by one
// byte: the data area's end (the directory begins there), the marker inside
// the entry, a stored record's two sizes, a compressed record's stream.
TEST_F(Scrpack, VerifyHoldsEachRecordToItsBounds) {
    // The stream of the single byte 'A': block 0 (checksum 26789 + 1, length
    // 10, the length 1), then a block of its 9-bit code 111001101 padded
    // (26789 + 0xE6 + 0x80 = 0x6A0B).
    const Bytes stream = {0x52, 0x43, 0xA6, 0x68, 0x0A, 0x00, 0x01, 0x00, 0x00,
                          0x00, 0x52, 0x43, 0x0B, 0x6A, 0x08, 0x00, 0xE6, 0x80};
    // Lays out the data area by hand: 40 pattern bytes, the 18-byte stream at 40..57, and two zero
    // bytes, so the area ends at 60, where the directory begins.
    Bytes data = pattern_bytes(40, 3);                      // 0..39
    data.insert(data.end(), stream.begin(), stream.end());  // 40..57
    data.push_back(0x00);
    data.push_back(0x00);  // the data area ends at 60
    // The stream of nothing at 20..35, the shortest there is: block 0 with
    // the length 0, then a bare header.
    const Bytes empty = {0x52, 0x43, 0xA5, 0x68, 0x0A, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x52, 0x43, 0xA5, 0x68, 0x06, 0x00};
    // The empty stream replaces bytes 20..35 of the pattern, which the stored rows (0..10 and
    // 50..61) do not touch.
    std::copy(empty.begin(), empty.end(), data.begin() + 20);
    struct Row {
        const char* name;
        uint8_t kind;
        int32_t offset, stored, unpacked, marker;
        const char* says;  // after the name
    };
    // Each pair meets a bound exactly and then passes it by one byte. 50 + 10 = 60 ends at the
    // directory, while 50 + 11 runs into it. Marker 9 is the last of 10 bytes, and 10 lies
    // outside. A stored record's two sizes must agree. The stream's 18 bytes must be exactly the
    // record's stored size, and 16 bytes is the shortest stream.
    const Row table[] = {
        {"ENDS_AT_DIR", 0, 50, 10, 10, -1, "ok (stored, 10 bytes)"},
        {"INTO_DIR", 0, 50, 11, 11, -1,
         "DAMAGED: its data (11 bytes at 50) run past the data area, which ends at 60"},
        {"MARKER_LAST", 0, 0, 10, 10, 9, "ok (stored, 10 bytes)"},
        {"MARKER_PAST", 0, 0, 10, 10, 10,
         "DAMAGED: its record is damaged: marker position 10 lies outside its 10 bytes"},
        {"UNPACKED_MORE", 0, 0, 10, 11, -1,
         "DAMAGED: its record is damaged: stored size 10 differs from unpacked size 11"},
        {"UNPACKED_LESS", 0, 0, 11, 10, -1,
         "DAMAGED: its record is damaged: stored size 11 differs from unpacked size 10"},
        {"STREAM", 1, 40, 18, 1, -1, "ok (compressed, 1 bytes)"},
        {"STREAM_LONGER", 1, 40, 19, 1, -1,
         "DAMAGED: the stream ends at 18 but the record holds 19 bytes"},
        {"STREAM_SHORTER", 1, 40, 17, 1, -1, "DAMAGED: block 1 (at 10) has a damaged header"},
        {"EMPTY_STREAM", 1, 20, 16, 0, -1, "ok (compressed, 0 bytes)"},
        {"EMPTY_CUT", 1, 20, 15, 0, -1,
         "DAMAGED: its 15 bytes are shorter than any compressed stream (16)"},
    };
    // Each row becomes a record with exactly the fields given. No contents are passed, since the
    // data area is given whole.
    std::vector<FixtureRecord> records;
    for (const Row& row : table) {
        FixtureRecord r;
        r.name = row.name;
        r.kind = row.kind;
        r.offset = row.offset;
        r.stored = row.stored;
        r.unpacked = row.unpacked;
        r.marker = row.marker;
        records.push_back(r);
    }
    put("bounds.bin", fixture_archive(data, records, {}));
    Result r = run({"verify", path("bounds.bin")});
    EXPECT_EQ(r.status, EXIT_INPUT);
    for (const Row& row : table) {
        std::string line = line_of(r.out, row.name);
        EXPECT_NE(line.find(row.says), std::string::npos) << row.name << "\n" << r.out;
    }
}

// What list, verify and config make of records at their bounds: an inline
// length, a configuration block at the first entry's end, records that share
// a data area, and a data record named like the seal.
TEST_F(Scrpack, InspectionHoldsRecordsToTheirBounds) {
    // Builds an installer to take its sealed program bytes, configuration at offset 1024, as the
    // first record's content.
    manifest(kMinimal);
    ASSERT_EQ(build().status, 0);
    ASSERT_EQ(run({"extract", path("out.exe"), "INSTALLER", "-C", path("x")}).status, 0);
    const Bytes program = get("x/INSTALLER");  // its configuration at 1024, sealed
    // The first byte after the configuration block.
    const size_t block_end = kStandInConfig + CONFIG_BLOCK_SIZE;
    // A record whose stored and unpacked sizes are equal, for the data-sharing rows.
    auto record = [](const char* name, uint8_t kind, int32_t offset, int32_t size, uint8_t key) {
        FixtureRecord r;
        r.name = name, r.kind = kind, r.offset = offset, r.stored = size, r.unpacked = size;
        r.key = key;
        return r;
    };
    // SAME, SHORTER, KEYED, PACKED and the stored INSTALLER.SEAL all point at this offset, where
    // A's content starts when nothing is cut.
    const int32_t data = int32_t(block_end);  // the second content starts here
    FixtureRecord inline16, inline17;
    inline16.name = "INLINE16", inline16.kind = 0xFF, inline16.inline_bytes = Bytes(16, 'i');
    // INLINE17 copies INLINE16's 16 bytes but claims a length of 17, one past the inline limit.
    inline17 = inline16, inline17.name = "INLINE17", inline17.inline_length = 17;
    // A's first byte is the block's last: a block read one byte past the
    // entry would read the same.
    Bytes a = pattern_bytes(10, 4);
    a[0] = program[block_end - 1];
    // With cut 0, the first record ends exactly with its configuration block. With cut 1 it ends
    // one byte short, so the block is no longer inside it.
    for (size_t cut : {size_t(0), size_t(1)}) {
        FixtureRecord first;
        // The first record's marker is the configuration's offset.
        first.name = "INSTALLER", first.marker = int32_t(kStandInConfig);
        put("a.bin",
            fixture_archive({},
                            {first, record("A", 0, 0, 0, 0), record("SAME", 0, data, 10, 0),
                             record("SHORTER", 0, data, 9, 0), record("KEYED", 0, data, 10, 1),
                             record("PACKED", 1, data, 10, 0),
                             record("INSTALLER.SEAL", 0, data, 10, 0), inline16, inline17},
                            {Bytes(program.begin(), program.begin() + long(block_end - cut)), a}));
        Result list = run({"list", path("a.bin")});
        ASSERT_EQ(list.status, 0) << list.err;
        SCOPED_TRACE(cut);
        if (cut) {
            // With the block cut short, list counts the 9 records but does not call the file an
            // installer, and config refuses it.
            EXPECT_NE(list.out.find("\n9 entries\n"), std::string::npos) << list.out;
            EXPECT_EQ(run({"config", path("a.bin")}).status, EXIT_INPUT);
            continue;
        }
        // The 9 records are INSTALLER, A, SAME, SHORTER, KEYED, PACKED, INSTALLER.SEAL, INLINE16
        // and INLINE17.
        EXPECT_NE(list.out.find("\n9 entries; an installer"), std::string::npos) << list.out;
        // Sharing needs the same offset, size, kind and key. SAME shares A's data, while SHORTER
        // differs in size, KEYED in key and PACKED in kind.
        EXPECT_NE(line_of(list.out, "SAME").find("same data as A"), std::string::npos) << list.out;
        for (const char* other : {"SHORTER", "KEYED", "PACKED"})
            EXPECT_EQ(line_of(list.out, other).find("same data as"), std::string::npos) << other;
        // A stored record named INSTALLER.SEAL is no seal, and list does not describe it as one.
        EXPECT_EQ(line_of(list.out, "INSTALLER.SEAL").find("the seal of"), std::string::npos);
        // INLINE16's sizes are listed as 16; INLINE17, whose length is out of range, is listed
        // with 0.
        EXPECT_NE(line_of(list.out, "INLINE16").find("    16         16"), std::string::npos);
        EXPECT_NE(line_of(list.out, "INLINE17").find("     0          0"), std::string::npos);

        Result verify = run({"verify", path("a.bin")});
        EXPECT_NE(line_of(verify.out, "INLINE16").find("ok (inline, 16 bytes)"), std::string::npos)
            << verify.out;
        EXPECT_NE(line_of(verify.out, "INLINE17")
                      .find("DAMAGED: its inline length 17 is outside 0 "
                            "to 16"),
                  std::string::npos)
            << verify.out;
        // verify says why the seal check fails: the record of that name is not an 8-byte seal.
        EXPECT_NE(verify.err.find("the seal fails: its entry INSTALLER.SEAL is not a seal of 8 "
                                  "bytes"),
                  std::string::npos)
            << verify.err;
        // The stored record is no seal: config shows it as the entry it is.
        Result config = run({"config", path("a.bin")});
        EXPECT_EQ(config.status, EXIT_INPUT);
        EXPECT_NE(config.out.find("name = \"INSTALLER.SEAL\"\nfile = \"A\""), std::string::npos)
            << config.out;
    }
}

TEST_F(Scrpack, ConfigNeedsAnInstaller) {
    // A first record without a configuration, and then a file that does not exist: config fails on
    // each with exactly one line.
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
    // fake_stub already holds the configuration marker, so a second one at 3000 makes two.
    Bytes twice = with_marker(fake_stub(), 3000);
    // 16380 + 8 crosses the 16384-byte chunk boundary.
    Bytes straddling = with_marker(pattern_bytes(20000, 1), 16380);
    // Only 500 bytes follow the marker in this 2000-byte stub, 872 fewer than the configuration
    // needs.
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
    // A built installer given as the stub is refused as holding no marker, and the message asks
    // whether it is already an installer.
    put("stub.bin", get("out.exe"));
    EXPECT_NE(build("again.exe").err.find("is it already an installer?"), std::string::npos);
}

// The machine field of the PE image at the start of bytes, or 0.
unsigned pe_machine(const uint8_t* bytes, size_t size) {
    // Reads e_lfanew, the 32-bit offset of the PE header stored at 0x3C, and returns the 16-bit
    // machine field 4 bytes after the "PE\0\0" signature. A buffer under 0x40 bytes, an offset too
    // close to the end or a missing signature gives 0. The uint64_t cast keeps pe + 6 from
    // wrapping. 0x14C is i386 and 0x8664 is x64.
    if (size < 0x40) return 0;
    uint32_t pe = uint32_t(bytes[0x3C] | bytes[0x3D] << 8 | bytes[0x3E] << 16 | bytes[0x3F] << 24);
    if (uint64_t(pe) + 6 > size || memcmp(bytes + pe, "PE\0\0", 4) != 0) return 0;
    return unsigned(bytes[pe + 4] | bytes[pe + 5] << 8);
}

// Both stubs: the 32-bit one by default or with x86, the 64-bit one with
// --arch x64 or [program] arch = "x64" (the option wins).
TEST_F(Scrpack, UsesTheEmbeddedStubOfTheChosenBitnessOrAsksForOne) {
    // The bitness comes from --arch first, then from [program] arch, and is x86 otherwise. Each
    // case builds without --stub or -o, so the embedded stub of that bitness is used.
    const struct Case {
        const char* program;  // the [program] table's arch line, or ""
        std::vector<std::string> options;
        bool x64;
    } cases[] = {
        {"", {}, false},
        {"", {"--arch", "x86"}, false},
        {"", {"--arch", "x64"}, true},
        {"arch = \"x64\"", {}, true},
        {"arch = \"x64\"", {"--arch", "x86"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + (c.options.empty() ? "" : " " + c.options[1]));
        manifest(std::string(kMinimal) +
                 (*c.program ? std::string("\n[program]\n") + c.program + "\n" : ""));
        // embedded_stub reports the stub's size, and 0 means this scrpack carries no stub of that
        // bitness; build must then ask for --stub.
        uint32_t size = 0;
        embedded_stub(c.x64, &size);
        // Without -o, the output is m.exe beside the manifest.
        std::vector<std::string> args = {"build", path("m.toml")};  // output: m.exe
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = run(args);
        if (size == 0) {
            EXPECT_EQ(r.status, EXIT_USAGE);
            EXPECT_EQ(r.err, std::string("scrpack: this scrpack carries no ") +
                                 (c.x64 ? "64" : "32") +
                                 "-bit installer stub; give one with --stub PATH\n");
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(run({"verify", path("m.exe")}).status, 0);
        EXPECT_STREQ(config_scr_file_name(ConfigRef(this, "m.exe")), "Aquarium.scr");
        Bytes installer = get("m.exe");
        // The built installer's machine field shows which stub went into it.
        EXPECT_EQ(pe_machine(installer.data(), installer.size()), c.x64 ? 0x8664u : 0x14Cu);
    }
    manifest(std::string(kMinimal) + "\n[program]\narch = \"amd64\"\n");
    EXPECT_EQ(build().err, path("m.toml") +
                               ":15: error: 'arch' must be \"x86\" (the 32-bit installer, for "
                               "every Windows) or \"x64\" (the 64-bit installer, for 64-bit "
                               "Windows only)\n");
}

// The stubs are linked as aware of Terminal Services: on a Remote Desktop
// server Windows then gives them the real Windows directory, where the
// screensaver must go, not a per-user copy of it.
TEST_F(Scrpack, TheEmbeddedStubsAreTerminalServerAware) {
    int carried = 0;
    for (bool x64 : {false, true}) {
        uint32_t size = 0;
        const uint8_t* stub = embedded_stub(x64, &size);
        // A bitness without an embedded stub is skipped.
        if (size == 0) continue;
        carried++;
        EXPECT_EQ(pe_machine(stub, size), x64 ? 0x8664u : 0x14Cu);
        // The optional header starts 24 bytes after the PE header's offset: 4 signature bytes and
        // the 20-byte file header. The assertion keeps bytes 70 and 71 of it inside the stub.
        uint32_t pe = uint32_t(stub[0x3C] | stub[0x3D] << 8 | stub[0x3E] << 16 | stub[0x3F] << 24);
        ASSERT_LT(uint64_t(pe) + 24 + 72, uint64_t(size));
        const uint8_t* optional = stub + pe + 24;  // DllCharacteristics: offset 70 in both forms
        // 0x0140 is DYNAMIC_BASE (0x40) together with NX_COMPAT (0x100); both must stay set beside
        // 0x8000.
        unsigned characteristics = unsigned(optional[70] | optional[71] << 8);
        EXPECT_NE(characteristics & 0x8000u, 0u)
            << std::hex << characteristics;  // TERMINAL_SERVER_AWARE
        EXPECT_EQ(characteristics & 0x0140u, 0x0140u)
            << std::hex << characteristics;  // ASLR, DEP kept
    }
    if (carried == 0) GTEST_SKIP() << "this scrpack carries no stub";
}

TEST_F(Scrpack, AFailedWriteLeavesNothingBehind) {
    // A folder that does not exist fails when the file is created. An output that is one of the
    // inputs is refused before anything is written, and that input keeps its bytes.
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

// A planted OUT.part is replaced, never written through: a hard link to a
// file outside, and (where links are made freely) links to a file outside
// and to nowhere.
TEST_F(Scrpack, BuildReplacesAPlantedPartFileAndNeverWritesThroughIt) {
    manifest(kMinimal);
    // Each plant puts something at out.exe.part, the name build writes to before the output gets
    // its final name.
    std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> plants = {
        {"a hard link", [&](const fs::path& p) { fs::create_hard_link(path("victim.txt"), p); }}};
#ifndef _WIN32
    plants.push_back({"a link", [&](const fs::path& p) {
                          fs::create_symlink(fs::absolute(path("victim.txt")), p);
                      }});
    plants.push_back({"a dangling link", [&](const fs::path& p) {
                          fs::create_symlink(fs::absolute(path("nowhere.txt")), p);
                      }});
#endif
    for (const auto& [what, plant] : plants) {
        std::error_code ec;
        // Each round starts without out.exe or nowhere.txt, and with victim.txt restored.
        fs::remove(path("out.exe"), ec);
        fs::remove(path("nowhere.txt"), ec);
        put("victim.txt", bytes_of("keep"));
        plant(path("out.exe.part"));
        Result r = build();
        EXPECT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(get("victim.txt"), bytes_of("keep")) << what;
        // symlink_status, so even a dangling link at nowhere.txt would count; nothing may be
        // created there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path("nowhere.txt")))) << what;
        // The output is a regular file, not the planted link, and the .part name is gone.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("out.exe")))) << what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(path("out.exe.part")))) << what;
        EXPECT_EQ(run({"verify", path("out.exe")}).status, 0) << what;
    }
}

TEST_F(Scrpack, AWriteThatFailsMidwayIsCaughtAndCleanedUp) {
    manifest(kFull);
    int failed = 0;
    for (uint32_t nth = 1; nth <= 8; nth++) {
        for (FileFault fault : {FILE_FAULT_FAIL, FILE_FAULT_SHORT}) {
            // Arms the fault for the nth write. It is cleared right after the build, so the verify
            // below writes normally.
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
    // More than 8 means at least 9 of the 16 injected faults must have made the build fail.
    EXPECT_GT(failed, 8);
}

// ---- Signed installers ----------------------------------------------------------

// The stand-in stub with PE headers in front (its image: the first 1024 bytes).
Bytes pe_stub() {
    // PE headers from a fixture image overwrite the stub's first 512 bytes; the configuration
    // place at 1024 is left untouched.
    Bytes stub = fake_stub();
    Bytes image = fixture_pe_image(false);
    std::copy(image.begin(), image.begin() + 512, stub.begin());
    return stub;
}

TEST_F(Scrpack, SignedInstallersReadAsUnsignedOnes) {
    // The signed file is the built installer with a certificate table added by fixture_sign, and
    // every reader must see the same archive through it.
    put("stub.bin", pe_stub());
    manifest(kFull);
    ASSERT_EQ(build().status, 0);
    const Bytes unsigned_bytes = get("out.exe");
    ASSERT_EQ(unsigned_bytes.size() % 8, 0u) << "signing tools would pad it";
    Bytes signed_bytes = unsigned_bytes;
    // fixture_sign returns the table's offset, which the expected messages quote.
    const uint32_t table = fixture_sign(&signed_bytes, false, 700);
    const std::string table_words = "712 bytes at offset " + std::to_string(table);
    put("signed.exe", signed_bytes);

    Result list = run({"list", path("out.exe")});
    Result signed_list = run({"list", path("signed.exe")});
    EXPECT_EQ(signed_list.status, 0) << signed_list.err;
    EXPECT_NE(list.out.find("\nnot signed\n"), std::string::npos) << list.out;
    // The signed listing must equal the unsigned one except for its "not signed" line, which is
    // replaced by the table's size and offset.
    std::string expected = list.out;
    expected.replace(expected.find("not signed"), 10,
                     "signed: a certificate table of " + table_words);
    EXPECT_EQ(signed_list.out, expected);

    Result verify = run({"verify", path("signed.exe")});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out.rfind("seal: ok\n", 0), 0u) << "signing keeps the seal\n" << verify.out;
    EXPECT_NE(verify.out.find("all 8 entries sound, sealed, configuration readable; signed: a "
                              "certificate table of " +
                              table_words + "\n"),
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
    // The two outputs are compared from their first newline on, so their first lines are not
    // compared.
    EXPECT_EQ(signed_config.substr(signed_config.find('\n')), config.substr(config.find('\n')));

    // What every reader refuses, and why.
    FixtureRecord payload;
    payload.name = "PAYLOAD";
    // The signed bytes with a whole archive appended, which readers would otherwise take for the
    // file's own.
    const Bytes appended =
        fixture_archive(signed_bytes, {payload}, {bytes_of("not the publisher's")});
    const std::string damaged = "; damaged: nothing in it is read";
    struct Bad {
        const char* what;
        std::function<void(Bytes&)> apply;
        std::string reason;
        std::string then;  // after the reason
    };
    // Writes a certificate-table entry's offset and size as little-endian 32-bit values at
    // entry_at.
    auto set_entry = [entry_at](Bytes& b, uint32_t offset, uint32_t size) {
        for (int i = 0; i < 4; i++) {
            b[entry_at + uint32_t(i)] = uint8_t(offset >> (8 * i));
            b[entry_at + 4 + uint32_t(i)] = uint8_t(size >> (8 * i));
        }
    };
    // Each damage must be reported by every command with the same single line. "damaged: nothing
    // in it is read" follows the reason, except for an entry over the program, where no directory
    // is found either.
    const std::vector<Bad> table_of_bad = {
        {"bytes after the table", [](Bytes& b) { b.resize(b.size() + 8, 'x'); },
         "8 bytes follow its certificate table (" + table_words +
             "): a signed file ends with its table, so it was changed after signing",
         damaged},
        // A whole archive that every reader would otherwise take for the file's.
        {"an archive appended after the table", [&](Bytes& b) { b = appended; },
         std::to_string(appended.size() - signed_bytes.size()) +
             " bytes follow its certificate table (" + table_words +
             "): a signed file ends with its table, so it was changed after signing",
         damaged},
        {"cut inside the table", [](Bytes& b) { b.resize(b.size() - 100); },
         "its certificate table (" + table_words + ") would run past the end of the file (" +
             std::to_string(signed_bytes.size() - 100) +
             " bytes): cut short, or its header is "
             "damaged",
         damaged},
        {"an entry over the program image",
         [&](Bytes& b) { set_entry(b, 512, uint32_t(b.size()) - 512); },
         "its certificate-table entry (" + std::to_string(signed_bytes.size() - 512) +
             " bytes at offset 512) names no certificate table after the program: its header is "
             "damaged",
         "; no archive directory at its end"},
        {"an entry past the end of an unsigned file",
         [&](Bytes& b) {
             // Starts from the unsigned file, whose entry is then set to claim 64 bytes at 1 GiB.
             b = unsigned_bytes;
             set_entry(b, 1u << 30, 64);
         },
         "its certificate table (64 bytes at offset 1073741824) would run past the end of the file "
         "(" +
             std::to_string(unsigned_bytes.size()) + " bytes): cut short, or its header is damaged",
         damaged},
    };
    // Each command gets the bad file as its second argument. Every one must fail with exactly the
    // expected line and no output, and PAYLOAD must never be extracted.
    for (const Bad& bad : table_of_bad) {
        Bytes bytes = signed_bytes;
        bad.apply(bytes);
        put("bad.exe", bytes);
        const std::string said =
            "scrpack: " + path("bad.exe") + ": " + bad.reason + bad.then + "\n";
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"verify"}, {"list"}, {"config"}, {"extract", "-C", path("z")}}) {
            std::vector<std::string> args = command;
            args.insert(args.begin() + 1, path("bad.exe"));
            Result r = run(args);
            EXPECT_EQ(r.status, EXIT_INPUT) << bad.what << ": " << command[0];
            EXPECT_EQ(r.err, said) << bad.what << ": " << command[0];
            EXPECT_EQ(r.out, "") << bad.what << ": " << command[0];
        }
        EXPECT_FALSE(fs::exists(path("z/PAYLOAD"))) << bad.what;
    }
}

#ifndef _WIN32
// --sign runs a command on the built installer, here a cp of a file signed beforehand. {signed}
// names a separate file for the command to write, {file} the file to sign in place, and without
// either the file is passed as the last argument, $0 inside sh -c.
TEST_F(Scrpack, BuildSignsWithThePublishersCommand) {
    put("stub.bin", pe_stub());
    manifest(kFull);
    ASSERT_EQ(build("plain.exe").status, 0);
    Bytes signed_bytes = get("plain.exe");
    // 900 bytes of certificate data, which build reports as a table of 912 bytes.
    fixture_sign(&signed_bytes, false, 900);
    put("signed.bin", signed_bytes);  // what a signing tool makes of the installer
    const std::string from = path("signed.bin");
    auto build_signed = [&](const std::string& command) {
        return run({"build", path("m.toml"), "--stub", path("stub.bin"), "-o", path("out.exe"),
                    "--sign", command});
    };

    // A copy written to {signed}, in place through {file}, the file as the last argument.
    for (const std::string& command : {"cp " + from + " {signed}", "cp '" + from + "' {file}",
                                       "sh -c 'cp \"" + from + "\" \"$0\"'"}) {
        std::error_code ec;
        fs::remove(path("out.exe"), ec);
        Result r = build_signed(command);
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        EXPECT_NE(r.out.find("; signed: a certificate table of 912 bytes at offset"),
                  std::string::npos)
            << r.out;
        // The output is exactly what the command left, and no .part file remains.
        EXPECT_EQ(get("out.exe"), signed_bytes) << command;
        EXPECT_FALSE(fs::exists(path("out.exe.part")));
        EXPECT_FALSE(fs::exists(path("out.exe.signed.part")));
    }

    const std::string failed = "scrpack: writing " + path("out.exe") + " failed while ";
    // Each bad command with its reason: a file left unsigned, a failing or missing program, an
    // unclosed quote, an empty command, a {signed} file never written, and an archive changed so
    // that it no longer reads back.
    const std::pair<std::string, std::string> refused[] = {
        {"true",
         "checking the signed file: the signing command left it without a certificate "
         "table"},
        {"/bin/false", "signing it: /bin/false ended with status 1"},
        {"no-such-signing-tool {file}",
         "signing it: cannot find no-such-signing-tool in the folders of PATH"},
        {"cp " + from + " 'unclosed", "signing it: the signing command has an unclosed ' quote"},
        {"  ", "signing it: the signing command is empty"},
        {"true {signed}",
         "signing it: the signing command wrote no " + path("out.exe") + ".signed.part"},
        {"sh -c 'printf x >> \"$0\"'",
         "reading it back"},  // a changed archive: no directory at its end
    };
    for (const auto& [command, reason] : refused) {
        std::error_code ec;
        fs::remove(path("out.exe"), ec);
        Result r = build_signed(command);
        EXPECT_EQ(r.status, EXIT_INPUT) << command;
        // Each message must begin with the common prefix followed by the reason.
        EXPECT_EQ(r.err.rfind(failed + reason, 0), 0u) << command << ": " << r.err;
        EXPECT_FALSE(fs::exists(path("out.exe"))) << command;
        EXPECT_FALSE(fs::exists(path("out.exe.part"))) << command;
        EXPECT_FALSE(fs::exists(path("out.exe.signed.part"))) << command;
    }
}
#endif

#ifndef _WIN32
// A bare tool name comes from PATH's absolute folders only: a program of that
// name in the current folder (which an empty or "." entry of PATH would
// name) never runs, and build says which program it started.
TEST_F(Scrpack, SignsWithAToolFromPathNeverFromTheCurrentFolder) {
    // An absolute path, since the test changes the current folder below.
    const std::string root = fs::absolute(dir_).string();
    put("stub.bin", pe_stub());
    manifest(kFull);
    ASSERT_EQ(build("plain.exe").status, 0);
    Bytes signed_bytes = get("plain.exe");
    fixture_sign(&signed_bytes, false, 900);
    put("signed.bin", signed_bytes);
    auto script = [&](const std::string& name, const std::string& body) {
        put(name, text_bytes("#!/bin/sh\n" + body + "\n"));
        fs::permissions(path(name), fs::perms::owner_all);
    };
    fs::create_directories(path("cwd"));
    fs::create_directories(path("bin"));
    // The signtool in the folder about to become current would leave a file named planted if it
    // ran.
    script("cwd/signtool", "echo planted > '" + root + "/planted'");
    // The signtool in bin copies the signed file over its first argument, the file given by
    // {file}.
    script("bin/signtool", "cp '" + root + "/signed.bin' \"$1\"");

    const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    const fs::path old_folder = fs::current_path();
    // PATH begins with an empty entry, "." and the relative "cwd", all before the absolute bin
    // folder. Only absolute entries may be searched.
    setenv("PATH", (":.:cwd:" + root + "/bin:" + old_path).c_str(), 1);
    // From here until the restore, every path is absolute, built from root.
    fs::current_path(path("cwd"));
    auto build_signed = [&](const std::string& output) {
        return run({"build", root + "/m.toml", "--stub", root + "/stub.bin", "-o",
                    root + "/" + output, "--sign", "signtool {file}"});
    };
    Result r = build_signed("out.exe");
    // An output folder whose name holds a placeholder: {file} and {signed}
    // are replaced once, never again inside the path put in.
    fs::create_directories(root + "/x{signed}");
    Result odd = build_signed("x{signed}/out.exe");
    // With bin's signtool removed, only the relative PATH entries could still offer one, and they
    // must not be used.
    fs::remove(root + "/bin/signtool");
    Result missing = build_signed("gone.exe");
    // The folder and PATH are restored before any expectation, so no check runs while either is
    // changed.
    fs::current_path(old_folder);
    setenv("PATH", old_path.c_str(), 1);

    EXPECT_EQ(r.status, 0) << r.err;
    // build names the program it found, by its full path.
    EXPECT_NE(r.out.find("signing with " + root + "/bin/signtool\n"), std::string::npos) << r.out;
    EXPECT_EQ(get("out.exe"), signed_bytes);
    EXPECT_EQ(odd.status, 0) << odd.err;
    // The output folder's name holds "{signed}" literally, and it must not be replaced inside that
    // path.
    EXPECT_EQ(get("x{signed}/out.exe"), signed_bytes);
    EXPECT_EQ(missing.status, EXIT_INPUT);
    EXPECT_NE(missing.err.find("signing it: cannot find signtool in the folders of PATH (a bare "
                               "name is never looked for in the current folder)"),
              std::string::npos)
        << missing.err;
    EXPECT_FALSE(fs::exists(path("planted"))) << "the program in the current folder ran";
}
#endif

TEST_F(Scrpack, CommandLine) {
    // --help lists all five commands, and each command's --help shows its usage. No command, an
    // unknown one, and list without a file are usage errors.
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
    // --quiet leaves both streams empty.
    EXPECT_EQ(quiet.out + quiet.err, "");
    Result loud = build();
    EXPECT_EQ(loud.out.rfind("wrote " + path("out.exe") + ": ", 0), 0u) << loud.out;
    // -q given before the command silences it too.
    EXPECT_EQ(run({"-q", "verify", path("out.exe")}).out, "");
}

TEST_F(Scrpack, DrawsAProgressBarWhileCompressingOnlyOnATerminal) {
    // 1.5 MiB makes MOVIE's compression long enough to draw a bar. MOVIE is named as
    // content_entry_1, inserted before main_entry.
    put("movie.swf", pattern_bytes(1536 * 1024, 8));
    std::string used = std::string(kMinimal).replace(std::string(kMinimal).find("main_entry"), 0,
                                                     "content_entry_1 = \"MOVIE\"\n");
    manifest(used + test_entry({"MOVIE", "movie.swf", "compressed"}));
    // Calls scrpack_main directly to pass true for the error stream's terminal flag, which run()
    // always passes as false.
    std::vector<const char*> argv = {"scrpack", "build", nullptr, "--stub", nullptr, "-o", nullptr};
    std::string m = path("m.toml"), stub = path("stub.bin"), out = path("out.exe");
    argv[2] = m.c_str(), argv[4] = stub.c_str(), argv[6] = out.c_str();
    std::ostringstream o, terminal;
    // The bar is redrawn after each "\r" and ends at 100%.
    ASSERT_EQ(scrpack_main(int(argv.size()), argv.data(), o, terminal, true), 0);
    EXPECT_NE(terminal.str().find("\rcompressing MOVIE [...."), std::string::npos);
    EXPECT_NE(terminal.str().find("##########] 100%"), std::string::npos);
    EXPECT_EQ(terminal.str().find("compressing SAVER"), std::string::npos);  // too small to bother
    // The same build through run(), with no terminal, writes nothing to the error stream.
    EXPECT_EQ(build().err, "");                                              // not a terminal
}

}  // namespace

// ---- For authors: where the marker lies, advice, suggestions, init, JSON ------------

namespace {

// Little-endian writers for the hand-built PE headers below.
void put_le16(Bytes& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void put_le32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A small PE32 image: headers (0x200 bytes), then .text (code), .rdata
// (read-only data) and .data (writable initialised data), 0x200 bytes each.
const size_t kText = 0x200, kRdata = 0x400, kData = 0x600;
// Lays out the headers, three sections at file offsets 0x200, 0x400 and 0x600, and 0x100 appended
// bytes (0x800-0x8FF) outside every section. The PE header sits at 0x80 and the optional header at
// 0x98, 224 bytes with PE32 magic 0x10B and 16 data directories. The section table follows at
// 0x178, 40 bytes per section, ending at 0x1F0.
Bytes tiny_pe() {
    Bytes b = saver_bytes(0x900);  // and 0x100 bytes appended
    // Zeroes the headers; the sections keep their saver_bytes content.
    memset(b.data(), 0, 0x200);
    b[0] = 'M', b[1] = 'Z';
    put_le32(b, 0x3C, 0x80);
    memcpy(b.data() + 0x80, "PE\0\0", 4);
    put_le16(b, 0x84, 0x14C);  // i386
    put_le16(b, 0x86, 3);      // sections
    put_le16(b, 0x94, 224);    // optional header size
    size_t opt = 0x98;
    put_le16(b, opt, 0x10B);    // PE32
    put_le32(b, opt + 92, 16);  // data directories
    const struct {
        const char* name;
        size_t raw;
        uint32_t characteristics;
    } sections[] = {
        {".text", kText, 0x60000020}, {".rdata", kRdata, 0x40000040}, {".data", kData, 0xC0000040}};
    size_t table = opt + 224;
    for (size_t i = 0; i < 3; i++) {
        size_t at = table + i * 40;
        memcpy(b.data() + at, sections[i].name, strlen(sections[i].name));
        put_le32(b, at + 8, 0x200);                        // virtual size
        // Sections at RVA 0x1000, 0x2000 and 0x3000, each 0x200 bytes both in memory and on disk.
        put_le32(b, at + 12, uint32_t(0x1000 * (i + 1)));  // RVA
        put_le32(b, at + 16, 0x200);                       // raw size
        put_le32(b, at + 20, uint32_t(sections[i].raw));   // raw offset
        // 0x60000020 marks code, executable and readable; 0x40000040 initialised and readable;
        // 0xC0000040 initialised, readable and writable.
        put_le32(b, at + 36, sections[i].characteristics);
    }
    return b;
}

}  // namespace

// Only the first marker counts, and it must lie in a writable data section with room for itself
// and its payload. The offsets: 563 is 0x200 + 0x33 in .text, 1040 is 0x400 + 0x10 in .rdata, 496
// is 0x1F0 in the headers, 0x7F0 leaves only 16 of the 28 bytes before .data ends, and 0x820 lies
// in the appended bytes.
TEST_F(Scrpack, RefusesAProgramWhoseFirstMarkerIsNotInWritableData) {
    struct Case {
        std::vector<size_t> markers;
        std::string expected;  // in the error; empty: builds
    } cases[] = {
        {{kData + 0x40}, ""},
        {{kText + 0x33, kData + 0x40}, "at offset 563, lies in section '.text' (code)"},
        {{kRdata + 0x10}, "at offset 1040, lies in section '.rdata' (read-only data)"},
        {{0x1F0}, "at offset 496, lies in the program's headers"},
        {{kData + 0x1F0}, "lies at the end of section '.data', with no room for the 28 bytes"},
        {{0x820}, "lies outside every section (in data appended to the program)"},
    };
    manifest(kMinimal);
    for (const Case& c : cases) {
        Bytes pe = tiny_pe();
        // Markers go in in order, so in the second case the .text marker comes first, and the
        // later .data marker does not save it.
        for (size_t at : c.markers) pe = with_marker(pe, at);
        put("saver.scr", pe);
        Result r = build();
        SCOPED_TRACE(c.expected);
        if (c.expected.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(
            r.err.find(path("m.toml") + ":6: error: main entry 'SAVER' (saver.scr): its first "
                                        "settings marker"),
            std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("sdk/scrsaver_settings.h"), std::string::npos) << r.err;
    }
    Bytes broken = with_marker(tiny_pe(), kData);
    // e_lfanew is pointed at 0x7000, beyond the 0x900-byte file.
    put_le32(broken, 0x3C, 0x7000);
    put("saver.scr", broken);
    Result r = build();
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("starts like a Windows program (MZ) but its MZ header points at no PE "
                         "header"),
              std::string::npos)
        << r.err;
}

// A tiny_pe whose import table, in .rdata, names dlls (at most 4).
Bytes importing_pe(const std::vector<std::string>& dlls) {
    // Points the import directory (data directory 1, at optional-header offset 96 + 8) at the
    // start of .rdata, RVA 0x2000. The 20-byte descriptors start there, ended by a zeroed one.
    // Each DLL name is copied with its NUL 0x100 + 0x20 * i bytes into .rdata, and descriptor
    // field 12 holds the name's RVA.
    Bytes b = tiny_pe();
    const size_t opt = 0x98, descriptors = kRdata, names = kRdata + 0x100;
    const uint32_t rdata_rva = 0x2000;
    put_le32(b, opt + 96 + 8, rdata_rva);  // the import directory
    memset(b.data() + descriptors, 0, 20 * (dlls.size() + 1));
    for (size_t i = 0; i < dlls.size(); i++) {
        size_t name = names + 0x20 * i;
        memcpy(b.data() + name, dlls[i].c_str(), dlls[i].size() + 1);
        // RVA = 0x2000 + (file offset - 0x400), since .rdata maps file offset 0x400 to RVA 0x2000.
        put_le32(b, descriptors + 20 * i + 12, uint32_t(rdata_rva + (name - kRdata)));
    }
    return b;
}

// What build warns of in the programs it installs: the DLLs they import that
// neither Windows nor the package provides, and a 64-bit screensaver in the
// 32-bit installer. Import tables are outside input, read bounded.
TEST_F(Scrpack, WarnsOfWhatTheProgramsNeedOfWindows) {
    const std::string fix =
        ", which Windows does not provide and the package does not carry: it will not start where ";
    const std::string how =
        " statically (mingw: -static; MSVC: /MT), or carry a DLL in the package as the extra entry "
        "(extra_entry, installed as extra_file_name) or the runtime entry (runtime_entry, "
        "installed "
        "as runtime_file_name: 11 characters at most)\n";
    // A real C++ program, built without -static.
    put("saver.scr", read_file(SS_DYNAMIC_SAVER));
    manifest(kMinimal);
    Result r = build();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, path("m.toml") +
                         ":6: warning: main entry 'SAVER' (saver.scr) imports "
                         "libgcc_s_dw2-1.dll and libstdc++-6.dll" +
                         fix + "those DLLs are missing; link them" + how);
    // Carried as the extra file, one of them is no longer missing.
    put("libstdc.dll", pattern_bytes(3000, 3));
    manifest(std::string(kMinimal).replace(strlen("[installer]\n"), 0,
                                           "extra_entry = \"LIBCPP\"\nextra_file_name = "
                                           "\"LIBSTDC++-6.DLL\"\n") +
             test_entry({"LIBCPP", "libstdc.dll"}));
    r = build();
    EXPECT_EQ(r.err, path("m.toml") +
                         ":8: warning: main entry 'SAVER' (saver.scr) imports "
                         "libgcc_s_dw2-1.dll" +
                         fix + "that DLL is missing; link it" + how);

    // System DLLs, API-set names and msvcrt.dll give no warning. VCRUNTIME140.dll, imported twice
    // in different case, is listed once, in the order first seen. An empty import table gives no
    // warning.
    struct Case {
        Bytes program;
        std::string expected;  // after "main entry 'SAVER' (saver.scr)"
    } cases[] = {
        {importing_pe(
             {"KERNEL32.dll", "USER32.DLL", "msvcrt.dll", "api-ms-win-crt-runtime-l1-1-0.dll"}),
         ""},
        {importing_pe({"kernel32.dll", "VCRUNTIME140.dll", "MSVCP140.dll", "vcruntime140.dll"}),
         " imports VCRUNTIME140.dll and MSVCP140.dll" + fix + "those DLLs are missing; link them" +
             how},
        {importing_pe({}), ""},
        // The table, or a name in it, outside the file; a name without its end.
        {[] {
             Bytes b = importing_pe({"a.dll"});
             // An import RVA of 0x9000 lies in no section.
             put_le32(b, 0x98 + 96 + 8, 0x9000);
             return b;
         }(),
         ": its import table lies outside the file; the DLLs it needs were not checked\n"},
        {[] {
             Bytes b = importing_pe({"a.dll"});
             // The first descriptor's name RVA points far outside the file.
             put_le32(b, kRdata + 12, 0x7FFFFFF0);
             return b;
         }(),
         ": a DLL name of its import table lies outside the file; the DLLs it needs were not "
         "checked\n"},
        {[] {
             Bytes b = importing_pe({"a.dll"});
             // 0x3000 + 0x1F8 maps to file offset 0x7F8, the last 8 bytes of .data. They are
             // filled with 'x', so the name runs to the end of the section without a NUL.
             put_le32(b, kRdata + 12, 0x3000 + 0x1F8);  // the last 8 bytes of .data, no NUL
             memset(b.data() + kData + 0x1F8, 'x', 8);
             return b;
         }(),
         ": a DLL name of its import table is empty, too long or unterminated; the DLLs it needs "
         "were not checked\n"},
    };
    for (const Case& c : cases) {
        // The marker sits 16 bytes into .data, where build accepts it, so only the import warning
        // can differ between cases.
        put("saver.scr", with_marker(c.program, kData + 16));
        manifest(kMinimal);
        r = build();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.expected.empty()
                             ? ""
                             : path("m.toml") + ":6: warning: main entry 'SAVER' (saver.scr)" +
                                   c.expected);
    }

    // A 64-bit screensaver: a note in the 32-bit installer, none in the 64-bit one.
    Bytes wide = with_marker(importing_pe({"kernel32.dll"}), kData + 16);
    // Only the file header's machine field changes to x64.
    put_le16(wide, 0x84, 0x8664);
    put("saver.scr", wide);
    manifest(kMinimal);
    EXPECT_EQ(build().err,
              path("m.toml") +
                  ":6: note: main entry 'SAVER' (saver.scr) is a 64-bit program in the "
                  "32-bit installer: it installs and runs on 64-bit Windows only, and its "
                  "uninstall entry lands in the 32-bit view of the registry (WOW6432Node); "
                  "for a 64-bit installer, set arch = \"x64\" in [program] or build with "
                  "--arch x64\n");
    // The same program in the x64 installer gets no note.
    Result x64 = run({"build", path("m.toml"), "--stub", path("stub.bin"), "-o", path("out.exe"),
                      "--arch", "x64"});
    EXPECT_EQ(x64.status, 0) << x64.err;
    EXPECT_EQ(x64.err, "");
}

TEST_F(Scrpack, WarnsWithTheManifestLineOfWhatWillNotWorkAsMeant) {
    // A player with a 2000-byte movie and its trailer appended, for the preview rule.
    Bytes player_with_movie = pattern_bytes(30000, 5);
    Bytes movie = saver_bytes(2000);
    player_with_movie.insert(player_with_movie.end(), movie.begin(), movie.end());
    Bytes trailer(8);
    put_le32(trailer, 0, 0xFA123456u);
    put_le32(trailer, 4, uint32_t(movie.size()));
    player_with_movie.insert(player_with_movie.end(), trailer.begin(), trailer.end());
    put("movie_player.exe", player_with_movie);
    // A 2000-byte program, then the whole previous player without its trailer, then a trailer
    // stating 32000 bytes. The stated movie is larger than the program in front of it.
    Bytes short_program = pattern_bytes(2000, 5);  // a movie larger than the program
    short_program.insert(short_program.end(), player_with_movie.begin(),
                         player_with_movie.end() - 8);
    put_le32(trailer, 4, 30000 + 2000);
    short_program.insert(short_program.end(), trailer.begin(), trailer.end());
    put("short_program.exe", short_program);
    const std::string head =
        "[installer]\nscr_file_name = \"A.scr\"\nplayer_file_name = \"A.exe\"\n"
        "main_entry = \"SAVER\"\n";
    const std::string saver_entry = test_entry({"SAVER", "saver.scr"});
    // Concatenates text times times; a count of 0 or less gives "".
    auto repeat = [](const std::string& text, int times) {
        std::string all;
        while (times-- > 0) all += text;
        return all;
    };
    struct Case {
        std::string installer, more_entries, player;
        std::string expected;  // the warnings; empty: none
    } cases[] = {
        {"", "", "player.exe", ""},
        {"", test_entry({"READMY", "readme.txt"}), "player.exe",
         ":14: warning: entry 'READMY' is never used by the configuration: the installer does not "
         "read it; did you mean 'README'?\n"},
        {"", test_entry({"SWFTERM", "readme.txt"}), "player.exe",
         ":14: warning: entry 'SWFTERM' is never used by the configuration: the installer does not "
         "read it (SWFTERM ends the player only with a STUB entry); name it in main_entry, "
         "content_entry_1, content_entry_2, extra_entry or runtime_entry, or remove it\n"},
        {"make_preview = true\n", "", "player.exe",
         ":5: warning: make_preview is set, but the player 'PROJECTOR' (p.exe) ends in no movie "
         "trailer (the magic 0xFA123456 and the movie's length, behind the movie): the installer "
         "will make no preview; append the movie and its trailer to the player, or add a "
         "PREVIEWSWF entry\n"},
        {"make_preview = true\n", "", "movie_player.exe", ""},
        {"make_preview = true\n", "", "short_program.exe",
         ":5: warning: make_preview is set, but the movie trailer of the player 'PROJECTOR' "
         "(p.exe) "
         "states a movie of 32000 bytes, not smaller than the 2000 bytes of the program in front "
         "of "
         "it, and the installer cuts a preview only out of a player whose program is the larger "
         "part: the installer will make no preview; add the movie as a PREVIEWSWF entry\n"},
        {"show_progress = true\n", "", "player.exe",
         ":5: warning: show_progress is set, but 'progress_text' is empty: the installer shows no "
         "progress dialog without a text\n"},
        {"progress_text = \"Installing the Aquarium screensaver...\"\n", "", "player.exe", ""},
        // The dialog wraps a long text and grows for it, up to 30 lines: a
        // text wider than one line, 30 lines, and 31; 600 wide characters.
        {"progress_text = \"Installing the Magnificent Aquarium of the Seven Seas...\"\n", "",
         "player.exe", ""},
        {"progress_text = \"" + repeat("a\\n", 29) + "a\"\n", "", "player.exe", ""},
        {"progress_text = \"" + repeat("a\\n", 30) + "a\"\n", "", "player.exe",
         ":5: warning: 'progress_text' fills about 31 lines of the progress dialog, which grows to "
         "show 30 on a small screen: the end may be cut off; shorten it\n"},
        {"progress_text = \"" + repeat("\u6c34", 600) + "\"\n", "", "player.exe",
         ":5: warning: 'progress_text' fills about 38 lines of the progress dialog, which grows to "
         "show 30 on a small screen: the end may be cut off; shorten it\n"},
    };
    // A screensaver with two markers, at 20000 and 30000, for the last check; each case below
    // restores the file with one marker.
    Bytes saver = with_marker(saver_bytes(42000), 20000);
    saver = with_marker(saver, 30000);
    for (const Case& c : cases) {
        put("saver.scr", with_marker(saver_bytes(42000), 20000));
        // Each case copies its player to p.exe, the one name the manifest uses.
        put("p.exe", get(c.player));
        manifest(head + c.installer + saver_entry + test_entry({"PROJECTOR", "p.exe"}) +
                 c.more_entries);
        Result r = build();
        SCOPED_TRACE(c.installer + c.more_entries);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.expected.empty() ? "" : path("m.toml") + c.expected);
    }
    // A marker more than once: the installer patches the first.
    put("saver.scr", saver);
    manifest(head + saver_entry + test_entry({"PROJECTOR", "player.exe"}));
    EXPECT_EQ(build().err, path("m.toml") +
                               ":6: warning: main entry 'SAVER' holds the settings marker 2 times; "
                               "the installer patches only the first, at offset 20000, and leaves "
                               "the others (at 30000) as they are\n");
}

TEST_F(Scrpack, SuggestsTheKeyOrCommandMeantAndHelps) {
    manifest(std::string(kMinimal).replace(0, 12, "[installer]\nscr_filename = \"x\"\n"));
    EXPECT_EQ(build().err, path("m.toml") +
                               ":2: error: unknown key 'scr_filename' in [installer]; did you mean "
                               "'scr_file_name'?\n");
    manifest(std::string(kMinimal) + "storge = \"stored\"\n");
    EXPECT_EQ(build().err, path("m.toml") +
                               ":13: error: unknown key 'storge' in [[entry]]; did you mean "
                               "'storage'?\n");
    manifest(std::string(kMinimal) + "colour = 1\n");
    // 'colour' is close to no entry key, so instead of a suggestion the message lists the keys.
    EXPECT_EQ(build().err,
              path("m.toml") +
                  ":13: error: unknown key 'colour' in [[entry]] (expected name, file, "
                  "storage, xor)\n");
    // A misspelt table name is an unknown key at the top level.
    manifest("[instaler]\n");
    EXPECT_EQ(build().err,
              path("m.toml") + ":1: error: unknown key 'instaler'; did you mean 'installer'?\n");

    Result r = run({"biuld", "m.toml"});
    // An unknown command fails with status 2; a suggestion appears only when a command is close.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "scrpack: unknown command 'biuld'; did you mean 'build'?\n"
              "Run 'scrpack --help' for the commands.\n");
    r = run({"-q", "zzz"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "scrpack: unknown command 'zzz'\nRun 'scrpack --help' for the commands.\n");
    // "help" alone lists the commands indented by two spaces, init and help among them. "help
    // list" gives list's help, which mentions --json.
    r = run({"help"});
    EXPECT_EQ(r.status, 0);
    for (const char* command : {"build", "list", "extract", "verify", "config", "init", "help"})
        EXPECT_NE(r.out.find(std::string("  ") + command), std::string::npos) << command;
    r = run({"help", "list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--json"), std::string::npos) << r.out;
    r = run({"help", "lsit"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "scrpack: no command 'lsit'; did you mean 'list'?\n");
}

TEST_F(Scrpack, InitWritesAManifestThatBuildsOnceItsFilesExist) {
    // init writes installer.toml into the named folder with every configuration key set or
    // commented out. It never replaces the file, and the manifest builds once the two files it
    // names exist.
    Result r = run({"init", path("new")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("wrote " + path("new") + "/installer.toml", 0), 0u) << r.out;
    std::string text = "";
    for (uint8_t c : get("new/installer.toml")) text += char(c);
    for (const ConfigField& f : config_fields())
        EXPECT_NE(text.find(std::string(f.key) + " = "), std::string::npos) << f.key;
    EXPECT_NE(text.find("# progress_total = 0"), std::string::npos);
    // Never replaced.
    r = run({"init", path("new")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "scrpack: " + path("new") +
                         "/installer.toml already exists; init never "
                         "replaces a file\n");
    // The two files the template's entries name.
    put("new/MySaver.scr", with_marker(saver_bytes(42000), 20000));
    put("new/MySaver.exe", pattern_bytes(30000, 5));
    r = run({"build", path("new/installer.toml"), "--stub", path("stub.bin"), "-o", path("i.exe")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ConfigRef c(this, "i.exe");
    EXPECT_STREQ(config_scr_file_name(c), "MySaver.scr");
    EXPECT_TRUE(config_show_progress(c));
}

// The options a help text lists (the option column of its "Options:" lines).
std::set<std::string> options_in(const std::string& help) {
    // Collects options from the lines after "Options:" up to the first empty line. Only the option
    // column is scanned, the text before the first double space after column 2. The regex takes a
    // - or -- word after the line start, a space or a comma, so "-q, --quiet" gives both.
    std::set<std::string> found;
    std::istringstream lines(help.substr(help.find("Options:")));
    std::string line;
    const std::regex option("(^|[ ,])(--?[a-zA-Z][a-z-]*)");
    while (std::getline(lines, line) && line != "") {
        std::string column = line.substr(0, line.find("  ", 2));
        for (std::sregex_iterator m(column.begin(), column.end(), option), end; m != end; ++m)
            found.insert((*m)[2]);
    }
    return found;
}

// The man page, help and init's template name the same commands, options
// and manifest keys.
TEST_F(Scrpack, TheManPageHelpAndTemplateAgree) {
    Bytes page = read_file(SS_MAN_PAGE);
    // roff writes a literal hyphen as "\-"; turning each into "-" lets options be found as they
    // are typed.
    std::string man =
        std::regex_replace(std::string(page.begin(), page.end()), std::regex(R"(\\-)"), "-");
    std::string top = run({"help"}).out;
    std::set<std::string> options = options_in(top);
    std::istringstream lines(top.substr(top.find("Subcommands:")));
    std::string line;
    std::getline(lines, line);
    // Subcommand lines start with a space, and each name runs from column 2 to the next space.
    // Each command needs a ".B scrpack command" line in the man page, and each of its options must
    // appear there.
    while (std::getline(lines, line) && line.size() > 2 && line[0] == ' ') {
        std::string command = line.substr(2, line.find(' ', 2) - 2);
        SCOPED_TRACE(command);
        EXPECT_NE(man.find(".B scrpack " + command + "\n"), std::string::npos);
        std::set<std::string> own = options_in(run({"help", command}).out);
        options.insert(own.begin(), own.end());
        for (const std::string& o : own)
            EXPECT_TRUE(std::regex_search(man, std::regex("(^|[^-a-z])" + o + "([^-a-z]|$)"))) << o;
    }
    // Every option the man page names is one that help lists.
    std::string body =
        man.substr(man.find(".SH SYNOPSIS"), man.find(".SH FILES") - man.find(".SH SYNOPSIS"));
    const std::regex named("(^|[ \\[(])(--?[a-zA-Z][a-z-]*)");
    for (std::sregex_iterator m(body.begin(), body.end(), named), end; m != end; ++m)
        EXPECT_EQ(options.count((*m)[2]), 1u) << (*m)[2] << " is in the man page, not in help";

    // The keys: the man page's MANIFEST section (".B key, key, ..." lines) and
    // init's template (a line "key = " or "# key = ") hold every key there is.
    std::set<std::string> keys;
    // All the keys there are: configuration fields, entry keys and [program] keys.
    for (const ConfigField& f : config_fields()) keys.insert(f.key);
    for (const ManifestKey& k : entry_keys()) keys.insert(k.key);
    for (const ManifestKey& k : program_keys()) keys.insert(k.key);
    std::set<std::string> in_man;
    std::string manifest_section = man.substr(
        man.find(".SH MANIFEST"), man.find(".SH EXIT STATUS") - man.find(".SH MANIFEST"));
    std::istringstream section(manifest_section);
    while (std::getline(section, line)) {
        // Key lines are ".B" lines holding neither '[' nor "scrpack", which leaves out table
        // headers and command lines. Their comma-separated words, with leading spaces trimmed, are
        // the keys.
        if (line.rfind(".B ", 0) != 0 || line.find('[') != std::string::npos ||
            line.find("scrpack") != std::string::npos)
            continue;
        std::istringstream words(line.substr(3));
        std::string word;
        while (std::getline(words, word, ','))
            in_man.insert(word.substr(word.find_first_not_of(' ')));
    }
    // The man page names exactly these keys, no more and no fewer.
    EXPECT_EQ(in_man, keys);
    ASSERT_EQ(run({"init", path("new")}).status, 0);
    Bytes made = get("new/installer.toml");
    std::string manifest_template(made.begin(), made.end());
    // The template must hold each key at the start of a line, as "key = " or commented out as "#
    // key = ".
    for (const std::string& key : keys) {
        EXPECT_TRUE(std::regex_search(manifest_template, std::regex("\n(# )?" + key + " = ")))
            << key << " is not in init's template";
    }
}

TEST_F(Scrpack, JsonForScripts) {
    // Builds the minimal manifest plus an inline NOTE entry; the JSON of list, verify and config
    // is then checked piece by piece.
    manifest(kMinimal + test_entry({"NOTE", "readme.txt", "inline"}));
    ASSERT_EQ(build().status, 0);
    Result r = run({"list", "--json", path("out.exe")});
    EXPECT_EQ(r.status, 0);
    // The listing begins with the file, the installer flag and INSTALLER's record: stored, 5000
    // bytes at offset 0, its marker at 1024.
    EXPECT_EQ(
        r.out.rfind(
            "{\"file\": \"" + path("out.exe") +
                "\", \"installer\": true, \"entries\": [\n"
                "  {\"name\": \"INSTALLER\", \"kind\": \"stored\", \"key\": 0, \"offset\": 0, "
                "\"stored\": 5000, \"unpacked\": 5000, \"marker\": 1024, \"same_data_as\": "
                "null},\n",
            0),
        0u)
        << r.out;
    // An inline record gives its byte count instead of offsets, and INSTALLER.TEXT follows the
    // manifest's entries.
    EXPECT_NE(
        r.out.find(
            "{\"name\": \"NOTE\", \"kind\": \"inline\", \"bytes\": 10, \"same_data_as\": null},\n"
            "  {\"name\": \"INSTALLER.TEXT\", \"kind\": \"stored\""),
        std::string::npos)
        << r.out;
    // The seal comes last, an 8-byte inline record, and closes the array and the object.
    EXPECT_NE(r.out.find("  {\"name\": \"INSTALLER.SEAL\", \"kind\": \"inline\", \"bytes\": 8, "
                         "\"same_data_as\": null}\n]}\n"),
              std::string::npos)
        << r.out;
    r = run({"verify", "--json", path("out.exe")});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\"sound\": true, \"damaged\": 0, \"configuration_readable\": true"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"name\": \"SAVER\", \"kind\": \"compressed\", \"bytes\": 42000, "
                         "\"sound\": true, \"problem\": null}"),
              std::string::npos)
        << r.out;
    r = run({"config", "--json", path("out.exe")});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\n  \"scr_file_name\": \"Aquarium.scr\",\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  \"show_progress\": false,\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  \"post_install_action\": \"none\",\n"), std::string::npos) << r.out;
    // config --json leaves the seal out, since build adds it.
    EXPECT_EQ(r.out.find("INSTALLER.SEAL"), std::string::npos) << "build adds the seal" << r.out;
    // The minimal player does not shrink, so "auto" stored it.
    EXPECT_NE(r.out.find("{\"name\": \"PROJECTOR\", \"file\": \"PROJECTOR\", \"storage\": "
                         "\"stored\", \"xor\": 0}"),
              std::string::npos)
        << r.out;
}

// config prints the [program] table too: a build from what it prints, with
// the icon it writes out, gives the same bytes, for either bitness.
TEST_F(Scrpack, ConfigPrintsTheProgramTableAndABuildFromItGivesTheSameBytes) {
    // A one-image icon: a 6-byte header and a 16-byte directory entry, then the 40-byte bitmap
    // header and 64 bytes of bits. The fields are reserved 0, type 1, count 1, 32x32, and the
    // image's 104 bytes at offset 22, whose first field is the header size 40.
    Bytes ico(6 + 16 + 40 + 64, 0x11);  // one 32x32 image: its bitmap header and bits
    memset(ico.data(), 0, 6 + 16 + 40);
    put_le16(ico, 2, 1), put_le16(ico, 4, 1);
    ico[6] = 32, ico[7] = 32;
    put_le32(ico, 6 + 8, 40 + 64), put_le32(ico, 6 + 12, 22), put_le32(ico, 22, 40);
    put("mine.ico", ico);
    const std::string program =
        "\n[program]\nicon = \"mine.ico\"\ncompany = \"Example Works\"\nproduct = \"Mine\"\n"
        "version = \"2.5.1\"\ndescription = \"Mine Setup\"\ncopyright = \"\u00a9 2026 Example "
        "Works\"\n";
    int carried = 0;
    for (bool x64 : {false, true}) {
        uint32_t size = 0;
        // Only the embedded stubs take a [program] table, so these builds give no --stub, and a
        // bitness without a stub is skipped.
        embedded_stub(x64, &size);
        if (size == 0) continue;
        carried++;
        SCOPED_TRACE(x64 ? "x64" : "x86");
        manifest(std::string(kMinimal) + program + (x64 ? "arch = \"x64\"\n" : ""));
        Result first = run({"build", path("m.toml"), "-o", path("first.exe")});
        ASSERT_EQ(first.status, 0) << first.err;
        fs::remove_all(path("again"));
        fs::create_directories(path("again"));
        // --icon writes the carried icon to a new file, and the printed table names it by file
        // name alone.
        Result config = run({"config", path("first.exe"), "--icon", path("again/icon.ico")});
        ASSERT_EQ(config.status, 0) << config.err;
        EXPECT_NE(config.out.find(std::string("[program]\n") + (x64 ? "arch = \"x64\"\n" : "") +
                                  "icon = \"icon.ico\"\nversion = \"2.5.1\"\ncompany = \"Example "
                                  "Works\"\nproduct = \"Mine\"\ndescription = \"Mine Setup\"\n"
                                  "copyright = \"\u00a9 2026 Example Works\"\n"),
                  std::string::npos)
            << config.out;
        // JSON says the same, the icon named once written and null before.
        const std::string texts =
            "\"version\": \"2.5.1\", \"company\": \"Example Works\", "
            "\"product\": \"Mine\", \"description\": \"Mine Setup\", "
            "\"copyright\": \"\u00a9 2026 Example Works\"}";
        const std::string arch = std::string("\"program\": {\"arch\": \"") + (x64 ? "x64" : "x86");
        EXPECT_NE(run({"config", "--json", path("first.exe")})
                      .out.find(arch + "\", \"icon\": null, " + texts),
                  std::string::npos);
        Result json = run({"config", "--json", path("first.exe"), "--icon", path("again/j.ico")});
        EXPECT_NE(json.out.find(arch + "\", \"icon\": \"j.ico\", " + texts), std::string::npos)
            << json.out;
        // Both --icon runs write the same icon bytes.
        EXPECT_EQ(get("again/j.ico"), get("again/icon.ico"));
        put("again/m.toml", text_bytes(config.out));
        // The extracted entries go beside the printed manifest, which names them by entry name.
        ASSERT_EQ(run({"extract", path("first.exe"), "-C", path("again")}).status, 0);
        Result again = run({"build", path("again/m.toml"), "-o", path("again.exe")});
        ASSERT_EQ(again.status, 0) << again.err;
        // EXPECT_TRUE on == avoids printing two whole installers when they differ.
        EXPECT_TRUE(get("again.exe") == get("first.exe"));
        // The icon is never written over a file; without --icon the table says how.
        Result twice = run({"config", path("first.exe"), "--icon", path("again/icon.ico")});
        EXPECT_EQ(twice.status, EXIT_USAGE);
        EXPECT_EQ(twice.err, "scrpack: " + path("again/icon.ico") +
                                 " already exists; config never replaces a file\n");
        EXPECT_NE(run({"config", path("first.exe")})
                      .out.find("# icon: it carries an icon of its own; write it beside "
                                "this manifest with\n# scrpack config FILE --icon NAME.ico"),
                  std::string::npos);
    }
    // Without a carried stub, the build below, which gives no --stub, could not run either.
    if (carried == 0) GTEST_SKIP() << "this scrpack carries no stub";
    // Without a [program] table, config prints none.
    manifest(kMinimal);
    ASSERT_EQ(run({"build", path("m.toml"), "-o", path("plain.exe")}).status, 0);
    EXPECT_EQ(run({"config", path("plain.exe")}).out.find("[program]"), std::string::npos);
}

TEST_F(Scrpack, RefusesABadProgramTableAtItsLine) {
    // A valid one-image icon: the directory, then a 40-byte bitmap header.
    Bytes ico(6 + 16 + 40 + 64, 0);
    put_le16(ico, 2, 1), put_le16(ico, 4, 1);
    ico[6] = 32, ico[7] = 32;
    put_le32(ico, 6 + 8, 40 + 64), put_le32(ico, 6 + 12, 22), put_le32(ico, 22, 40);
    // The PNG form replaces the bitmap header at 22 with a PNG signature, which build accepts
    // inside an .ico.
    Bytes png = ico;
    memcpy(png.data() + 22, "\x89PNG", 4);
    Bytes outside = ico;
    // An image offset of 100 plus its 104 bytes runs past the 126-byte file.
    put_le32(outside, 6 + 12, 100);
    Bytes huge = ico;
    // 300 KiB, over the 256 KiB limit.
    huge.resize(300 * 1024);
    put("good.ico", ico), put("png.ico", png), put("outside.ico", outside), put("huge.ico", huge);
    put("text.ico", text_bytes("not an icon at all"));
    put("icon.png", text_bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR"));
    struct Case {
        std::string line, expected;
    } cases[] = {
        {"icon = \"text.ico\"",
         ":15: error: 'icon': 'text.ico' is not an icon file (.ico: reserved 0, type 1)"},
        {"icon = \"icon.png\"",
         ":15: error: 'icon': 'icon.png' is a PNG image, not an .ico file: make one from it, for "
         "example with ImageMagick (convert icon.png -define icon:auto-resize=48,32,16 icon.ico) "
         "or "
         "icotool (icotool -c -o icon.ico icon.png)"},
        {"icon = \"outside.ico\"",
         ":15: error: 'icon': 'outside.ico' has an image that lies outside the file"},
        {"icon = \"huge.ico\"", ":15: error: 'icon': 'huge.ico' is larger than 256 KiB"},
        {"icon = \"none.ico\"", ":15: error: 'icon': the file 'none.ico' cannot be read"},
        {"version = \"1.x\"",
         ":15: error: 'version' must be two to four numbers from 0 to 65535 with "
         "dots, such as \"1.2.0\""},
        {"version = \"1.2.3.4.5\"",
         ":15: error: 'version' must be two to four numbers from 0 to 65535 "
         "with dots, such as \"1.2.0\""},
        {"version = \"70000.1\"",
         ":15: error: 'version' must be two to four numbers from 0 to 65535 "
         "with dots, such as \"1.2.0\""},
        {"compnay = \"x\"",
         ":15: error: unknown key 'compnay' in [program]; did you mean 'company'?"},
        {"product = 3", ":15: error: 'product' must be a string"},
    };
    for (const Case& c : cases) {
        manifest(std::string(kMinimal) + "\n[program]\n" + c.line + "\n");
        Result r = build();
        EXPECT_EQ(r.status, 2) << c.line;
        EXPECT_EQ(r.err, path("m.toml") + c.expected + "\n") << c.line;
    }
    // Sound icons and versions pass the manifest; the stand-in stub has no
    // resources to take them, which is said as such.
    for (const char* line : {"icon = \"good.ico\"", "icon = \"png.ico\"", "version = \"1.2\""}) {
        // Sound values pass the manifest checks and fail only at the stub, which has no MZ header,
        // with status 1.
        manifest(std::string(kMinimal) + "\n[program]\n" + line + "\n");
        Result r = build();
        EXPECT_EQ(r.status, 1) << line;
        EXPECT_EQ(r.err, "scrpack: the installer stub " + path("stub.bin") +
                             " cannot take the [program] icon and version: it has no MZ header\n")
            << line;
    }
}

namespace {

// The records of an extracted entry of texts, "id=text" per line (UTF-8).
std::string text_records_of(const Bytes& entry) {
    // text_records gives (id, text) pairs, each written as "id=text" and a newline.
    std::string out;
    for (const auto& record : text_records(entry))
        out += std::to_string(record.first) + "=" + record.second + "\n";
    return out;
}

// Texts in any language: as written in the entry of texts, printed back as
// written by config (TOML and JSON), and config then build gives the same
// installer; the 8-bit fields hold their Windows-1252 form, cut to the field.
TEST_F(Scrpack, TextsInAnyLanguageTravelAsWrittenAndRoundTrip) {
    // Japanese and Russian text, which Windows-1252 lacks, beside German text it holds.
    const std::string question =
        "スクリーンセーバーをインストールしますか？ Установить «Аквариум»?";
    const std::string closing = "Der Bildschirmschoner „Aquarium“ ist installiert – viel Spaß!";
    const std::string failure =
        "Aquarium could not be installed: please close every program and try again.";
    // In the manifest, \" is an escaped quote, so the stored text holds plain quotes.
    const std::string progress = "Устанавливаю \\\"Аквариум\\\"…";
    // The keys go into [installer], in front of the first [[entry]].
    std::string text = kMinimal;
    // Inserted before the first "\n[[entry]]", so the keys stay inside [installer].
    text.insert(text.find("\n[[entry]]"), "question_text = \"" + question +
                                              "\"\nfinal_message = \"" + closing +
                                              "\"\nfailure_message = \"" + failure +
                                              "\"\nprogress_text = \"" + progress + "\"\n");
    // The [program] url appears in the texts entry after URLInfoAbout.
    manifest(text + "\n[program]\nurl = \"https://fishworks.example/aquarium\"\n");
    Result built = build();
    ASSERT_EQ(built.status, 0) << built.err;
    // 5 records: INSTALLER, SAVER, PROJECTOR, INSTALLER.TEXT and the seal.
    EXPECT_NE(built.out.find(", 5 records,"), std::string::npos) << built.out;

    Result list = run({"list", path("out.exe")});
    EXPECT_NE(list.out.find("INSTALLER.TEXT   stored"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("the texts as written"), std::string::npos) << list.out;

    Result extract = run({"extract", path("out.exe"), "-C", path("x")});
    ASSERT_EQ(extract.status, 0) << extract.err;
    const std::string unquoted_progress = "Устанавливаю \"Аквариум\"…";
    // The texts entry holds the four texts, then name and value pairs. URLInfoAbout carries the
    // url; EstimatedSize is rounded up to KiB, here (42000 + 30000 + 40 + 1023) / 1024 = 71;
    // NoModify and NoRepair are both 1.
    EXPECT_EQ(text_records_of(get("x/INSTALLER.TEXT")),
              "1=" + question + "\n2=" + closing + "\n3=" + failure + "\n4=" + unquoted_progress +
                  "\n5=URLInfoAbout\n6=https://fishworks.example/aquarium\n"
                  "5=EstimatedSize\n7=" +
                  std::to_string((42000 + 30000 + 40 + 1023) / 1024) +
                  "\n5=NoModify\n7=1\n5=NoRepair\n7=1\n");

    // The 8-bit fields: "?" for what Windows-1252 lacks, the rest as it is, cut to the field.
    ConfigBlock block = config_of("out.exe");
    // The 8-bit fields hold the lossy Windows-1252 form cut to 63 bytes. The question begins with
    // five Japanese characters, each becoming a single "?".
    EXPECT_EQ(std::string(config_question_text(&block)),
              utf8_to_cp1252_lossy(question).substr(0, 63));
    EXPECT_EQ(std::string(config_question_text(&block)).substr(0, 5), "?????");
    // The German text holds only characters Windows-1252 has, so it converts back unchanged.
    EXPECT_EQ(cp1252_to_utf8(config_final_message(&block)), closing);
    // The English failure text is longer than 63 bytes and is cut there.
    EXPECT_EQ(std::string(config_failure_message(&block)), failure.substr(0, 63));

    Result config = run({"config", path("out.exe")});
    ASSERT_EQ(config.status, 0) << config.err;
    for (const std::string& line :
         {"question_text = \"" + question + "\"", "final_message = \"" + closing + "\"",
          "failure_message = \"" + failure + "\"", "progress_text = \"" + progress + "\"",
          std::string("[program]\nurl = \"https://fishworks.example/aquarium\"")}) {
        EXPECT_NE(config.out.find(line), std::string::npos) << line << "\n" << config.out;
    }
    // build adds INSTALLER.TEXT itself, so config never prints it as an entry, and the rebuild
    // from config's manifest must give identical bytes.
    EXPECT_EQ(config.out.find("INSTALLER.TEXT"), std::string::npos) << "build adds it";
    put("x/m.toml", text_bytes(config.out));
    Result again =
        run({"build", path("x/m.toml"), "--stub", path("stub.bin"), "-o", path("again.exe")});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(get("again.exe"), get("out.exe"));

    Result json = run({"config", "--json", path("out.exe")});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"question_text\": \"" + question + "\""), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"program\": {\"arch\": \"x86\", \"url\": "
                            "\"https://fishworks.example/aquarium\"}"),
              std::string::npos)
        << json.out;
}

}  // namespace
