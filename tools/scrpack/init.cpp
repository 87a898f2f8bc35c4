// scrpack init: a commented manifest to start from, every [installer] key
// with its meaning, and the two entries every installer needs.
#include <filesystem>
#include <sstream>

#include "os/file.h"
#include "tools/scrpack/fields.h"
#include "tools/scrpack/scrpack.h"

namespace fs = std::filesystem;

const char* const kInitManifestName = "installer.toml";

namespace {

// Keys as commented lines, each with a sample value (one per key) and its help.
template <size_t N>
void write_commented_keys(std::ostream& out, const std::vector<ManifestKey>& keys,
                          const char* const (&samples)[N]) {
    // Samples pair with keys by index. A key beyond the samples' count gets "" as its sample, so a
    // key added to the list without a sample still prints.
    for (size_t i = 0; i < keys.size(); i++)
        out << "# " << keys[i].key << " = " << (i < N ? samples[i] : "\"\"") << "  # "
            << keys[i].help << '\n';
}

// Starts from config_init's values and sets only the names, messages, main entry and progress flag
// a first installer needs; every other key prints with config_init's value.
std::string template_text() {
    ConfigBlock block;
    config_init(&block);
    ConfigData& data = block.data;
    config_put_text(data.scr_file_name, "MySaver.scr");
    config_put_text(data.player_file_name, "MySaver.exe");
    config_put_text(data.question_text, "Install the MySaver screensaver?");
    config_put_text(data.final_message, "The MySaver screensaver is installed.");
    config_put_text(data.failure_message, "The MySaver screensaver could not be installed.");
    config_put_text(data.progress_text, "Installing MySaver...");
    config_put_text(data.main_entry, "SAVER");
    config_put_byte(block.data.show_progress, 1);
    std::ostringstream out;
    out << "# A manifest for `scrpack build`: one [installer] table (the installer's configuration)\n"
           "# and one [[entry]] per file it carries. Paths are relative to this file. Every key is\n"
           "# listed with its meaning; empty texts, false flags and 0 mean \"not used\".\n"
           "# The guide: docs/authoring.md. Every key and limit: docs/scrpack.md.\n"
           "[installer]\n";
    // "# " comments out progress_total's line, so that key stays inert until the user removes the
    // mark.
    write_installer_table(out, block, "# ");
    out << "\n# The screensaver program. It holds the settings place (sdk/scrsaver_settings.h), which\n"
           "# the installer patches; it implements /s, /c, /p and /U (uninstall).\n"
           "[[entry]]\n"
           "name = \"SAVER\"\n"
           "file = \"MySaver.scr\"\n"
           "\n# The player, always installed as player_file_name. For a preview (make_preview = true)\n"
           "# it ends in its movie and the movie trailer, or add a PREVIEWSWF entry.\n"
           "[[entry]]\n"
           "name = \"PROJECTOR\"\n"
           "file = \"MySaver.exe\"\n"
           "\n# More: a README for post_install_action = \"open-readme\", a runtime library\n"
           "# (runtime_entry with runtime_file_name), content entries copied into the screensaver "
           "file.\n"
           "# Every key of an entry:\n"
           "# [[entry]]\n";
    // Four samples, in entry_keys' order: name, file, storage, xor.
    const char* const entry_samples[] = {"\"README\"", "\"MySaver.txt\"", "\"stored\"", "0x5A"};
    write_commented_keys(out, entry_keys(), entry_samples);
    out << "\n# The installer program's own icon, version information and bitness (optional):\n"
           "# [program]\n";
    // Eight samples, in program_keys' order, ending with arch.
    const char* const program_samples[] = {
        "\"MySaver.ico\"",   "\"My Company\"",          "\"MySaver\"", "\"1.0.0\"",
        "\"MySaver Setup\"", "\"(c) 2026 My Company\"",
        "\"https://example.com/mysaver\"", "\"x86\""};
    write_commented_keys(out, program_keys(), program_samples);
    return out.str();
}

}  // namespace

int command_init(const std::string& directory, Console& console) {
    // ec is not checked here: a folder that cannot be made shows up as file_create's failure
    // below.
    fs::path dir = directory.empty() ? fs::path(".") : fs::u8path(directory);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Joined with '/', which both systems take, and printed as the user wrote it.
    std::string path = directory.empty() ? std::string(kInitManifestName) : directory;
    // A separator is added only when the directory lacks one. For example, "out" becomes
    // "out/installer.toml", and "out/" does not get a second slash.
    if (!directory.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    if (!directory.empty()) path += kInitManifestName;
    int exists = 0;
    // FILE_CREATE_NEW never opens an existing file. exists tells an existing manifest, a usage
    // error, apart from a path that cannot be created, an input error.
    FileHandle out = file_create(path.c_str(), FILE_CREATE_NEW, &exists);
    if (out == kFileInvalid) {
        console.err << "scrpack: " << path
                    << (exists ? " already exists; init never replaces a file\n" : ": cannot be created\n");
        return exists ? EXIT_USAGE : EXIT_INPUT;
    }
    std::string text = template_text();
    uint32_t written = 0;
    // A short write counts as a failure. The partial file is then deleted, so a rerun is not
    // refused as "already exists".
    bool ok = file_write(out, text.data(), uint32_t(text.size()), &written) && written == text.size();
    file_close(out);
    if (!ok) {
        file_delete(path.c_str());
        console.err << "scrpack: writing " << path << " failed\n";
        return EXIT_INPUT;
    }
    if (!console.quiet) {
        console.out << "wrote " << path << ": put your screensaver and player beside it, edit it, "
                    << "then run scrpack build " << path << '\n';
    }
    return EXIT_SUCCESS_STATUS;
}
