// scrpack, run in-process: list, verify, extract and config: round trips,
// texts, hostile names, damaged and out-of-bounds records, JSON.
#include "scrpack/scrpack_test.h"

namespace {

// ---- Round trip ---------------------------------------------------------------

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
    EXPECT_EQ(verify.out.rfind("seal: ok\n", 0), 0u) << verify.out;  // first
    EXPECT_NE(verify.out.find("all 8 entries sound, sealed, configuration readable"),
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
    EXPECT_NE(config.out.find("\npost_install_action = \"open-readme\"  #"), std::string::npos);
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
    // SAVER and MOVIE once, expanded; PROJECTOR, copied; the inline README: nothing.
    EXPECT_EQ(config_progress_total(&block), 42000 + 25000 + 30000);
}

// The manifest that config --json describes: each "key": value line of its
// installer object as a TOML line (its strings use only escapes the two
// share), each entry as a table.
std::string manifest_from_json(const std::string& json) {
    std::string m = "[installer]\n";
    size_t at = json.find("\"installer\": {\n") + 15, end = json.find("\n}", at);
    std::istringstream lines(json.substr(at, end - at));
    for (std::string line; std::getline(lines, line);) {
        if (line.back() == ',') line.pop_back();
        size_t colon = line.find("\": ");
        m += line.substr(3, colon - 3) + " = " + line.substr(colon + 3) + "\n";
    }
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
    for (const Field& f : fields) lines += std::string(f.key) + " = " + f.toml + "\n";
    manifest(
        test_manifest(lines + kContentEntryLines, {{"SAVER", "saver.scr"},
                                                   {"MOVIE", "movie.swf", "stored"},
                                                   {"MOVIE2", "movie.swf", "stored"},
                                                   {"PROJECTOR", "player.exe", "stored", 0x5A},
                                                   {"README", "readme.txt", "inline"},
                                                   {"SIXTEEN_LETTERS_", "sixteen.bin", "inline"}}));
    put("sixteen.bin", Bytes(16, 's'));  // the longest name, the largest inline entry
    ASSERT_EQ(build().status, 0) << build().err;
    ConfigBlock block = config_of("out.exe");
    for (const Field& f : fields) {
        for (const ConfigField& c : config_fields()) {
            if (strcmp(c.key, f.key) == 0) {
                EXPECT_STREQ(reinterpret_cast<const char*>(config_data_bytes(&block) + c.offset),
                             f.expected)
                    << f.key;
            }
        }
    }
    ASSERT_EQ(run({"extract", path("out.exe"), "-C", path("x")}).status, 0);
    Result config = run({"config", path("out.exe")});
    Result json = run({"config", "--json", path("out.exe")});
    ASSERT_EQ(config.status, 0) << config.err;
    ASSERT_EQ(json.status, 0) << json.err;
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
    EXPECT_EQ(config.out.find("INSTALLER"), std::string::npos) << config.out;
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
        for (char c : out) EXPECT_TRUE(c == '\n' || (uint8_t(c) >= 0x20 && c != 0x7F)) << int(c);
    }
    // Only stored data is XOR-ed: a key byte on a compressed record (which
    // build never writes) gives it no xor line, and JSON an "xor" of 0.
    FixtureRecord installer, packed;
    installer.name = "INSTALLER";
    TestArchives archives;
    ArchiveReader* in = &archives.reader;
    ASSERT_NE(archive_open_read(in, path("out.exe").c_str()), kFileInvalid);
    installer.marker = entry_marker_position(archive_entry_at(in, 0));
    archive_close(in);
    packed.name = "PACKED", packed.kind = ARCHIVE_KIND_COMPRESSED, packed.key = 0x5A;
    packed.unpacked = 4;
    put("keyed.exe",
        fixture_archive({}, {installer, packed}, {get("x/INSTALLER"), bytes_of("data")}));
    Result keyed = run({"config", path("keyed.exe")});
    EXPECT_NE(keyed.out.find("\n[[entry]]\nname = \"PACKED\"\nfile = \"PACKED\"\nstorage = "
                             "\"compressed\"\n"),
              std::string::npos)
        << keyed.out << keyed.err;
    EXPECT_EQ(keyed.out.find("xor"), std::string::npos) << keyed.out;
    EXPECT_NE(run({"config", "--json", path("keyed.exe")})
                  .out.find("{\"name\": \"PACKED\", \"file\": \"PACKED\", \"storage\": "
                            "\"compressed\", \"xor\": 0}"),
              std::string::npos);
}

// ---- Hostile and damaged archives ---------------------------------------------------

TEST_F(Scrpack, ExtractRefusesHostileNamesAndNeverFollowsThem) {
    std::vector<FixtureRecord> records;
    std::vector<Bytes> contents;
    // Each refusal beside a name just inside the rule it guards: one dot
    // and a double dot, an inner and a trailing space, a device name with an
    // extension, a space before it, and a longer stem, DEL and the character
    // below it.
    const char* const accepted[] = {"GOOD", "a.b", "x y", "COM12.txt", "tilde~"};
    for (const char* name :
         {"GOOD",    "../evil", "a/b",      "C:evil", "\\evil", "..",        "CON",
          "nul.txt", "LPT1",    "tail.",    "..x",    "x..y",   "x ",        "COM1.txt",
          "lpt9",    "a\x7F",   "CON .txt", "a.b",    "x y",    "COM12.txt", "tilde~"}) {
        FixtureRecord r;
        r.name = name;
        records.push_back(r);
        contents.push_back(bytes_of(name));
    }
    put("hostile.bin", fixture_archive(bytes_of("prefix"), records, contents));
    Result r = run({"extract", path("hostile.bin"), "-C", path("x/y")});
    EXPECT_EQ(r.status, EXIT_INPUT);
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
    put("outside.txt", bytes_of("keep"));
    put("hard.txt", bytes_of("keep too"));
    fs::create_directories(path("x"));
    std::vector<std::string> names = {"HARD"};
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
        contents.push_back(bytes_of(("entry " + name).c_str()));
    }
    put("links.bin", fixture_archive(bytes_of("prefix"), records, contents));

    // Should the extract block on the FIFO, a reader set free after 20 s
    // lets it end, and the test fails instead of hanging.
    std::atomic<bool> finished{false}, blocked{false};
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
    finished = true;
    watchdog.join();
    EXPECT_FALSE(blocked) << "extract waited on the FIFO";
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& name : names) {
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
    for (auto& e : fs::directory_iterator(path("x"))) left += bool(e.path().has_filename());
    EXPECT_EQ(left, names.size());  // no working file left beside them
}

// A folder at an entry's name stays, even an empty one, and the entry is not
// extracted: the old file goes before the new one takes its name, a folder
// never.
TEST_F(Scrpack, ExtractLeavesAFolderAtAnEntrysName) {
    fs::create_directories(path("x/DIR"));
    FixtureRecord record;
    record.name = "DIR";
    put("folder.bin", fixture_archive(bytes_of("prefix"), {record}, {bytes_of("entry")}));
    Result r = run({"extract", path("folder.bin"), "-C", path("x")});
    EXPECT_EQ(r.status, EXIT_INPUT);
    EXPECT_NE(r.err.find("cannot create"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(path("x/DIR")));
    EXPECT_EQ(std::distance(fs::directory_iterator(path("x")), fs::directory_iterator()), 1);
}

// Two entries that name one file, by case or (on Windows) by the short 8.3
// name of the other, are refused: the first one's file stays as written.
TEST_F(Scrpack, ExtractRefusesEntriesThatNameTheSameFile) {
    std::vector<std::pair<std::string, std::string>> pairs = {{"Readme.txt", "README.TXT"}};
#ifdef _WIN32
    // The short name Windows (or Wine) gives a long one in this folder.
    fs::create_directories(path("probe"));
    put("probe/LONGERNAME.TEXT", bytes_of("probe"));
    char short_path[MAX_PATH];
    DWORD got = GetShortPathNameA(path("probe/LONGERNAME.TEXT").c_str(), short_path, MAX_PATH);
    ASSERT_GT(got, 0u);
    ASSERT_LT(got, DWORD(MAX_PATH));
    std::string short_name = fs::path(short_path).filename().string();
    if (short_name != "LONGERNAME.TEXT")
        pairs.push_back({"LONGERNAME.TEXT", short_name});
    else
        ADD_FAILURE() << "no short name to test with";
#endif
    for (const auto& [first, second] : pairs) {
        FixtureRecord a, b;
        a.name = first;
        b.name = second;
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
    const int64_t gib = int64_t(1) << 30;
    FixtureRecord first;
    first.name = "INSTALLER";
    first.offset = int32_t(2 * gib - 4096);
    first.stored = first.unpacked = 8192;
    first.marker = 4096;
    FixtureRecord decoy;
    decoy.name = "DECOY";
    decoy.kind = 0xFF;
    decoy.inline_bytes = bytes_of("decoy");
    struct Case {
        int64_t size;
        std::vector<FilePiece> pieces;
    };
    const int64_t three = 3 * gib, four = 4 * gib + 2052;
    for (const Case& c : {Case{three, {{three - 40, fixture_directory({first})}}},
                          Case{four, {{2052 - 40, fixture_directory({decoy})}}}}) {
        ASSERT_TRUE(write_sparse_file(path("big.exe").c_str(), c.size, c.pieces)) << c.size;
        const std::string says = "scrpack: " + path("big.exe") + " holds " +
                                 std::to_string(c.size) +
                                 " bytes: too large for an installer or screensaver file, whose "
                                 "offsets end at 2 GiB\n";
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
        EXPECT_FALSE(fs::exists(path("x")));
    }
    fs::remove(path("big.exe"));
}

// A later record whose name differs from an earlier one only in the case of
// its letters would overwrite that file where names ignore case; the
// characters just outside A-Z and a-z are no letters and never fold.
TEST_F(Scrpack, ExtractRefusesALaterEntryOfTheSameNameInAnyCase) {
    std::vector<FixtureRecord> records;
    std::vector<Bytes> contents;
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
    TestArchives archives;
    ArchiveReader* in = &archives.reader;
    archive_open_read(in, path("out.exe").c_str());
    const size_t movie = size_t(entry_data_offset(archive_find(in, "MOVIE", ARCHIVE_FIND_DATA)));
    archive_close(in);

    struct Damage {
        const char* what;
        std::function<void(Bytes&)> apply;
        std::string verify_says;   // where a listing still works
        std::string no_directory;  // where the file is not an archive any more
        int damaged = 1;           // entries verify finds damaged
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
        if (!d.no_directory.empty()) {
            EXPECT_EQ(list.status, EXIT_INPUT) << d.what;
            EXPECT_EQ(verify.err, "scrpack: " + path("bad.exe") + d.no_directory + "\n") << d.what;
        } else {
            EXPECT_EQ(list.status, 0) << d.what;
            EXPECT_NE(verify.out.find(d.verify_says), std::string::npos) << d.what << "\n"
                                                                         << verify.out;
            EXPECT_EQ(verify.out.rfind("seal: mismatch\n", 0), 0u) << d.what << verify.out;
            EXPECT_NE(verify.err.find(std::to_string(d.damaged) + " of 6 entries damaged"),
                      std::string::npos)
                << d.what << verify.err;
            // extract names the damage as verify does, found before or after
            // the expansion that stops at the first bad block.
            const std::string damage = d.verify_says.substr(d.verify_says.find("DAMAGED: ") + 9);
            EXPECT_NE(extract.err.find("scrpack: MOVIE is damaged: " + damage), std::string::npos)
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

// The line verify prints for an entry.
std::string line_of(const std::string& out, const std::string& name) {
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
    Bytes data = pattern_bytes(40, 3);                      // 0..39
    data.insert(data.end(), stream.begin(), stream.end());  // 40..57
    data.push_back(0x00);
    data.push_back(0x00);  // the data area ends at 60
    // The stream of nothing at 20..35, the shortest there is: block 0 with
    // the length 0, then a bare header.
    const Bytes empty = {0x52, 0x43, 0xA5, 0x68, 0x0A, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x52, 0x43, 0xA5, 0x68, 0x06, 0x00};
    std::copy(empty.begin(), empty.end(), data.begin() + 20);
    struct Row {
        const char* name;
        uint8_t kind;
        int32_t offset, stored, unpacked, marker;
        const char* says;  // after the name
    };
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
    manifest(kMinimal);
    ASSERT_EQ(build().status, 0);
    ASSERT_EQ(run({"extract", path("out.exe"), "INSTALLER", "-C", path("x")}).status, 0);
    const Bytes program = get("x/INSTALLER");  // its configuration at 1024, sealed
    const size_t block_end = kStandInConfig + CONFIG_BLOCK_SIZE;
    auto record = [](const char* name, uint8_t kind, int32_t offset, int32_t size, uint8_t key) {
        FixtureRecord r;
        r.name = name, r.kind = kind, r.offset = offset, r.stored = size, r.unpacked = size;
        r.key = key;
        return r;
    };
    const int32_t data = int32_t(block_end);  // the second content starts here
    FixtureRecord inline16, inline17;
    inline16.name = "INLINE16", inline16.kind = 0xFF, inline16.inline_bytes = Bytes(16, 'i');
    inline17 = inline16, inline17.name = "INLINE17", inline17.inline_length = 17;
    // A's first byte is the block's last: a block read one byte past the
    // entry would read the same.
    Bytes a = pattern_bytes(10, 4);
    a[0] = program[block_end - 1];
    for (size_t cut : {size_t(0), size_t(1)}) {
        FixtureRecord first;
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
            EXPECT_NE(list.out.find("\n9 entries\n"), std::string::npos) << list.out;
            EXPECT_EQ(run({"config", path("a.bin")}).status, EXIT_INPUT);
            continue;
        }
        EXPECT_NE(list.out.find("\n9 entries; an installer"), std::string::npos) << list.out;
        EXPECT_NE(line_of(list.out, "SAME").find("same data as A"), std::string::npos) << list.out;
        for (const char* other : {"SHORTER", "KEYED", "PACKED"})
            EXPECT_EQ(line_of(list.out, other).find("same data as"), std::string::npos) << other;
        EXPECT_EQ(line_of(list.out, "INSTALLER.SEAL").find("the seal of"), std::string::npos);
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

TEST_F(Scrpack, JsonForScripts) {
    manifest(kMinimal + test_entry({"NOTE", "readme.txt", "inline"}));
    ASSERT_EQ(build().status, 0);
    Result r = run({"list", "--json", path("out.exe")});
    EXPECT_EQ(r.status, 0);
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
    EXPECT_NE(
        r.out.find(
            "{\"name\": \"NOTE\", \"kind\": \"inline\", \"bytes\": 10, \"same_data_as\": null},\n"
            "  {\"name\": \"INSTALLER.TEXT\", \"kind\": \"stored\""),
        std::string::npos)
        << r.out;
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
        embedded_stub(x64, &size);
        if (size == 0) continue;
        carried++;
        SCOPED_TRACE(x64 ? "x64" : "x86");
        manifest(std::string(kMinimal) + program + (x64 ? "arch = \"x64\"\n" : ""));
        Result first = run({"build", path("m.toml"), "-o", path("first.exe")});
        ASSERT_EQ(first.status, 0) << first.err;
        fs::remove_all(path("again"));
        fs::create_directories(path("again"));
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
        EXPECT_EQ(get("again/j.ico"), get("again/icon.ico"));
        put("again/m.toml", text_bytes(config.out));
        ASSERT_EQ(run({"extract", path("first.exe"), "-C", path("again")}).status, 0);
        Result again = run({"build", path("again/m.toml"), "-o", path("again.exe")});
        ASSERT_EQ(again.status, 0) << again.err;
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
    if (carried == 0) GTEST_SKIP() << "this scrpack carries no stub";
    // Without a [program] table, config prints none.
    manifest(kMinimal);
    ASSERT_EQ(run({"build", path("m.toml"), "-o", path("plain.exe")}).status, 0);
    EXPECT_EQ(run({"config", path("plain.exe")}).out.find("[program]"), std::string::npos);
}

// The records of an extracted entry of texts, "id=text" per line (UTF-8).
std::string text_records_of(const Bytes& entry) {
    std::string out;
    for (const auto& record : text_records(entry))
        out += std::to_string(record.first) + "=" + record.second + "\n";
    return out;
}

// Texts in any language: as written in the entry of texts, printed back as
// written by config (TOML and JSON), and config then build gives the same
// installer; the 8-bit fields hold their Windows-1252 form, cut to the field.
TEST_F(Scrpack, TextsInAnyLanguageTravelAsWrittenAndRoundTrip) {
    const std::string question =
        "スクリーンセーバーをインストールしますか？ Установить «Аквариум»?";
    const std::string closing = "Der Bildschirmschoner „Aquarium“ ist installiert – viel Spaß!";
    const std::string failure =
        "Aquarium could not be installed: please close every program and try again.";
    const std::string progress = "Устанавливаю \\\"Аквариум\\\"…";
    // The keys go into [installer], in front of the first [[entry]].
    std::string text = kMinimal;
    text.insert(text.find("\n[[entry]]"), "question_text = \"" + question +
                                              "\"\nfinal_message = \"" + closing +
                                              "\"\nfailure_message = \"" + failure +
                                              "\"\nprogress_text = \"" + progress + "\"\n");
    manifest(text + "\n[program]\nurl = \"https://fishworks.example/aquarium\"\n");
    Result built = build();
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.out.find(", 5 records,"), std::string::npos) << built.out;

    Result list = run({"list", path("out.exe")});
    EXPECT_NE(list.out.find("INSTALLER.TEXT   stored"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("the texts as written"), std::string::npos) << list.out;

    Result extract = run({"extract", path("out.exe"), "-C", path("x")});
    ASSERT_EQ(extract.status, 0) << extract.err;
    const std::string unquoted_progress = "Устанавливаю \"Аквариум\"…";
    EXPECT_EQ(text_records_of(get("x/INSTALLER.TEXT")),
              "1=" + question + "\n2=" + closing + "\n3=" + failure + "\n4=" + unquoted_progress +
                  "\n5=URLInfoAbout\n6=https://fishworks.example/aquarium\n"
                  "5=EstimatedSize\n7=" +
                  std::to_string((42000 + 30000 + 40 + 1023) / 1024) +
                  "\n5=NoModify\n7=1\n5=NoRepair\n7=1\n");

    // The 8-bit fields: "?" for what Windows-1252 lacks, the rest as it is, cut to the field.
    ConfigBlock block = config_of("out.exe");
    EXPECT_EQ(std::string(config_question_text(&block)),
              utf8_to_cp1252_lossy(question).substr(0, 63));
    EXPECT_EQ(std::string(config_question_text(&block)).substr(0, 5), "?????");
    EXPECT_EQ(cp1252_to_utf8(config_final_message(&block)), closing);
    EXPECT_EQ(std::string(config_failure_message(&block)), failure.substr(0, 63));

    Result config = run({"config", path("out.exe")});
    ASSERT_EQ(config.status, 0) << config.err;
    for (const std::string& line :
         {"question_text = \"" + question + "\"", "final_message = \"" + closing + "\"",
          "failure_message = \"" + failure + "\"", "progress_text = \"" + progress + "\"",
          std::string("[program]\nurl = \"https://fishworks.example/aquarium\"")}) {
        EXPECT_NE(config.out.find(line), std::string::npos) << line << "\n" << config.out;
    }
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
