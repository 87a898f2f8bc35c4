// scrpack, run in-process: manifests good and bad, the main entry's marker,
// progress_total and the [program] table's errors.
#include "scrpack/scrpack_test.h"

namespace {

// ---- Manifests ---------------------------------------------------------------

struct BadManifest {
    std::string text;
    // Matched as a substring starting right after the manifest's path, so a row may give only a
    // prefix such as ":2: error: " when the rest of the message varies.
    std::string expected;  // after the manifest's path
};

// Each row becomes m.toml, and build must then fail with EXIT_USAGE, report the row's message
// after the path, and leave no out.exe behind. After that, a manifest one entry short of the limit
// must build.
TEST_F(Scrpack, RefusesBadManifestsWithLineAndReason) {
    // nomarker.bin holds a screensaver image with no settings marker, for the last row. big.bin is
    // 17 bytes, one more than the 16 an inline entry may hold.
    put("nomarker.bin", saver_bytes(3000));
    put("big.bin", Bytes(17, 'x'));
    const std::string head =
        "[installer]\nscr_file_name = \"A.scr\"\nplayer_file_name = \"A.exe\"\n";
    const std::string main = head + "main_entry = \"SAVER\"\n";
    const std::string saver = test_entry({"SAVER", "saver.scr"});
    const std::string player = test_entry({"PROJECTOR", "player.exe"});
    const std::string both = main + saver + player;  // lines 1-12; an addition's table: 14
    std::string many = both;
    // The 2 entries in both plus 28 more make 30. With the installer program, its texts and the
    // seal that is 33 records against the directory's 32.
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
    // Every row reuses the same files, so each case differs from the others only in its manifest
    // text.
    for (const BadManifest& row : table) {
        manifest(row.text);
        // The row's text is printed with any failure so the failing case can be found in the
        // table.
        Result r = build();
        EXPECT_EQ(r.status, EXIT_USAGE) << row.text;
        EXPECT_NE(r.err.find(path("m.toml") + row.expected), std::string::npos)
            << "expected: " << row.expected << "\ngot: " << r.err;
        // A refused manifest must not leave a partial installer behind.
        EXPECT_FALSE(file_exists(path("out.exe").c_str()));
    }
    // One entry fewer fills the directory exactly.
    manifest(many.substr(0, many.rfind("\n[[entry]]")));
    Result full = build();
    EXPECT_EQ(full.status, 0) << full.err;
    // Build reports the record count on standard output, and this shows the full directory was
    // written rather than trimmed.
    EXPECT_NE(full.out.find(" 32 records"), std::string::npos) << full.out;
}

// The installer joins its file names to the Windows directory and its
// temporary folder, elevated: a name that leaves the folder is refused at
// its line, whichever of the five keys holds it.
TEST_F(Scrpack, RefusesFileNamesThatLeaveTheirFolder) {
    // The five keys are taken in turn by round % 5, so every key meets several bad names over the
    // loop.
    const char* const keys[] = {"scr_file_name", "player_file_name", "extra_file_name",
                                "runtime_file_name", "readme_file_name"};
    // Each bad name is paired with the reason the message must give, and several reasons are
    // shared by different shapes of name.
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
    // Takes kMinimal from main_entry onward, keeping its entries, so the [installer] head can be
    // rebuilt for each round.
    const std::string entries =
        std::string(kMinimal).substr(std::string(kMinimal).find("main_entry"));
    // round keeps counting across both loops, so the 13 names × 2 give 26 rounds. Name 0 goes
    // under keys 0 and 1, name 1 under keys 2 and 3, and name 2 under key 4 and then key 0 again.
    size_t round = 0;
    for (const auto& [name, reason] : names) {
        for (size_t k = 0; k < 2; k++, round++) {  // each name under two keys, every key in turn
            const std::string key = keys[round % 5];
            std::string table = "[installer]\n" + key + " = " + toml_quote(name) + "\n";  // line 2
            // The two required names are filled in unless they are the key being tested. This way
            // the only error is the bad name, not a missing key.
            if (key != "scr_file_name") table += "scr_file_name = \"A.scr\"\n";
            if (key != "player_file_name") table += "player_file_name = \"A.exe\"\n";
            manifest(table + entries);
            Result r = build();
            EXPECT_EQ(r.status, EXIT_USAGE) << key << " = " << name;
            // The name appears in the message as printable renders it, which matters for the tab
            // case.
            EXPECT_NE(r.err.find(path("m.toml") + ":2: error: '" + key + "' '" + printable(name) +
                                 "' is refused: " + reason),
                      std::string::npos)
                << r.err;
            // Checks the output file directly, as the first test does, since a refused build must
            // write nothing.
            EXPECT_FALSE(fs::exists(path("out.exe")));
        }
    }
    // Names a folder may hold stay allowed: dots inside, spaces, 8-bit letters.
    manifest(std::string("[installer]\nscr_file_name = \"My Fish 2.0.scr\"\nplayer_file_name = "
                         "\"Fisch\u00e4.exe\"\nruntime_file_name = \"CONSOLE.dll\"\n") +
             entries);
    // Build must accept inner dots, spaces and the 8-bit letter. It must also accept CONSOLE.dll:
    // the reserved name CON is refused only when it is the whole stem before a dot or space, as
    // "CON .txt" above is.
    Result sound = build();
    EXPECT_EQ(sound.status, 0) << sound.err;
}

// Warnings go to standard error while the status stays 0 and the installer is still written.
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
    // 67108864 is 64 × 1024 × 1024, exactly 64 MiB, so this checks that the warning starts at the
    // boundary itself.
    EXPECT_NE(r.err.find("m.toml:3: warning: 'progress_total' is 64 MiB or more"),
              std::string::npos)
        << r.err;
    // The warned value is still written unchanged into the installer's config block.
    EXPECT_EQ(config_progress_total(ConfigRef(this, "out.exe")), 67108864);

    // Names without extensions are warnings, not errors. The player name having no '.' matters
    // only because make_preview needs a preview file name derived from it.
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

// ---- The main entry's marker --------------------------------------------------

// What the installer does with the main entry: copies it plain with its
// 20-byte settings payload patched in.
bool installer_copies(const std::string& archive, const char* name) {
    TestArchives archives;
    ArchiveReader* in = &archives.reader;
    ArchiveWriter* w = &archives.writer;
    FileHandle input = archive_open_read(in, archive.c_str());
    std::string copy = archive + ".scr";
    FileHandle output = archive_open_write(w, copy.c_str());
    // Only the first and fifth bytes are set, and the rest are zero; the test checks that the
    // patch can be made, not what it writes.
    uint8_t payload[20] = {7, 0, 0, 0, 0x32};
    const TransferPatch settings = {payload, 20, 0};
    // Short-circuits, so archive_copy_entry is called only when both files opened. The && yields 0
    // or 1.
    int ok = input != kFileInvalid && output != kFileInvalid &&
             archive_copy_entry(in, w, name, ARCHIVE_COPY_PLAIN, &settings);
    // The writer is closed before the copy is removed, so its handle no longer holds the file.
    archive_close(w);
    archive_close(in);
    std::remove(copy.c_str());
    return ok;
}

// An archive of the entry alone, written with the core: what the installer
// would meet if build had let the entry through.
std::string plain_archive(const std::string& dir, const std::string& file, bool compressed) {
    // Writes the entry with the archive core directly, skipping build's checks, so an entry that
    // build refuses can still be handed to the installer's copy routine.
    std::string path = dir + "/plain.bin";
    TestArchives archives;
    ArchiveWriter* w = &archives.writer;
    archive_open_write(w, path.c_str());
    // The same input is stored or compressed according to the flag, matching the storage of the
    // case that produced it.
    archive_add_file(w, file.c_str(), "SAVER", compressed ? ARCHIVE_COMPRESS : ARCHIVE_STORE);
    archive_close(w);
    return path;
}

// Each row puts the marker at a given offset in a file of a given size and fixes the storage.
// Build's verdict must then match whether the installer's copy can really patch that entry.
TEST_F(Scrpack, AcceptsTheMainEntryExactlyWhenTheInstallerCanPatchIt) {
    struct Case {
        size_t marker;
        size_t size;
        const char* storage;
        bool accepted;
    };
    // 10231 plus the 8-byte marker ends at 10239, inside the first 10240-byte buffer, while 10232
    // ends exactly at 10240. 16380 compressed lies in the second buffer (10240-20479) with room to
    // spare. 100 + 8 + 20 = 128 leaves exactly the payload, and 127 is one byte short under either
    // storage.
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
        // with_marker writes the marker at c.marker into a screensaver image of c.size bytes,
        // replacing saver.scr for this case.
        put("saver.scr", with_marker(saver_bytes(c.size), c.marker));
        // kMinimal ends with the PROJECTOR entry, so inserting at its start puts the storage line
        // at the end of the SAVER entry, where it applies to SAVER.
        manifest(std::string(kMinimal).replace(
            strlen(kMinimal) - test_entry({"PROJECTOR", "player.exe"}).size(), 0,
            std::string("storage = \"") + c.storage + "\"\n"));
        Result r = build();
        std::string label =
            std::to_string(c.marker) + "/" + std::to_string(c.size) + " " + c.storage;
        if (c.accepted) {
            // ASSERT stops the case here, because the reads below need out.exe.
            ASSERT_EQ(r.status, 0) << label << "\n" << r.err;
            EXPECT_TRUE(installer_copies(path("out.exe"), "SAVER")) << label;
            TestArchives archives;
            ArchiveReader* in = &archives.reader;
            archive_open_read(in, path("out.exe").c_str());
            // The archive records where the marker lies in the entry, and that position must equal
            // the offset the case put it at.
            EXPECT_EQ(entry_marker_position(archive_find(in, "SAVER", ARCHIVE_FIND_DATA)),
                      int32_t(c.marker))
                << label;
            archive_close(in);
        } else {
            EXPECT_EQ(r.status, EXIT_USAGE) << label;
            EXPECT_NE(r.err.find("m.toml:6: error: main entry 'SAVER' (saver.scr)"),
                      std::string::npos)
                << label << "\n"
                << r.err;
            // storage[0] == 'c' picks compression for the "compressed" rows. The refused entry,
            // archived without build's check, must also fail at copy time, which shows the refusal
            // matches the installer's real limit.
            EXPECT_FALSE(installer_copies(
                plain_archive(dir_, path("saver.scr"), c.storage[0] == 'c'), "SAVER"))
                << label;
        }
        // Removed so that the next case cannot read a previous case's installer.
        std::remove(path("out.exe").c_str());
    }
}

// kMinimal leaves storage open. A marker at 10236 ends at 10244, across the first 10240-byte
// buffer, so build falls back to storing the entry and says so as a note.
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
    // The list command shows the entry's storage, and it must read stored.
    EXPECT_NE(run({"list", path("out.exe")}).out.find("SAVER            stored"),
              std::string::npos);

    // 81916 + 8 = 81924 crosses 81920 = 8 × 10240, and by the comment also a buffer edge of stored
    // copying. No storage can be patched, so the same manifest is now refused.
    put("saver.scr", with_marker(saver_bytes(90000), 81916));  // straddles both kinds of buffer
    r = build();
    EXPECT_EQ(r.status, EXIT_USAGE);
    EXPECT_NE(
        r.err.find(
            "straddles two of them, so its patcher cannot see it; move the marker in the program"),
        std::string::npos)
        << r.err;
}

// With no_patch set, a main entry without a marker is accepted, and the flag is carried into the
// installer's config.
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
// Adds each reported count to g_written. The callback's first argument is ignored, which is why
// the total lives in a global.
void count_written(void*, int32_t n) { g_written += n; }

// Repeats the installer's transfers in its order: the main entry, content entries, extra entry,
// player, runtime, preview and README. It returns the bytes the codec reported, the figure
// progress_total must equal.
int64_t install_codec_bytes(const std::string& installer, const std::string& dir) {
    const TransferProgress counted = {count_written, nullptr, nullptr};
    TestArchives archives(&counted);
    ArchiveReader* in = &archives.reader;
    ArchiveWriter* w = &archives.writer;
    archive_open_read(in, installer.c_str());
    ConfigBlock b;
    read_installer_config(in, &b);
    // Reset after the config is read, so only the transfers below are counted.
    g_written = 0;
    std::string scr = dir + "/i.scr", out = dir + "/i.out";
    archive_open_write(w, scr.c_str());
    uint8_t payload[20] = {7};
    const TransferPatch settings = {payload, 20, 0};
    // Without no_patch the main entry is copied with the settings payload patched in, as the
    // installer would do.
    archive_copy_entry(in, w, config_main_entry(&b), ARCHIVE_COPY_PLAIN,
                       config_no_patch(&b) ? nullptr : &settings);
    const char* c1 = config_content_entry_1(&b);
    const char* c2 = config_content_entry_2(&b);
    // A negative stored size means the entry is absent or the config name is unset, and then the
    // installer skips it.
    if (archive_stored_size(in, c1) >= 0) archive_copy_entry(in, w, c1, ARCHIVE_COPY_EXPAND);
    if (archive_stored_size(in, c2) >= 0) {
        // When both content entries hold the same data, the second becomes an alias of the first
        // instead of being expanded a second time.
        if (archive_stored_size(in, c1) >= 0 && archive_same_data(in, c1, c2))
            archive_add_alias(w, c2, c1);
        else
            archive_copy_entry(in, w, c2, ARCHIVE_COPY_EXPAND);
    }
    // The writer is closed before the extractions below, which all go to the separate out path.
    archive_close(w);
    // Every extraction reuses out, so the files overwrite one another; only the counted bytes
    // matter here.
    if (archive_stored_size(in, config_extra_entry(&b)) >= 0)
        archive_extract(in, config_extra_entry(&b), out.c_str());
    bool stub = archive_stored_size(in, "STUB") >= 0;
    // Without STUB the player is PROJECTOR alone. With it, the three parts are extracted in order
    // into one shared output, and the sharing is then cleared.
    if (!stub) {
        archive_extract(in, "PROJECTOR", out.c_str());
    } else {
        archive_set_shared_output(in, out.c_str());
        for (const char* part : {"STUB", "PROJECTOR", "SWFTERM"})
            archive_extract(in, part, nullptr);
        archive_set_shared_output(in, nullptr);
    }
    // The runtime entry is counted by its unpacked size rather than through a transfer.
    if (archive_stored_size(in, config_runtime_entry(&b)) >= 0)
        g_written += archive_unpacked_size(in, config_runtime_entry(&b));
    // A preview comes from PREVIEWSWF when present. Otherwise it is PROJECTOR again, but only when
    // a STUB build made the player.
    if (config_make_preview(&b)) {
        if (archive_stored_size(in, "PREVIEWSWF") >= 0)
            archive_extract(in, "PREVIEWSWF", out.c_str());
        else if (stub)
            archive_extract(in, "PROJECTOR", out.c_str());
    }
    // 3 is the value the first test's table shows opening the README after install.
    if (config_post_install_action(&b) == 3) archive_extract(in, "README", out.c_str());
    // Both archives must end with no error, or the count would not reflect a complete install.
    EXPECT_EQ(archive_error(in), 0u);
    EXPECT_EQ(archive_error(w), 0u);
    archive_close(in);
    return g_written;
}

// Build must compute progress_total to equal the counted transfers for four different configs, and
// must keep a value set by hand.
TEST_F(Scrpack, ProgressTotalIsWhatTheInstallersTransfersWrite) {
    put("stubpart.bin", saver_bytes(7000));
    put("swfterm.bin", saver_bytes(900));
    put("runtime.dll", pattern_bytes(6000, 9));
    put("preview.swf", saver_bytes(12345));
    // MOVIE and MOVIE2 share movie.swf, so the first config takes the alias path. STUB with
    // SWFTERM makes the player from three parts.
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
    // The configs cover: both content entries aliased; runtime plus preview taken from PROJECTOR;
    // README plus preview; and a preview from PREVIEWSWF, a config that brings its own entries.
    const std::vector<std::string> configs = {
        "content_entry_1 = \"MOVIE\"\ncontent_entry_2 = \"MOVIE2\"\n",
        "content_entry_2 = \"MOVIE2\"\nruntime_entry = \"RT\"\nmake_preview = true\n",
        "content_entry_1 = \"MOVIE\"\npost_install_action = \"open-readme\"\nmake_preview = true\n",
        "make_preview = true\n" + entries + test_entry({"PREVIEWSWF", "preview.swf"}),
    };
    for (const std::string& config : configs) {
        // The shared entries are appended only when the config has no [[entry]] of its own, so
        // PREVIEWSWF's config does not list them twice.
        manifest(head + config + (config.find("[[entry]]") == std::string::npos ? entries : ""));
        ASSERT_EQ(build().status, 0) << config;
        int64_t expected = install_codec_bytes(path("out.exe"), dir_);
        // A positive count guards against a match between two zeros.
        EXPECT_GT(expected, 0);
        EXPECT_EQ(config_progress_total(ConfigRef(this, "out.exe")), expected) << config;
    }
    // A hand-set progress_total is written as given, not recomputed.
    manifest(head + "progress_total = 1234\n" + entries);  // set by hand: kept
    ASSERT_EQ(build().status, 0);
    EXPECT_EQ(config_progress_total(ConfigRef(this, "out.exe")), 1234);
}

TEST_F(Scrpack, RefusesABadProgramTableAtItsLine) {
    // A valid one-image icon: the directory, then a 40-byte bitmap header.
    Bytes ico(6 + 16 + 40 + 64, 0);
    // The reserved word at offset 0 stays 0. Type 1 and count 1 follow, then a 32 × 32 directory
    // entry giving a size of 104 at offset 22, where a 40-byte bitmap header begins.
    put_le16(ico, 2, 1), put_le16(ico, 4, 1);
    ico[6] = 32, ico[7] = 32;
    put_le32(ico, 6 + 8, 40 + 64), put_le32(ico, 6 + 12, 22), put_le32(ico, 22, 40);
    Bytes png = ico;
    // Replacing the bitmap header's start with the PNG signature gives an icon whose image is PNG
    // data; the second loop shows that build accepts it.
    memcpy(png.data() + 22, "\x89PNG", 4);
    Bytes outside = ico;
    // An image at offset 100 with size 104 would end at 204, past the 126-byte file.
    put_le32(outside, 6 + 12, 100);
    Bytes huge = ico;
    // 300 KiB is above the 256 KiB limit, while the directory stays valid.
    huge.resize(300 * 1024);
    put("good.ico", ico), put("png.ico", png), put("outside.ico", outside), put("huge.ico", huge);
    put("text.ico", text_bytes("not an icon at all"));
    // A real PNG file start, so build can say it is a PNG rather than only "not an icon".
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
        // The error output must be exactly this one line, so no other message may be added for the
        // same table.
        EXPECT_EQ(r.err, path("m.toml") + c.expected + "\n") << c.line;
    }
    // Sound icons and versions pass the manifest; the stand-in stub has no
    // resources to take them, which is said as such.
    for (const char* line : {"icon = \"good.ico\"", "icon = \"png.ico\"", "version = \"1.2\""}) {
        manifest(std::string(kMinimal) + "\n[program]\n" + line + "\n");
        Result r = build();
        EXPECT_EQ(r.status, 1) << line;
        EXPECT_EQ(r.err, "scrpack: the installer stub " + path("stub.bin") +
                             " cannot take the [program] icon and version: it has no MZ header\n")
            << line;
    }
}

}  // namespace
