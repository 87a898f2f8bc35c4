// The command line: one command per invocation, each with its own --help.
#include <CLI/CLI.hpp>
#include <iostream>

#include "tools/scrpack/scrpack.h"

#ifndef SCRPACK_VERSION
#define SCRPACK_VERSION "0"
#endif

int scrpack_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 bool err_is_terminal) {
    CLI::App app{"scrpack builds screensaver installers and inspects the archives they carry.",
                 "scrpack"};
    app.set_version_flag("--version", "scrpack " SCRPACK_VERSION);
    app.require_subcommand(1, 1);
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
    build->add_option("--sign", sign,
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

    const char* statuses =
        "Exit status: 0 success, 1 a damaged or failing input, 2 a usage or manifest error.";
    for (CLI::App* command : {build, list, extract, verify, config}) command->footer(statuses);
    app.footer(std::string(statuses) +
               "\nRun 'scrpack COMMAND --help' for the options of a command.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e, out, err) == 0 ? EXIT_SUCCESS_STATUS : EXIT_USAGE;
    }
    Console console{out, err, quiet, err_is_terminal};
    try {
        if (build->parsed()) return command_build(manifest, output, stub, console, sign);
        if (list->parsed()) return command_list(file, console);
        if (extract->parsed()) return command_extract(file, names, directory, console);
        if (verify->parsed()) return command_verify(file, console);
        return command_config(file, console);
    } catch (const std::exception& e) {
        err << "scrpack: " << e.what() << '\n';
        return EXIT_INPUT;
    }
}
