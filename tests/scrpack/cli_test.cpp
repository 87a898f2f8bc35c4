// scrpack, run in-process: the command line, suggestions, init, and the man
// page, help and template agreeing.
#include "scrpack/scrpack_test.h"

namespace {

// Every subcommand must appear in the top-level help, and its own --help must start a usage line
// with its name.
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
    // An unknown subcommand, and list without a file, are both usage errors.
    EXPECT_EQ(run({"pack", "x"}).status, EXIT_USAGE);
    EXPECT_EQ(run({"list"}).status, EXIT_USAGE);

    manifest(kMinimal);
    // --quiet after the subcommand silences both stdout and stderr on success.
    Result quiet = run(
        {"build", path("m.toml"), "--stub", path("stub.bin"), "-o", path("out.exe"), "--quiet"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
    Result loud = build();
    // rfind at position 0 checks a prefix: without --quiet, build reports the file it wrote first.
    EXPECT_EQ(loud.out.rfind("wrote " + path("out.exe") + ": ", 0), 0u) << loud.out;
    // -q is also taken before the subcommand.
    EXPECT_EQ(run({"-q", "verify", path("out.exe")}).out, "");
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
    // With no close match, the error lists the keys [[entry]] allows instead of a suggestion.
    manifest(std::string(kMinimal) + "colour = 1\n");
    EXPECT_EQ(build().err,
              path("m.toml") +
                  ":13: error: unknown key 'colour' in [[entry]] (expected name, file, "
                  "storage, xor)\n");
    manifest("[instaler]\n");
    EXPECT_EQ(build().err,
              path("m.toml") + ":1: error: unknown key 'instaler'; did you mean 'installer'?\n");

    // A near miss of a command gets a suggestion; "zzz" below gets none, and both exit with 2.
    Result r = run({"biuld", "m.toml"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "scrpack: unknown command 'biuld'; did you mean 'build'?\n"
              "Run 'scrpack --help' for the commands.\n");
    r = run({"-q", "zzz"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "scrpack: unknown command 'zzz'\nRun 'scrpack --help' for the commands.\n");
    r = run({"help"});
    EXPECT_EQ(r.status, 0);
    for (const char* command : {"build", "list", "extract", "verify", "config", "init", "help"})
        EXPECT_NE(r.out.find(std::string("  ") + command), std::string::npos) << command;
    r = run({"help", "list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--json"), std::string::npos) << r.out;
    // help with a misspelled command suggests the nearest one and exits with 2.
    r = run({"help", "lsit"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "scrpack: no command 'lsit'; did you mean 'list'?\n");
}

TEST_F(Scrpack, InitWritesAManifestThatBuildsOnceItsFilesExist) {
    Result r = run({"init", path("new")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("wrote " + path("new") + "/installer.toml", 0), 0u) << r.out;
    std::string text = "";
    for (uint8_t c : get("new/installer.toml")) text += char(c);
    // The template has a "key = " line for every configuration field.
    for (const ConfigField& f : config_fields())
        EXPECT_NE(text.find(std::string(f.key) + " = "), std::string::npos) << f.key;
    EXPECT_NE(text.find("# progress_total = 0"), std::string::npos);
    // Never replaced.
    r = run({"init", path("new")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "scrpack: " + path("new") +
                         "/installer.toml already exists; init never "
                         "replaces a file\n");
    // The template names MySaver.scr and MySaver.exe; once those exist, the manifest builds with
    // no warning.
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
    std::set<std::string> found;
    // Reading starts at "Options:" and stops at the first empty line. A help without that heading
    // would throw from substr.
    std::istringstream lines(help.substr(help.find("Options:")));
    std::string line;
    const std::regex option("(^|[ ,])(--?[a-zA-Z][a-z-]*)");
    while (std::getline(lines, line) && line != "") {
        // The option column ends at the first double space after the indent, so descriptions are
        // not scanned. For example, "  -o, --output FILE  Write..." gives -o and --output.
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
    std::string man =
        std::regex_replace(std::string(page.begin(), page.end()), std::regex(R"(\\-)"), "-");
    std::string top = run({"help"}).out;
    std::set<std::string> options = options_in(top);
    std::istringstream lines(top.substr(top.find("Subcommands:")));
    std::string line;
    // Skips the "Subcommands:" heading; the loop then reads indented lines until the first that is
    // not.
    std::getline(lines, line);
    while (std::getline(lines, line) && line.size() > 2 && line[0] == ' ') {
        // The command name runs from column 2 to the next space.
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
    for (const ConfigField& f : config_fields()) keys.insert(f.key);
    for (const ManifestKey& k : entry_keys()) keys.insert(k.key);
    for (const ManifestKey& k : program_keys()) keys.insert(k.key);
    std::set<std::string> in_man;
    std::string manifest_section = man.substr(
        man.find(".SH MANIFEST"), man.find(".SH EXIT STATUS") - man.find(".SH MANIFEST"));
    std::istringstream section(manifest_section);
    while (std::getline(section, line)) {
        // Only ".B " lines count; lines with '[' or naming scrpack are skipped, being table
        // headings or commands rather than keys.
        if (line.rfind(".B ", 0) != 0 || line.find('[') != std::string::npos ||
            line.find("scrpack") != std::string::npos)
            continue;
        std::istringstream words(line.substr(3));
        std::string word;
        // Keys are comma-separated; leading spaces are trimmed from each.
        while (std::getline(words, word, ','))
            in_man.insert(word.substr(word.find_first_not_of(' ')));
    }
    // Set equality: the man page names every key, and nothing that is not a key.
    EXPECT_EQ(in_man, keys);
    ASSERT_EQ(run({"init", path("new")}).status, 0);
    Bytes made = get("new/installer.toml");
    std::string manifest_template(made.begin(), made.end());
    for (const std::string& key : keys) {
        // A key may stand as a live line or as a commented-out "# key = " line.
        EXPECT_TRUE(std::regex_search(manifest_template, std::regex("\n(# )?" + key + " = ")))
            << key << " is not in init's template";
    }
}

}  // namespace
