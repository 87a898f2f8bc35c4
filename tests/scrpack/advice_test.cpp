// scrpack, run in-process: advice for authors: where the marker lies, what
// programs need of Windows, what will not work as meant.
#include "scrpack/scrpack_test.h"

namespace {

// ---- For authors: where the marker lies, advice, suggestions, init, JSON ------------

// A small PE32 image: headers (0x200 bytes), then .text (code), .rdata
// (read-only data) and .data (writable initialised data), 0x200 bytes each.
const size_t kText = 0x200, kRdata = 0x400, kData = 0x600;
// Lays out a PE32 image at fixed offsets: the MZ header's field at 0x3C points at the "PE\0\0"
// signature at 0x80, the file header follows at 0x84, the optional header at 0x98, and the section
// table right after it. Each section sits at its own 0x200-byte raw block.
Bytes tiny_pe() {
    Bytes b = saver_bytes(0x900);  // and 0x100 bytes appended
    // Zeroing the header block leaves every field not written below at zero, including the padding
    // of the 8-byte section names.
    memset(b.data(), 0, 0x200);
    b[0] = 'M', b[1] = 'Z';
    put_le32(b, 0x3C, 0x80);
    memcpy(b.data() + 0x80, "PE\0\0", 4);
    put_le16(b, 0x84, 0x14C);  // i386
    put_le16(b, 0x86, 3);      // sections
    // 224 is the PE32 optional header with all 16 data directories: 96 bytes of fixed fields plus
    // 16 directories of 8 bytes.
    put_le16(b, 0x94, 224);    // optional header size
    size_t opt = 0x98;
    put_le16(b, opt, 0x10B);    // PE32
    // NumberOfRvaAndSizes, at offset 92 of a PE32 optional header; importing_pe writes into these
    // directories.
    put_le32(b, opt + 92, 16);  // data directories
    const struct {
        const char* name;
        size_t raw;
        uint32_t characteristics;
    } sections[] = {
        {".text", kText, 0x60000020}, {".rdata", kRdata, 0x40000040}, {".data", kData, 0xC0000040}};
    // The section table starts at 0x98 + 224 = 0x178; three 40-byte headers end at 0x1F0, still
    // inside the 0x200 header block.
    size_t table = opt + 224;
    for (size_t i = 0; i < 3; i++) {
        size_t at = table + i * 40;
        memcpy(b.data() + at, sections[i].name, strlen(sections[i].name));
        put_le32(b, at + 8, 0x200);                        // virtual size
        // RVAs 0x1000, 0x2000 and 0x3000 for .text, .rdata and .data; importing_pe and the import
        // cases rely on .rdata at 0x2000 and .data at 0x3000.
        put_le32(b, at + 12, uint32_t(0x1000 * (i + 1)));  // RVA
        put_le32(b, at + 16, 0x200);                       // raw size
        put_le32(b, at + 20, uint32_t(sections[i].raw));   // raw offset
        // The flags must be code, readable initialised data and writable initialised data, because
        // the refusals below name '.text' as code and '.rdata' as read-only data.
        put_le32(b, at + 36, sections[i].characteristics);
    }
    return b;
}

// Worked offsets: kText + 0x33 = 563 and kRdata + 0x10 = 1040. kData + 0x1F0 leaves 16 bytes to
// the section's end, fewer than 28. 0x820 lies past .data's end at 0x800, in the appended bytes.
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
    // One manifest serves every case; only saver.scr changes between builds.
    manifest(kMinimal);
    for (const Case& c : cases) {
        Bytes pe = tiny_pe();
        // Markers go in as listed. Only the first in the file is judged, so the .text case fails
        // even though a sound marker follows in .data.
        for (size_t at : c.markers) pe = with_marker(pe, at);
        put("saver.scr", pe);
        Result r = build();
        SCOPED_TRACE(c.expected);
        if (c.expected.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        // Status 2 is what build returns when it refuses the program.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(
            r.err.find(path("m.toml") + ":6: error: main entry 'SAVER' (saver.scr): its first "
                                        "settings marker"),
            std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        // Each refusal also points the author at the settings header.
        EXPECT_NE(r.err.find("sdk/scrsaver_settings.h"), std::string::npos) << r.err;
    }
    // The marker at the start of .data is sound, so the only fault left is the MZ pointer.
    Bytes broken = with_marker(tiny_pe(), kData);
    // 0x7000 lies past the end of the file, so no PE header can be found there.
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
    // Import descriptors are 20 bytes each, at the start of .rdata, ended by an all-zero one. The
    // names sit 0x20 apart from 0x100 into .rdata.
    Bytes b = tiny_pe();
    const size_t opt = 0x98, descriptors = kRdata, names = kRdata + 0x100;
    const uint32_t rdata_rva = 0x2000;
    // Data directory 1, the import table, lies at optional header offset 96 + 8. Its RVA 0x2000 is
    // the start of .rdata.
    put_le32(b, opt + 96 + 8, rdata_rva);  // the import directory
    // Zeroing one descriptor past the last gives the table its terminating entry; with no DLLs
    // that descriptor alone is the table.
    memset(b.data() + descriptors, 0, 20 * (dlls.size() + 1));
    for (size_t i = 0; i < dlls.size(); i++) {
        size_t name = names + 0x20 * i;
        memcpy(b.data() + name, dlls[i].c_str(), dlls[i].size() + 1);
        // Name RVA field at descriptor offset 12. For example, i = 1 puts the name at file offset
        // 0x520, RVA 0x2000 + 0x120 = 0x2120.
        put_le32(b, descriptors + 20 * i + 12, uint32_t(rdata_rva + (name - kRdata)));
    }
    return b;
}

// What build warns of in the programs it installs: the DLLs they import that
// neither Windows nor the package provides, and a 64-bit screensaver in the
// 32-bit installer. Import tables are outside input, read bounded.
TEST_F(Scrpack, WarnsOfWhatTheProgramsNeedOfWindows) {
    // The text shared by every missing-DLL warning; how ends it with the remedies.
    const std::string fix =
        ", which Windows does not provide and the package does not carry: it will not start where ";
    const std::string how =
        " statically (mingw: -static; MSVC: /MT), or carry a DLL in the package as the extra entry "
        "(extra_entry, installed as extra_file_name) or the runtime entry (runtime_entry, "
        "installed "
        "as runtime_file_name: 11 characters at most)\n";
    // A real C++ program, built without -static.
    put("saver.scr", read_file(SS_DYNAMIC_SAVER));
    // Only main_entry matters here; no marker case applies to the real program.
    manifest(kMinimal);
    Result r = build();
    // A warning never fails the build.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, path("m.toml") +
                         ":6: warning: main entry 'SAVER' (saver.scr) imports "
                         "libgcc_s_dw2-1.dll and libstdc++-6.dll" +
                         fix + "those DLLs are missing; link them" + how);
    // Carried as the extra file, one of them is no longer missing.
    put("libstdc.dll", pattern_bytes(3000, 3));
    // Inserts two lines after "[installer]\n", so the entry's line moves from :6 to :8.
    manifest(std::string(kMinimal).replace(strlen("[installer]\n"), 0,
                                           "extra_entry = \"LIBCPP\"\nextra_file_name = "
                                           "\"LIBSTDC++-6.DLL\"\n") +
             test_entry({"LIBCPP", "libstdc.dll"}));
    r = build();
    EXPECT_EQ(r.err, path("m.toml") +
                         ":8: warning: main entry 'SAVER' (saver.scr) imports "
                         "libgcc_s_dw2-1.dll" +
                         fix + "that DLL is missing; link it" + how);

    // The second case lists vcruntime140.dll twice in different case; the warning names it once.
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
             // RVA 0x9000 falls in no section, so the table cannot be mapped to a file offset.
             put_le32(b, 0x98 + 96 + 8, 0x9000);
             return b;
         }(),
         ": its import table lies outside the file; the DLLs it needs were not checked\n"},
        {[] {
             Bytes b = importing_pe({"a.dll"});
             // Corrupts the first descriptor's name RVA so it points far outside every section.
             put_le32(b, kRdata + 12, 0x7FFFFFF0);
             return b;
         }(),
         ": a DLL name of its import table lies outside the file; the DLLs it needs were not "
         "checked\n"},
        {[] {
             Bytes b = importing_pe({"a.dll"});
             // RVA 0x3000 + 0x1F8 maps to file offset kData + 0x1F8, the last 8 bytes of .data.
             put_le32(b, kRdata + 12, 0x3000 + 0x1F8);  // the last 8 bytes of .data, no NUL
             // Filling those bytes with 'x' leaves no NUL before the section ends, so the name is
             // unterminated.
             memset(b.data() + kData + 0x1F8, 'x', 8);
             return b;
         }(),
         ": a DLL name of its import table is empty, too long or unterminated; the DLLs it needs "
         "were not checked\n"},
    };
    for (const Case& c : cases) {
        // A marker inside .data keeps the build from refusing the program, so only the import
        // warnings show.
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
    // 0x8664 is the x86-64 machine type; the imports are left as they are, so only the bitness
    // note can appear.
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
    // The same manifest built for the 64-bit installer gives no note at all.
    Result x64 = run({"build", path("m.toml"), "--stub", path("stub.bin"), "-o", path("out.exe"),
                      "--arch", "x64"});
    EXPECT_EQ(x64.status, 0) << x64.err;
    EXPECT_EQ(x64.err, "");
}

TEST_F(Scrpack, WarnsWithTheManifestLineOfWhatWillNotWorkAsMeant) {
    // A player with a movie: 30000 program bytes, the 2000-byte movie, then an 8-byte trailer of
    // the magic and the movie's length.
    Bytes player_with_movie = pattern_bytes(30000, 5);
    Bytes movie = saver_bytes(2000);
    player_with_movie.insert(player_with_movie.end(), movie.begin(), movie.end());
    Bytes trailer(8);
    put_le32(trailer, 0, 0xFA123456u);
    put_le32(trailer, 4, uint32_t(movie.size()));
    player_with_movie.insert(player_with_movie.end(), trailer.begin(), trailer.end());
    put("movie_player.exe", player_with_movie);
    // 2000 program bytes followed by the player without its trailer, 32000 bytes, so the stated
    // movie is larger than the program in front of it.
    Bytes short_program = pattern_bytes(2000, 5);  // a movie larger than the program
    short_program.insert(short_program.end(), player_with_movie.begin(),
                         player_with_movie.end() - 8);
    // The trailer is reused with the length 30000 + 2000 = 32000.
    put_le32(trailer, 4, 30000 + 2000);
    short_program.insert(short_program.end(), trailer.begin(), trailer.end());
    put("short_program.exe", short_program);
    const std::string head =
        "[installer]\nscr_file_name = \"A.scr\"\nplayer_file_name = \"A.exe\"\n"
        "main_entry = \"SAVER\"\n";
    const std::string saver_entry = test_entry({"SAVER", "saver.scr"});
    // Concatenates text times times; zero or fewer gives an empty string.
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
    // A saver with markers at 20000 and 30000, kept for the last check. The loop uses a
    // single-marker saver so this warning stays out of every case.
    Bytes saver = with_marker(saver_bytes(42000), 20000);
    saver = with_marker(saver, 30000);
    for (const Case& c : cases) {
        put("saver.scr", with_marker(saver_bytes(42000), 20000));
        // The case's player file is copied to p.exe, the file the PROJECTOR entry names in the
        // warnings.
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

}  // namespace
