/*
 * Builds, once per process, a temporary folder of small input files and a fixed list of manifests
 * that name them, for the scrpack fuzz targets and their seeds. scrpack_fixture_dir writes the
 * files on its first call and keeps the folder's path in g_fixture_dir, which later calls return
 * unchanged. scrpack_seed_manifests only builds text, so the files its manifests name exist once
 * scrpack_fixture_dir has run.
 */
#include "fuzz/scrpack_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string g_fixture_dir;
// Runs from atexit. The error_code overload reports a failed removal instead of throwing while the
// process exits.
void remove_fixture_dir() {
    std::error_code ec;
    fs::remove_all(g_fixture_dir, ec);
}
}  // namespace

const std::string& scrpack_fixture_dir() {
    std::string& dir = g_fixture_dir;
    // A non-empty path means the folder was already made, so the files are written only on the
    // first call.
    if (!dir.empty()) return dir;
    // The process id keeps parallel fuzz processes in separate folders; process 4242, for example,
    // gets ssfuzz-scrpack-4242 under the temp directory.
    dir = (fs::temp_directory_path() / ("ssfuzz-scrpack-" + std::to_string(getpid()))).string();
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::atexit(remove_fixture_dir);  // a fuzz run ends with exit(); a crash keeps it to look at
    Bytes saver(3000);
    // Repeats the 20-character phrase over 3000 bytes: byte i takes phrase character i % 20, so
    // byte 25 takes character 5.
    for (size_t i = 0; i < saver.size(); i++) saver[i] = uint8_t("screensaver program "[i % 20]);
    put_marker(saver, 1200);
    write_file((dir + "/stub.bin").c_str(), stand_in_pe_stub(3000));
    write_file((dir + "/saver.scr").c_str(), saver);
    write_file((dir + "/player.exe").c_str(), pattern_bytes(2500, 5));
    // Takes only the first 1100 bytes of saver, which end before offset 1200, so movie.swf holds
    // the repeated phrase but not the marker.
    write_file((dir + "/movie.swf").c_str(), Bytes(saver.begin(), saver.begin() + 1100));
    write_file((dir + "/readme.txt").c_str(), bytes_of("Read me.\r\n"));
    write_file((dir + "/extra.dat").c_str(), bytes_of("extra"));
    write_file((dir + "/rt.dll").c_str(), pattern_bytes(700, 9));
    return dir;
}

const std::vector<std::string>& scrpack_seed_manifests() {
    // A function-local static, built on the first call; every later call returns the same three
    // manifests.
    static const std::vector<std::string> manifests = {
        kMinimalManifest,
        test_manifest(R"(scr_file_name = "Aquarium.scr"
player_file_name = "Aquarium.exe"
extra_file_name = "Aquarium.dat"
question_text = "Install the Aquarium screensaver? Très joli."
final_message = "Done."
failure_message = "Failed."
show_progress = true
progress_text = "Installing the Aquarium..."
post_install_action = "open-readme"
readme_file_name = "aquarium.txt"
make_preview = true
patch_value_a = 1
patch_value_b = 2
runtime_file_name = "AquaRT.dll"
action_command = "rundll32.exe desk.cpl,InstallScreenSaver"
runtime_entry = "RT"
extra_entry = "EXTRA"
progress_total = 123456
)" + std::string(kContentEntryLines),
                      {{"SAVER", "saver.scr", "compressed"},
                       {"MOVIE", "movie.swf"},
                       {"MOVIE2", "./movie.swf"},
                       {"STUB", "player.exe", "stored", 0x5A},
                       {"PROJECTOR", "movie.swf"},
                       {"SWFTERM", "extra.dat", "inline"},
                       {"EXTRA", "extra.dat", "stored"},
                       {"RT", "rt.dll"},
                       {"README", "readme.txt", "inline"},
                       {"PREVIEWSWF", "movie.swf", "stored"}}),
        test_manifest(R"(scr_file_name = "plain"
player_file_name = "player"
no_patch = true
post_install_action = 7
main_entry = "SAVER"
content_entry_2 = "MISSING"
progress_total = 67108864
)",
                      {{"SAVER", "player.exe", "stored", 255},
                       {"PROJECTOR", "player.exe", "stored", 255}}),
    };
    return manifests;
}
