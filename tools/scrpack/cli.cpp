// The command line: one command per invocation, each with its own --help.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>

#include "tools/scrpack/scrpack.h"
#include "tools/scrpack/text.h"

#ifndef SCRPACK_VERSION
// The version printed by --version when the build defines no SCRPACK_VERSION.
#define SCRPACK_VERSION "0"
#endif

int scrpack_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 bool err_is_terminal) {
    CLI::App app{"scrpack builds screensaver installers and inspects the archives they carry.",
                 "scrpack"};
    app.set_version_flag("--version", "scrpack " SCRPACK_VERSION);
    // Exactly one command per run; none, or two, is a parse error.
    app.require_subcommand(1, 1);
    // Lets options of scrpack itself, such as -q, follow the command's name.
    app.fallthrough();
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return "scrpack: " + std::string(e.what()) +
               "\nRun 'scrpack --help' for more information.\n";
    });
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet, "Print only errors and warnings");

    std::string manifest, output, stub, sign, file, directory;
    std::vector<std::string> names;
    CLI::App* build = app.add_subcommand("build", "Build an installer from a TOML manifest");
    build->add_option("MANIFEST", manifest, "The manifest; its entries' files are relative to it")
        ->required();
    build->add_option("-o,--output", output,
                      "The installer to write (default: MANIFEST with .exe)");
    build->add_option("--stub", stub, "The installer program to use instead of the embedded one");
    unsigned jobs = 0;
    // The default 0 asks write_installer for one thread per core. The range applies only to a
    // value that is given, so 0 is reachable only as the default.
    build->add_option("-j,--jobs", jobs,
                      "Threads that compress entries (default: one per core); the output is the "
                      "same for any number")
        ->check(CLI::Range(1u, 256u));
    std::string arch;
    build
        ->add_option("--arch", arch,
                     "The installer's bitness: x86 (default: runs on every Windows) or x64 (64-bit "
                     "Windows only); wins over [program] arch")
        ->check(CLI::IsMember({kArchX86, kArchX64}));
    build
        ->add_option("--sign", sign,
                     "Sign the installer with COMMAND before reading it back: run without a "
                     "shell, {file} becomes the installer (else it is the last argument), "
                     "{signed} where the tool writes the signed copy")
        ->type_name("COMMAND");
    CLI::App* list =
        app.add_subcommand("list", "List the entries of an installer or screensaver file");
    list->add_option("FILE", file, "The archive")->required();
    CLI::App* extract =
        app.add_subcommand("extract", "Write entries to files named as the entries");
    extract->add_option("FILE", file, "The archive")->required();
    extract->add_option("NAME", names, "Entries to extract (default: all)");
    extract->add_option("-C,--directory", directory,
                        "Where to write them (default: the current directory)");
    CLI::App* verify = app.add_subcommand("verify", "Read every entry through and report each");
    verify->add_option("FILE", file, "The archive")->required();
    CLI::App* config =
        app.add_subcommand("config", "Print an installer's configuration as a manifest");
    config->add_option("FILE", file, "The installer")->required();
    std::string icon;
    config
        ->add_option("--icon", icon,
                     "Write the installer's own icon to FILE (never replacing a file), named in "
                     "the [program] table: keep it beside the printed manifest")
        ->type_name("FILE");
    bool json = false;
    // One json flag serves list, verify and config; only one command parses per run.
    for (CLI::App* command : {list, verify, config})
        command->add_flag("--json", json, "Print one JSON document instead of text");
    CLI::App* init = app.add_subcommand(
        "init", "Write a commented manifest to start from (DIR/installer.toml)");
    init->add_option("DIR", directory, "Where to write it (default: the current directory)");
    std::string topic;
    CLI::App* help = app.add_subcommand("help", "Show the help of scrpack or of a command");
    help->add_option("COMMAND", topic, "The command");

    const char* statuses =
        "Exit status: 0 success, 1 a damaged or failing input, 2 a usage or manifest error.";
    for (CLI::App* command : {build, list, extract, verify, config, init}) command->footer(statuses);
    app.footer(std::string(statuses) +
               "\nRun 'scrpack COMMAND --help' for the options of a command. The guide for "
               "screensaver authors: docs/authoring.md.");

    // A slip in the command's name gets the command it probably meant.
    std::vector<std::string> commands;
    // Collects the command names for the unknown-command check below and for did_you_mean.
    for (const CLI::App* command : app.get_subcommands({})) commands.push_back(command->get_name());
    // The first word that does not start with '-' is taken as the command, and an unknown one is
    // refused before CLI11 parses. This way the message can suggest a near name rather than
    // CLI11's generic error.
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        if (word.empty() || word[0] == '-') continue;
        if (std::find(commands.begin(), commands.end(), word) == commands.end()) {
            err << "scrpack: unknown command '" << word << "'" << did_you_mean(word, commands)
                << "\nRun 'scrpack --help' for the commands.\n";
            return EXIT_USAGE;
        }
        break;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version reach here as ParseError with exit code 0, which becomes success;
        // every other parse error is a usage error.
        return app.exit(e, out, err) == 0 ? EXIT_SUCCESS_STATUS : EXIT_USAGE;
    }
    Console console{out, err, quiet, err_is_terminal, json};
    if (help->parsed()) {
        // With no topic, the help command prints scrpack's own help. With a topic, it prints that
        // command's help, or an error with a suggestion for an unknown name.
        if (topic.empty()) {
            out << app.get_formatter()->make_help(&app, "scrpack", CLI::AppFormatMode::Normal);
            return EXIT_SUCCESS_STATUS;
        }
        for (CLI::App* command : app.get_subcommands({})) {
            if (command->get_name() == topic) {
                out << command->help();
                return EXIT_SUCCESS_STATUS;
            }
        }
        err << "scrpack: no command '" << topic << "'" << did_you_mean(topic, commands) << '\n';
        return EXIT_USAGE;
    }
    // An exception thrown by a command is reported as a failing input rather than ending the
    // program.
    try {
        if (build->parsed())
            return command_build(manifest, output, stub, console, jobs, sign, arch);
        if (list->parsed()) return command_list(file, console);
        if (extract->parsed()) return command_extract(file, names, directory, console);
        if (verify->parsed()) return command_verify(file, console);
        if (init->parsed()) return command_init(directory, console);
        // config is the only command left here, since exactly one parsed and help was handled
        // above.
        return command_config(file, console, icon);
    } catch (const std::exception& e) {
        err << "scrpack: " << e.what() << '\n';
        return EXIT_INPUT;
    }
}
