// What fuzzing and fault injection found, kept as tests: each case once
// misbehaved (undefined behaviour, or damage reported as success).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "archive/archive.h"
#include "cipher/cipher.h"
#include "hardening_support.h"
#include "os/file.h"
#include "support/archive_fixture.h"
#include "support/codec_runs.h"
#include "tools/scrpack/inspect.h"
#include "tools/scrpack/scrpack.h"

namespace fs = std::filesystem;

namespace {

struct Expansion {
    int ok;
    Bytes out;
};

Bytes compress(const Bytes& source) {
    TempFile in("reg_in"), packed("reg_packed");
    write_file(in.path(), source);
    FileHandle from = file_open_read(in.path());
    FileHandle to = file_create(packed.path(), FILE_CREATE_ALWAYS, nullptr);
    EXPECT_EQ(compress_file(from, to, uint32_t(source.size())), 1);
    file_close(to);
    file_close(from);
    return read_file(packed.path());
}

Expansion expand(const Bytes& stream) {
    TempFile in("reg_stream"), out("reg_out");
    write_file(in.path(), stream);
    FileHandle from = file_open_read(in.path());
    FileHandle to = file_create(out.path(), FILE_CREATE_ALWAYS, nullptr);
    int ok = expand_file(from, to);
    file_close(to);
    file_close(from);
    return {ok, read_file(out.path())};
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// A stream that runs out of code before its stated length was expanded: a
// data block missing (a failed write while packing left one out), or the last
// block cut short and sealed again. The expander used to pad the missing
// code with zero bits and call the run a success; now it fails, and what came
// out is at most what the code held.
TEST(Regressions, AStreamThatEndsEarlyDoesNotExpandAsASuccess) {
    const Bytes content = pattern_bytes(12000, 3);  // noise: 10240 + a shorter block
    const Bytes stream = compress(content);
    ASSERT_GT(stream.size(), 10u + CODEC_BLOCK_SIZE + 6);
    Expansion whole = expand(stream);
    ASSERT_EQ(whole.ok, 1);
    ASSERT_EQ(whole.out, content);

    Bytes missing = stream;
    missing.erase(missing.begin() + 10, missing.begin() + 10 + CODEC_BLOCK_SIZE);
    Expansion gap = expand(missing);
    EXPECT_EQ(gap.ok, 0) << "the first data block is missing";
    EXPECT_LT(gap.out.size(), content.size());

    // The last block cut to 100 code bytes, with its length and checksum
    // made to match: every block verifies, yet the code ends too soon.
    Bytes cut(stream.begin(), stream.begin() + 10 + CODEC_BLOCK_SIZE + 106);
    uint8_t* last = cut.data() + 10 + CODEC_BLOCK_SIZE;
    put16(last + 4, 106);
    put16(last + 2, codec_block_checksum(last + 6, 100));
    Expansion shortened = expand(cut);
    EXPECT_EQ(shortened.ok, 0) << "the last block was cut short";
    EXPECT_LT(shortened.out.size(), content.size());
    EXPECT_TRUE(
        std::equal(shortened.out.begin(),
                   shortened.out.begin() + long(std::min<size_t>(shortened.out.size(), 10000)),
                   content.begin()))
        << "what came out before the cut is the content";
    // The cut stream followed by other data, here the very code it lost: a
    // block's code ends at its stated length, whatever comes after it.
    for (const Bytes& after :
         {Bytes(stream.begin() + long(cut.size()), stream.end()), pattern_bytes(20000, 4)}) {
        Bytes followed = cut;
        followed.insert(followed.end(), after.begin(), after.end());
        Expansion more = expand(followed);
        EXPECT_EQ(more.ok, 0) << "the last block was cut short, and data follow it";
        EXPECT_LT(more.out.size(), content.size());
    }

    // As an archive's entry: verify and extract name the damage.
    FixtureRecord plain, packed;
    plain.name = "SAVER";
    packed.name = "MOVIE";
    packed.kind = 1;
    packed.unpacked = int32_t(content.size());
    TempFile archive("reg_gap");
    write_file(archive.path(), fixture_archive({}, {plain, packed}, {bytes_of("saver"), missing}));
    ScrpackResult verify = run_scrpack({"verify", archive.path()});
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.out.find("MOVIE            DAMAGED: its compressed data do not expand ("),
              std::string::npos)
        << verify.out;
}

// An empty file packed inline: its bytes may come as no pointer at all, which
// the writer once handed to memcpy (undefined even for a count of 0).
TEST(Regressions, AnEmptyInlineEntryWithoutBytes) {
    TempFile archive("reg_inline");
    TestArchives archives;
    ArchiveReader* in = &archives.reader;
    ArchiveWriter* w = &archives.writer;
    archive_open_write(w, archive.path());
    const uint8_t stub[] = "stub";
    ASSERT_TRUE(archive_add_memory(w, stub, sizeof stub, "STUB", 0));
    EXPECT_TRUE(archive_add_inline(w, "EMPTY", nullptr, 0));
    archive_close(w);
    ASSERT_NE(archive_open_read(in, archive.path()), kFileInvalid);
    uint8_t bytes[ARCHIVE_INLINE_MAX];
    int length = -1;
    EXPECT_TRUE(archive_read_inline(in, "EMPTY", bytes, &length));
    EXPECT_EQ(length, 0);
    archive_close(in);

    // And through scrpack: an empty file as an inline entry comes back empty.
    SmallPackage package("empty_inline");
    package.put("empty.txt", {});
    Bytes manifest = package.get("m.toml");
    const Bytes more =
        bytes_of("\n[[entry]]\nname = \"EMPTY\"\nfile = \"empty.txt\"\nstorage = \"inline\"\n");
    manifest.insert(manifest.end(), more.begin(), more.end());
    package.put("m.toml", manifest);
    ScrpackResult built = package.build();
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(run_scrpack({"verify", package.path("out.exe")}).status, 0);
    ScrpackResult x =
        run_scrpack({"extract", package.path("out.exe"), "EMPTY", "-C", package.path("x")});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_TRUE(file_exists(package.path("x/EMPTY").c_str()));
    EXPECT_TRUE(package.get("x/EMPTY").empty());
}

// The manifest reader's TOML library looked up a character outside ASCII,
// where whitespace may stand, in a table whose default case it had marked
// unreachable: undefined behaviour (the sanitizers stop there). Now such a
// character is an error where TOML forbids it, and text where TOML allows it.
TEST(Regressions, ManifestsWithNonAsciiWhereWhitespaceMayStand) {
    SmallPackage package("manifest_nonascii");
    const std::string manifest = package.path("m.toml");
    const Bytes original = package.get("m.toml");
    std::string text(original.begin(), original.end());
    auto build = [&](const std::string& text) {
        package.put("m.toml", bytes_of(text.c_str()));
        return package.build();
    };
    struct Case {
        std::string text;
        std::string says;
    } refused[] = {
        {"[installer]\nsc\xC3\x9E"
         "fi = 1\n",
         manifest + ":2: error: "},
        {"s = \"\"\"\\\n\xC2\xA7\"\"\"\n", manifest + ":1: error: unknown key 's'"},
        {"[installer]\nscr_file_name = \"A.scr\" \xC2\xA7\n", manifest + ":2: error: "},
    };
    for (const Case& c : refused) {
        ScrpackResult r = build(c.text);
        EXPECT_EQ(r.status, 2) << c.text;
        EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << c.text << "\n" << r.err;
    }

    // In a text, after a line-ending backslash: valid, and the text arrives.
    const std::string line = "failure_message = \"The Aquarium could not be installed.\"";
    ASSERT_NE(text.find(line), std::string::npos);
    text.replace(text.find(line), line.size(),
                 "failure_message = \"\"\"\\\n  \xC2\xA7 could not be installed.\"\"\"");
    package.put("m.toml", bytes_of(text.c_str()));
    ScrpackResult r = package.build();
    ASSERT_EQ(r.status, 0) << r.err;
    std::ostringstream out, err;
    Console console{out, err, true, false};
    InputArchive input;
    ArchiveReader* in = &input.reader;
    ASSERT_TRUE(open_input_archive(in, package.path("out.exe"), console));
    ConfigBlock block;
    ASSERT_TRUE(read_installer_config(in, &block));
    archive_close(in);
    EXPECT_STREQ(config_failure_message(&block), "\xA7 could not be installed.");
}

// A float where an integer goes was converted by the TOML library, which is
// undefined for one out of range (xor = 2e50); it is a type error like any.
TEST(Regressions, FloatsWhereIntegersGo) {
    SmallPackage package("manifest_floats");
    const std::string head =
        "[installer]\nscr_file_name = \"A.scr\"\nplayer_file_name = \"A.exe\"\n";
    struct Case {
        std::string text;
        std::string says;
    } cases[] = {
        {head +
             "\n[[entry]]\nname = \"P\"\nfile = \"player.exe\"\nstorage = \"stored\"\nxor = 2e50\n",
         ":9: error: 'xor' must be an integer from 0 to 255 (a key byte)"},
        {head + "patch_value_a = 1e300\n",
         ":4: error: 'patch_value_a' must be an integer from 0 to 255"},
        {head + "progress_total = -9.3e18\n",
         ":4: error: 'progress_total' must be an integer from 0 to 2147483647"},
        {head + "patch_value_b = 3.0\n",
         ":4: error: 'patch_value_b' must be an integer from 0 to 255"},
    };
    for (const Case& c : cases) {
        package.put("m.toml", bytes_of(c.text.c_str()));
        ScrpackResult r = package.build();
        EXPECT_EQ(r.status, 2) << c.text;
        EXPECT_NE(r.err.find(package.path("m.toml") + c.says), std::string::npos)
            << c.text << r.err;
    }
}

// Every manifest kept in fuzz/regressions gets an answer with a reason.
TEST(Regressions, KeptManifestsAreAnsweredWithAStatusAndAReason) {
    SmallPackage package("manifest_kept");
    int replayed = 0;
    std::error_code ec;
    for (const fs::directory_entry& kept :
         fs::directory_iterator(fs::path(SS_FUZZ_REGRESSIONS) / "manifest_fuzz", ec)) {
        package.put("m.toml", read_file(kept.path().string().c_str()));
        ScrpackResult r = package.build();
        replayed++;
        EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << kept.path();
        if (r.status != 0) {
            EXPECT_FALSE(r.err.empty()) << kept.path();
        }
    }
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_GE(replayed, 2);
}

// A directory that scrpack wrote, which the reader called damaged: the
// directory cipher's state, started afresh at its fourth-last record, met the
// state of the whole directory's stream partway, so the last three records
// (the last one with its magic) decrypted right from there too. The count in
// the last record (6) said that three records were not the directory; the
// reader gave up instead of trying further out.
TEST(Regressions, ADirectoryWhoseTailAlsoDecryptsOnItsOwn) {
    const char* const records =  // the six records as written, newest first
        "000100453400000000000000000000000000007b0c00002a03000082820000ffffffff2845554c47"
        "03ff0045330000000000000000000000000000000000006174630000000000ffffffff2845554c47"
        "00008245320000000000000000000000000000170c00006400000064000000ffffffff2845554c47"
        "00008250524f4a4543544f5200000000000000170c00006400000064000000ffffffff2845554c47"
        "00010053415645520000000000000000000000b80b00005f00000064000000210000002845554c47"
        "060000494e5354414c4c45520000000000000000000000b80b0000b80b0000000400002845554c47";
    Bytes directory;
    for (const char* p = records; p[0] && p[1]; p += 2) {
        directory.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
    }
    ASSERT_EQ(directory.size(), 240u);
    cipher_run_once(CIPHER_DIRECTORY_KEY, directory.data(), 240, CIPHER_ENCRYPT);

    // The tail of three records alone decrypts to the last record, magic and
    // all: the trial the reader makes before the whole directory's.
    Bytes tail(directory.end() - 120, directory.end());
    cipher_run_once(CIPHER_DIRECTORY_KEY, tail.data(), 120, CIPHER_DECRYPT);
    ASSERT_EQ(std::string(tail.end() - 4, tail.end()), "EULG");
    ASSERT_EQ(tail[80], 6);

    // Entry data up to where the directory starts, then the directory.
    const size_t data = 3000 + 95 + 100 + 1050;
    Bytes file(data + directory.size(), 'x');
    for (size_t i = 0; i < directory.size(); i++) file[data + i] = directory[i];
    TempFile archive("reg_directory");
    write_file(archive.path(), file);
    TestArchives archives;
    ArchiveReader* in = &archives.reader;
    ASSERT_NE(archive_open_read(in, archive.path()), kFileInvalid);
    EXPECT_EQ(archive_entry_count(in), 6);
    for (const char* name : {"INSTALLER", "SAVER", "PROJECTOR", "E2", "E3", "E4"})
        EXPECT_NE(archive_find(in, name, ARCHIVE_FIND_ANY), nullptr) << name;
    archive_close(in);
}

}  // namespace
