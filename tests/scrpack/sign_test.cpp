// scrpack, run in-process: signed installers: read as unsigned ones, signing
// with the publisher's command.
#include "scrpack/scrpack_test.h"

namespace {

// ---- Signed installers ----------------------------------------------------------

// The stand-in stub with PE headers in front (its image: the first 1024 bytes).
Bytes pe_stub() {
    // Copies the first 512 bytes of the fixture PE image over the start of fake_stub's bytes, so
    // the result keeps fake_stub's length and every byte of it from offset 512 on.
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
    // The test assumes the signed file starts with exactly these bytes, which padding by a signing
    // tool would break.
    ASSERT_EQ(unsigned_bytes.size() % 8, 0u) << "signing tools would pad it";
    Bytes signed_bytes = unsigned_bytes;
    // The tests expect a table 12 bytes longer than the length passed to fixture_sign: 700 here
    // gives the "712 bytes" in every message below. table is the offset that fixture_sign returns.
    const uint32_t table = fixture_sign(&signed_bytes, false, 700);
    const std::string table_words = "712 bytes at offset " + std::to_string(table);
    put("signed.exe", signed_bytes);

    Result list = run({"list", path("out.exe")});
    Result signed_list = run({"list", path("signed.exe")});
    EXPECT_EQ(signed_list.status, 0) << signed_list.err;
    EXPECT_NE(list.out.find("\nnot signed\n"), std::string::npos) << list.out;
    std::string expected = list.out;
    // Swaps the 10 characters of "not signed" for the signed description, so the signed listing
    // must match the unsigned one in every other character.
    expected.replace(expected.find("not signed"), 10,
                     "signed: a certificate table of " + table_words);
    EXPECT_EQ(signed_list.out, expected);

    Result verify = run({"verify", path("signed.exe")});
    EXPECT_EQ(verify.status, 0) << verify.err;
    // rfind at position 0 checks that the output starts with the seal line.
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
    // The extracted programs must match in size. Only the certificate-table entry may differ,
    // which the next lines clear and then compare.
    ASSERT_EQ(program.size(), get("x/INSTALLER").size());
    const uint32_t entry_at = fixture_certificate_entry_at(false);
    // Zeroing the entry's offset and size in the signed copy must give back the unsigned program
    // byte for byte.
    fixture_set_certificate_entry(&program, false, 0, 0);
    EXPECT_EQ(program, get("x/INSTALLER"));
    std::string config = run({"config", path("out.exe")}).out;
    std::string signed_config = run({"config", path("signed.exe")}).out;
    // Compares everything from the first newline on, so only the first line of each output may
    // differ.
    EXPECT_EQ(signed_config.substr(signed_config.find('\n')), config.substr(config.find('\n')));

    // What every reader refuses, and why.
    FixtureRecord payload;
    payload.name = "PAYLOAD";
    // appended holds signed_bytes unchanged, then PAYLOAD's content and a directory, both written
    // by fixture_archive.
    const Bytes appended =
        fixture_archive(signed_bytes, {payload}, {bytes_of("not the publisher's")});
    const std::string damaged = "; damaged: nothing in it is read";
    struct Bad {
        const char* what;
        std::function<void(Bytes&)> apply;
        std::string reason;
        std::string then;  // after the reason
    };
    // Writes offset and size little-endian, 4 bytes each, at entry_at and entry_at + 4. Offset 512
    // becomes 00 02 00 00.
    auto set_entry = [entry_at](Bytes& b, uint32_t offset, uint32_t size) {
        for (int i = 0; i < 4; i++) {
            b[entry_at + uint32_t(i)] = uint8_t(offset >> (8 * i));
            b[entry_at + 4 + uint32_t(i)] = uint8_t(size >> (8 * i));
        }
    };
    // Each case damages a copy of the signed file, or of the unsigned one, and gives the exact
    // reason every reader must print. For most cases the text that follows the reason is damaged.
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
             // Starts over from the unsigned installer and points its entry 2^30 bytes in, far
             // past the file's end.
             b = unsigned_bytes;
             set_entry(b, 1u << 30, 64);
         },
         "its certificate table (64 bytes at offset 1073741824) would run past the end of the file "
         "(" +
             std::to_string(unsigned_bytes.size()) + " bytes): cut short, or its header is damaged",
         damaged},
    };
    // Each case starts from a fresh copy of signed_bytes, so no damage carries into the next.
    for (const Bad& bad : table_of_bad) {
        Bytes bytes = signed_bytes;
        bad.apply(bytes);
        put("bad.exe", bytes);
        const std::string said =
            "scrpack: " + path("bad.exe") + ": " + bad.reason + bad.then + "\n";
        // All four commands must refuse in the same way: EXIT_INPUT, the same one-line error and
        // nothing on standard output.
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"verify"}, {"list"}, {"config"}, {"extract", "-C", path("z")}}) {
            std::vector<std::string> args = command;
            // The file goes right after the command name, so extract's -C option follows it.
            args.insert(args.begin() + 1, path("bad.exe"));
            Result r = run(args);
            EXPECT_EQ(r.status, EXIT_INPUT) << bad.what << ": " << command[0];
            EXPECT_EQ(r.err, said) << bad.what << ": " << command[0];
            EXPECT_EQ(r.out, "") << bad.what << ": " << command[0];
        }
        // extract must not have written the appended archive's entry.
        EXPECT_FALSE(fs::exists(path("z/PAYLOAD"))) << bad.what;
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
    // Each run builds out.exe with --sign and the command under test.
    auto build_signed = [&](const std::string& command) {
        return run({"build", path("m.toml"), "--stub", path("stub.bin"), "-o", path("out.exe"),
                    "--sign", command});
    };

    // A copy written to {signed}, in place through {file}, the file as the last argument.
    for (const std::string& command : {"cp " + from + " {signed}", "cp '" + from + "' {file}",
                                       "sh -c 'cp \"" + from + "\" \"$0\"'"}) {
        // out.exe is removed first, so the checks below see only what this run wrote.
        std::error_code ec;
        fs::remove(path("out.exe"), ec);
        Result r = build_signed(command);
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        // 912 is the 900 given to fixture_sign plus 12, as in the first test.
        EXPECT_NE(r.out.find("; signed: a certificate table of 912 bytes at offset"),
                  std::string::npos)
            << r.out;
        // The output must be the signed copy exactly. Both .part files, the unsigned one and the
        // one a {signed} command writes, must be gone.
        EXPECT_EQ(get("out.exe"), signed_bytes) << command;
        EXPECT_FALSE(fs::exists(path("out.exe.part")));
        EXPECT_FALSE(fs::exists(path("out.exe.signed.part")));
    }

    const std::string failed = "scrpack: writing " + path("out.exe") + " failed while ";
    // Each refused command is paired with the reason that must follow the prefix. Only the start
    // of the error is compared, so more text may follow.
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
    // A refused signing must leave no output and neither .part file, whichever step failed.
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

#ifndef _WIN32
// A bare tool name comes from PATH's absolute folders only: a program of that
// name in the current folder (which an empty or "." entry of PATH would
// name) never runs, and build says which program it started.
TEST_F(Scrpack, SignsWithAToolFromPathNeverFromTheCurrentFolder) {
    // Absolute, because the working folder changes below and every path must still reach the
    // test's folder.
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
    // If this planted signtool ever runs, it creates the planted file checked at the end.
    script("cwd/signtool", "echo planted > '" + root + "/planted'");
    // The tool that should run copies the signed installer over its first argument, the file that
    // {file} names.
    script("bin/signtool", "cp '" + root + "/signed.bin' \"$1\"");

    const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    const fs::path old_folder = fs::current_path();
    // PATH starts with an empty entry, "." and the relative "cwd", which resolve against the
    // current folder. Only root/bin is absolute.
    setenv("PATH", (":.:cwd:" + root + "/bin:" + old_path).c_str(), 1);
    // Makes cwd the working folder, so the empty and "." entries name the folder that holds the
    // planted signtool.
    fs::current_path(path("cwd"));
    auto build_signed = [&](const std::string& output) {
        return run({"build", root + "/m.toml", "--stub", root + "/stub.bin", "-o",
                    root + "/" + output, "--sign", "signtool {file}"});
    };
    // First run: the tool must be found in root/bin.
    Result r = build_signed("out.exe");
    // An output folder whose name holds a placeholder: {file} and {signed}
    // are replaced once, never again inside the path put in.
    fs::create_directories(root + "/x{signed}");
    // The {signed} in the folder name must reach the output path unchanged.
    Result odd = build_signed("x{signed}/out.exe");
    // With root/bin/signtool gone, only the planted one can be reached, through the relative
    // entries, and it must still not run.
    fs::remove(root + "/bin/signtool");
    Result missing = build_signed("gone.exe");
    // The working folder and PATH are restored before any check, so later tests start from the
    // original state.
    fs::current_path(old_folder);
    setenv("PATH", old_path.c_str(), 1);

    EXPECT_EQ(r.status, 0) << r.err;
    // build names the program it started by its absolute path.
    EXPECT_NE(r.out.find("signing with " + root + "/bin/signtool\n"), std::string::npos) << r.out;
    EXPECT_EQ(get("out.exe"), signed_bytes);
    EXPECT_EQ(odd.status, 0) << odd.err;
    EXPECT_EQ(get("x{signed}/out.exe"), signed_bytes);
    EXPECT_EQ(missing.status, EXIT_INPUT);
    EXPECT_NE(missing.err.find("signing it: cannot find signtool in the folders of PATH (a bare "
                               "name is never looked for in the current folder)"),
              std::string::npos)
        << missing.err;
    EXPECT_FALSE(fs::exists(path("planted"))) << "the program in the current folder ran";
}
#endif

}  // namespace
