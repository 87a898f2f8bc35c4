// scrpack, run in-process: writing: the same bytes for the same inputs,
// shared data, storage and cores, the stub, failed writes, the progress bar.
#include "scrpack/scrpack_test.h"

namespace {

TEST_F(Scrpack, SameInputsGiveTheSameBytes) {
    manifest(kFull);
    ASSERT_EQ(build("a.exe").status, 0);
    ASSERT_EQ(build("b.exe").status, 0);
    // Two builds of one manifest into different files must match byte for byte.
    EXPECT_EQ(get("a.exe"), get("b.exe"));
    // Not empty, so the equality above cannot hold just because both builds wrote nothing.
    EXPECT_FALSE(get("a.exe").empty());
}

TEST_F(Scrpack, EntriesOfOneFileAndStorageShareTheirData) {
    // A and B name one file in two spellings. C and E share file, storage and the default key. D
    // is stored with key 1.
    manifest(kMinimal + test_entries({{"A", "movie.swf"},
                                      {"B", "./movie.swf"},
                                      {"C", "movie.swf", "stored"},
                                      {"D", "movie.swf", "stored", 1},
                                      {"E", "movie.swf", "stored"}}));
    ASSERT_EQ(build().status, 0);
    TestArchives archives;
    ArchiveReader* in = &archives.reader;
    ASSERT_NE(archive_open_read(in, path("out.exe").c_str()), kFileInvalid);
    EXPECT_TRUE(archive_same_data(in, "A", "B"));  // the installer's own test
    EXPECT_TRUE(archive_same_data(in, "C", "E"));
    EXPECT_FALSE(archive_same_data(in, "A", "C"));  // another storage
    EXPECT_FALSE(archive_same_data(in, "C", "D"));  // another key
    // The manifest's 7, the installer, its texts, the seal.
    EXPECT_EQ(archive_entry_count(in), 10);
    // Only one copy of each data area is in the file.
    int64_t size = file_size(archive_input_handle(in));
    archive_close(in);
    int64_t areas = 0;
    // Each data area is named once, since entries that share data count it only once.
    for (const char* name : {"INSTALLER", "SAVER", "PROJECTOR", "A", "C", "D", "INSTALLER.TEXT"}) {
        // The reader is opened afresh for each name and closed again.
        archive_open_read(in, path("out.exe").c_str());
        areas += archive_stored_size(in, name);
        archive_close(in);
    }
    // The data areas together are rounded up to a multiple of 8, then 10 records follow. For
    // example, 1001 bytes of data would count as 1008.
    EXPECT_EQ(size, (areas + 7) / 8 * 8 + 10 * ARCHIVE_RECORD_SIZE);  // data padded to 8
}

// ---- Storage and cores ------------------------------------------------------------

// A listing line's name and kind columns.
std::string listed(const std::string& name, const std::string& kind) {
    // Pads the name to 17 columns. TEXT gets 13 spaces before its kind.
    return name + std::string(17 - name.size(), ' ') + kind;
}

TEST_F(Scrpack, AutoStorageCompressesWhatShrinksAndListSaysWhatEachBecame) {
    put("noise.bin", pattern_bytes(300000, 11));      // sampled in three places
    put("small_noise.bin", pattern_bytes(5000, 12));  // tried whole
    Bytes half = pattern_bytes(32768, 14);            // tried whole too: its zeros count
    // 32 KiB of noise, then 64 KiB of zeros: 96 KiB in all.
    half.resize(3 * 32768, 0);
    put("half_noise.bin", half);
    put("text.txt", saver_bytes(200000));
    put("empty.bin", Bytes());
    // Judged on the whole file: a compressible start does not decide for
    // the noise behind it, nor a player's program for its movie.
    Bytes mostly_noise = saver_bytes(64 * 1024);
    // 64 KiB of compressible text in front of 4 MiB of noise.
    Bytes noise = pattern_bytes(4 << 20, 14);
    mostly_noise.insert(mostly_noise.end(), noise.begin(), noise.end());
    put("mostly_noise.bin", mostly_noise);
    // Builds program text, then a noise movie, then an 8-byte trailer: a fixed 32-bit word and the
    // movie's size, both little-endian.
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
    // 256 KiB of program and a movie that fills the rest of 24 MiB. The movie dominates, so the
    // entry must stay stored.
    put("big_player.exe", player(256 * 1024, (24 << 20) - 256 * 1024));  // the movie incompressible
    // A 1 MiB program with a 100 KiB movie. The compressible program dominates, so this entry is
    // compressed.
    put("short_movie_player.exe", player(1 << 20, 100 * 1024));
    // Either side of 2%: noise with every 10th byte zero shrinks by about
    // 3.6%, with every 16th by about 1.7%.
    for (size_t every : {10, 16}) {
        Bytes edge = pattern_bytes(120000, 13);
        // Of 120000 bytes, zeroing every 10th gives 12000 zeros and every 16th gives 7500.
        for (size_t i = 0; i < edge.size(); i += every) edge[i] = 0;
        put("every" + std::to_string(every) + ".bin", edge);
    }
    struct Row {
        const char* name;
        const char* file;
        const char* storage;  // nullptr: left out
        const char* became;
    };
    // A nullptr storage leaves the storage line out, and the result must match what "auto" gives,
    // as NOISE and NOISE_AUTO show. became is the kind the listing must show.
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
    std::string m = kMinimal;
    for (const Row& r : rows) {
        m += test_entry({r.name, r.file, r.storage});
    }
    manifest(m);
    Result b = build();
    ASSERT_EQ(b.status, 0) << b.err;
    Result list = run({"list", path("out.exe")});
    ASSERT_EQ(list.status, 0) << list.err;
    // Each row's name and kind must appear as the columns of one listing line.
    for (const Row& r : rows)
        EXPECT_NE(list.out.find(listed(r.name, r.became)), std::string::npos) << r.name << "\n"
                                                                              << list.out;
    EXPECT_NE(list.out.find(listed("PROJECTOR", "stored")), std::string::npos);  // noise too
    EXPECT_EQ(run({"verify", path("out.exe")}).status, 0);
}

TEST_F(Scrpack, EntriesCompressedOnEveryCoreGiveTheBytesOfOneCore) {
    // Inserts a content_entry_1 line right after the header, which relies on kMinimal starting
    // with "[installer]\n".
    std::string m =
        std::string(kMinimal).replace(strlen("[installer]\n"), 0, "content_entry_1 = \"E0\"\n");
    for (int i = 0; i < 7; i++) {
        // Sizes grow by 41000 from 30000: E0 holds 30000 bytes, E6 holds 276000.
        Bytes text = saver_bytes(size_t(30000 + 41000 * i));
        // Every 97th byte gets a letter unique to its entry, so no two entries hold the same data.
        for (size_t k = 0; k < text.size(); k += 97) text[k] = uint8_t('a' + i);
        put("e" + std::to_string(i), text);
        m += test_entry({("E" + std::to_string(i)).c_str(), ("e" + std::to_string(i)).c_str()});
    }
    manifest(m);
    const std::string out = path("out.exe");
    const std::string stub = path("stub.bin");
    // One output per worker count. Each must be byte-identical to j1.exe.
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
    // Zero workers is refused as a usage error.
    EXPECT_EQ(run({"build", path("m.toml"), "--stub", stub, "-o", out, "--jobs", "0"}).status,
              EXIT_USAGE);
}

// ---- The stub and the output ----------------------------------------------------------

TEST_F(Scrpack, RefusesStubsWithoutExactlyOneVisibleConfigurationPlace) {
    manifest(kMinimal);
    struct Case {
        Bytes stub;
        const char* says;
    };
    // fake_stub already holds one marker, since it builds successfully below, so another at 3000
    // makes two.
    Bytes twice = with_marker(fake_stub(), 3000);
    // A marker at 16380 crosses the chunk boundary at 16384.
    Bytes straddling = with_marker(pattern_bytes(20000, 1), 16380);
    // A marker at 1500 in 2000 bytes leaves too little room after it.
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
    // The built installer, fed back as a stub, must be refused.
    put("stub.bin", get("out.exe"));
    EXPECT_NE(build("again.exe").err.find("is it already an installer?"), std::string::npos);
}

// The machine field of the PE image at the start of bytes, or 0.
unsigned pe_machine(const uint8_t* bytes, size_t size) {
    // Smaller than the 64-byte DOS header, so there is no PE offset to read.
    if (size < 0x40) return 0;
    // The little-endian PE header offset stored at 0x3C.
    uint32_t pe = uint32_t(bytes[0x3C] | bytes[0x3D] << 8 | bytes[0x3E] << 16 | bytes[0x3F] << 24);
    // The signature and the 2-byte machine field after it must lie within size. The sum is taken
    // in 64 bits, so a huge offset cannot wrap.
    if (uint64_t(pe) + 6 > size || memcmp(bytes + pe, "PE\0\0", 4) != 0) return 0;
    // The machine field, little-endian, right after the 4-byte signature.
    return unsigned(bytes[pe + 4] | bytes[pe + 5] << 8);
}

// Both stubs: the 32-bit one by default or with x86, the 64-bit one with
// --arch x64 or [program] arch = "x64" (the option wins).
TEST_F(Scrpack, UsesTheEmbeddedStubOfTheChosenBitnessOrAsksForOne) {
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
        // Labels failures with the arch line and the --arch value, if any.
        SCOPED_TRACE(std::string(c.program) + (c.options.empty() ? "" : " " + c.options[1]));
        manifest(std::string(kMinimal) +
                 (*c.program ? std::string("\n[program]\n") + c.program + "\n" : ""));
        uint32_t size = 0;
        // Only size is used: 0 means this scrpack carries no stub of that bitness, and the build
        // must then ask for --stub.
        embedded_stub(c.x64, &size);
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
        // The installer must be a PE image for the chosen machine: 0x8664 for x64, 0x14C for x86.
        EXPECT_EQ(pe_machine(installer.data(), installer.size()), c.x64 ? 0x8664u : 0x14Cu);
    }
    // Any arch value other than the two accepted is a manifest error that names the file and the
    // line.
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
        // Stubs that are not carried are skipped. If none is carried, the whole test is skipped at
        // the end.
        if (size == 0) continue;
        carried++;
        EXPECT_EQ(pe_machine(stub, size), x64 ? 0x8664u : 0x14Cu);
        // The PE header offset, read as in pe_machine, which has just confirmed a signature there.
        uint32_t pe = uint32_t(stub[0x3C] | stub[0x3D] << 8 | stub[0x3E] << 16 | stub[0x3F] << 24);
        // The optional header starts 24 bytes past the PE offset, after the 4-byte signature and
        // the 20-byte file header. At least 72 bytes of it must exist.
        ASSERT_LT(uint64_t(pe) + 24 + 72, uint64_t(size));
        const uint8_t* optional = stub + pe + 24;  // DllCharacteristics: offset 70 in both forms
        unsigned characteristics = unsigned(optional[70] | optional[71] << 8);
        EXPECT_NE(characteristics & 0x8000u, 0u)
            << std::hex << characteristics;  // TERMINAL_SERVER_AWARE
        EXPECT_EQ(characteristics & 0x0140u, 0x0140u)
            << std::hex << characteristics;  // ASLR, DEP kept
    }
    if (carried == 0) GTEST_SKIP() << "this scrpack carries no stub";
}

TEST_F(Scrpack, AFailedWriteLeavesNothingBehind) {
    manifest(kMinimal);
    // The output's folder does not exist, so creating the file fails.
    Result r = run(
        {"build", path("m.toml"), "--stub", path("stub.bin"), "-o", path("no/such/dir/out.exe")});
    EXPECT_EQ(r.status, EXIT_INPUT);
    EXPECT_EQ(r.err, "scrpack: writing " + path("no/such/dir/out.exe") +
                         " failed while creating the file\n");

    // The output names the saver input itself, which is refused as a usage error.
    r = run({"build", path("m.toml"), "--stub", path("stub.bin"), "-o", path("saver.scr")});
    EXPECT_EQ(r.status, EXIT_USAGE);
    EXPECT_EQ(r.err, "scrpack: the output " + path("saver.scr") + " is one of the input files\n");
    // The input keeps its bytes.
    EXPECT_EQ(get("saver.scr"), with_marker(saver_bytes(42000), 20000));
}

// A planted OUT.part is replaced, never written through: a hard link to a
// file outside, and (where links are made freely) links to a file outside
// and to nowhere.
TEST_F(Scrpack, BuildReplacesAPlantedPartFileAndNeverWritesThroughIt) {
    manifest(kMinimal);
    // Each entry plants something at out.exe.part before a build.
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
        fs::remove(path("out.exe"), ec);
        // Clears the previous round's output and any file a dangling link could have created.
        fs::remove(path("nowhere.txt"), ec);
        put("victim.txt", bytes_of("keep"));
        plant(path("out.exe.part"));
        Result r = build();
        EXPECT_EQ(r.status, 0) << what << r.err;
        // The build must replace the planted path: victim unchanged, no file made through the
        // dangling link, out.exe a regular file and the .part gone.
        EXPECT_EQ(get("victim.txt"), bytes_of("keep")) << what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(path("nowhere.txt")))) << what;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("out.exe")))) << what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(path("out.exe.part")))) << what;
        EXPECT_EQ(run({"verify", path("out.exe")}).status, 0) << what;
    }
}

TEST_F(Scrpack, AWriteThatFailsMidwayIsCaughtAndCleanedUp) {
    manifest(kFull);
    int failed = 0;
    // Fails or shortens the nth write, for n from 1 to 8: 16 builds in all.
    for (uint32_t nth = 1; nth <= 8; nth++) {
        for (FileFault fault : {FILE_FAULT_FAIL, FILE_FAULT_SHORT}) {
            file_fault_inject(FILE_OP_WRITE, nth, fault);
            Result r = build();
            // Cleared at once, so the verify below is not hit by the fault.
            file_fault_clear();
            std::string label = "write " + std::to_string(nth) +
                                (fault == FILE_FAULT_FAIL ? " fails" : " comes short");
            // If the build needed fewer writes than nth, the fault never fired, and the output
            // must verify.
            if (r.status == 0) {
                EXPECT_EQ(run({"verify", path("out.exe")}).status, 0) << label;
                continue;
            }
            failed++;
            EXPECT_EQ(r.status, EXIT_INPUT) << label;
            EXPECT_EQ(r.err.rfind("scrpack: writing " + path("out.exe") + " failed while ", 0), 0u)
                << label << r.err;
            // A failed build leaves neither the output nor its .part file.
            EXPECT_FALSE(fs::exists(path("out.exe"))) << label;
            EXPECT_FALSE(fs::exists(path("out.exe.part"))) << label;
        }
    }
    // More than half of the 16 builds must have failed.
    EXPECT_GT(failed, 8);
}

TEST_F(Scrpack, DrawsAProgressBarWhileCompressingOnlyOnATerminal) {
    // 1.5 MiB of noise, compressed on request and large enough to draw a bar.
    put("movie.swf", pattern_bytes(1536 * 1024, 8));
    // Inserts content_entry_1 before main_entry, so the manifest uses MOVIE.
    std::string used = std::string(kMinimal).replace(std::string(kMinimal).find("main_entry"), 0,
                                                     "content_entry_1 = \"MOVIE\"\n");
    manifest(used + test_entry({"MOVIE", "movie.swf", "compressed"}));
    std::vector<const char*> argv = {"scrpack", "build", nullptr, "--stub", nullptr, "-o", nullptr};
    std::string m = path("m.toml"), stub = path("stub.bin"), out = path("out.exe");
    argv[2] = m.c_str(), argv[4] = stub.c_str(), argv[6] = out.c_str();
    std::ostringstream o, terminal;
    // Called directly with a second stream and true as the last argument. The bar is looked for in
    // that second stream.
    ASSERT_EQ(scrpack_main(int(argv.size()), argv.data(), o, terminal, true), 0);
    EXPECT_NE(terminal.str().find("\rcompressing MOVIE [...."), std::string::npos);
    EXPECT_NE(terminal.str().find("##########] 100%"), std::string::npos);
    EXPECT_EQ(terminal.str().find("compressing SAVER"), std::string::npos);  // too small to bother
    // build(), going through run, must print nothing to the error stream.
    EXPECT_EQ(build().err, "");                                              // not a terminal
}

}  // namespace
