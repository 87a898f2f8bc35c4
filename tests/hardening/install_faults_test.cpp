// An install of a small package with each read and each write of the file
// layer failing, or coming short, in turn. Each run ends in success with
// every file exactly as a clean install writes it, or with install_succeeded
// 0, the failure message shown, and only the files left behind that the
// sequence's failure rules keep: the screensaver file is deleted when
// building it or the extra file failed, the screensaver and the player when
// the player failed, nothing for a failure in the runtime, preview or README
// steps.
#include <gtest/gtest.h>

#include <cstring>

#include "hardening_support.h"
#include "install_support.h"

namespace {

const char* const kFailure = "The Aquarium could not be installed.";

// Every step of the sequence: a patched, compressed main entry, two content
// entries sharing their data, an extra file, a player from STUB + PROJECTOR +
// SWFTERM, a runtime library, a preview and a README.
const char* const kManifest = R"([installer]
scr_file_name = "Aquarium.scr"
player_file_name = "Aquarium.exe"
extra_file_name = "Aquarium.dat"
failure_message = "The Aquarium could not be installed."
post_install_action = "open-readme"
readme_file_name = "aquarium.txt"
make_preview = true
patch_value_a = 3
patch_value_b = 1
runtime_file_name = "SsFltRT.dll"
runtime_entry = "RT"
extra_entry = "EXTRA"
main_entry = "SAVER"
content_entry_1 = "MOVIE"
content_entry_2 = "MOVIE2"

[[entry]]
name = "SAVER"
file = "saver.scr"

[[entry]]
name = "MOVIE"
file = "movie.swf"

[[entry]]
name = "MOVIE2"
file = "movie.swf"

[[entry]]
name = "STUB"
file = "stub.bin"
storage = "stored"
xor = 0x5A

[[entry]]
name = "PROJECTOR"
file = "projector.bin"

[[entry]]
name = "SWFTERM"
file = "swfterm.bin"
storage = "inline"

[[entry]]
name = "EXTRA"
file = "extra.dat"
storage = "stored"

[[entry]]
name = "RT"
file = "rt.dll"

[[entry]]
name = "PREVIEWSWF"
file = "preview.swf"

[[entry]]
name = "README"
file = "readme.txt"
storage = "stored"
)";

std::map<std::string, Bytes> package_files() {
    Bytes saver(6000);
    for (size_t i = 0; i < saver.size(); i++) saver[i] = uint8_t("screensaver program "[i % 20]);
    memcpy(saver.data() + 3000, "1ULG2ULG", 8);
    return {{"saver.scr", saver},
            {"movie.swf", pattern_bytes(12000, 3)},  // two compressed blocks
            {"stub.bin", pattern_bytes(700, 4)},
            {"projector.bin", pattern_bytes(900, 5)},
            {"swfterm.bin", bytes_of("the trailer")},
            {"extra.dat", bytes_of("extra file\r\n")},
            {"rt.dll", pattern_bytes(800, 6)},
            {"preview.swf", pattern_bytes(500, 7)},
            {"readme.txt", bytes_of("Read me.\r\n")}};
}

// The files in the order the sequence writes them: folder (w: Windows, t:
// temporary) and name.
struct Step {
    char folder;
    const char* name;
};
const Step kSteps[] = {{'w', "Aquarium.scr"}, {'w', "Aquarium.dat"}, {'w', "Aquarium.exe"},
                       {'w', "SsFltRT.dll"},  {'w', "Aquarium.prv"}, {'t', "aquarium.txt"}};
enum { SCR, EXTRA, PLAYER, RUNTIME, PREVIEW, README, STEPS };

const Bytes* file_of(const InstallOutcome& o, const Step& step) {
    const auto& folder = step.folder == 'w' ? o.windows : o.temp;
    auto found = folder.find(step.name);
    return found == folder.end() ? nullptr : &found->second;
}

// Checks a failed install against the failure rules, given a clean install;
// returns which rule applied, or why it broke them.
std::string failure_rule(const InstallOutcome& got, const InstallOutcome& clean, bool* broken) {
    const Bytes* file[STEPS];
    bool same[STEPS];
    for (int i = 0; i < STEPS; i++) {
        file[i] = file_of(got, kSteps[i]);
        same[i] = file[i] && *file[i] == *file_of(clean, kSteps[i]);
    }
    *broken = true;
    if (got.windows.size() + got.temp.size() > STEPS) return "files no install writes";
    for (const auto& [name, bytes] : got.windows) {
        bool known = false;
        for (const Step& step : kSteps) known = known || (step.folder == 'w' && name == step.name);
        if (!known) return "an unknown file " + name;
    }
    if (!file[SCR]) {
        for (int i : {PLAYER, RUNTIME, PREVIEW, README})
            if (file[i]) return std::string(kSteps[i].name) + " stays without the screensaver file";
        *broken = false;
        if (!file[EXTRA]) return "screensaver file failed: deleted, nothing else written";
        if (!same[EXTRA]) return "extra file failed: screensaver file deleted, partial extra stays";
        return "player failed: screensaver and player deleted, extra stays";
    }
    for (int i : {SCR, EXTRA, PLAYER})
        if (!same[i]) return std::string(kSteps[i].name) + " stays but is not whole";
    for (int i = RUNTIME; i < STEPS; i++) {
        if (same[i]) continue;
        for (int later = i + 1; later < STEPS; later++)
            if (file[later]) return std::string(kSteps[later].name) + " written after a failure";
        *broken = false;
        return std::string(i == RUNTIME   ? "runtime"
                           : i == PREVIEW ? "preview"
                                          : "README") +
               " failed: nothing deleted";
    }
    *broken = false;
    return "failure reported, every file whole";
}

TEST(InstallFaults, EveryReadAndWriteFailsOrComesShortInTurn) {
    InstallBench bench;
    ASSERT_TRUE(bench.build(kManifest, package_files()));
    const ConfigBlock& config = bench.plain_config();

    InstallOutcome clean = bench.run_sequence(bench.installer(), config);
    ASSERT_EQ(clean.succeeded, 1);
    ASSERT_TRUE(clean.boxes.empty());
    for (const Step& step : kSteps) ASSERT_NE(file_of(clean, step), nullptr) << step.name;
    EXPECT_EQ(clean.windows.size(), 5u);
    const std::map<std::string, Bytes> files = package_files();
    EXPECT_EQ(*file_of(clean, kSteps[EXTRA]), files.at("extra.dat"));
    EXPECT_EQ(*file_of(clean, kSteps[RUNTIME]), files.at("rt.dll"));
    EXPECT_EQ(*file_of(clean, kSteps[PREVIEW]), files.at("preview.swf"));
    EXPECT_EQ(*file_of(clean, kSteps[README]), files.at("readme.txt"));
    Bytes player = files.at("stub.bin");
    for (const char* part : {"projector.bin", "swfterm.bin"})
        player.insert(player.end(), files.at(part).begin(), files.at(part).end());
    EXPECT_EQ(*file_of(clean, kSteps[PLAYER]), player);
    const uint32_t calls[2] = {clean.reads, clean.writes};

    Tally tally;
    int cases = 0;
    for (FileOp op : {FILE_OP_READ, FILE_OP_WRITE}) {
        for (FileFault fault : {FILE_FAULT_FAIL, FILE_FAULT_SHORT}) {
            int failed = 0;
            for (uint32_t nth = 1; nth <= calls[op] + 1; nth++) {
                std::string label = std::string(op == FILE_OP_READ ? "read " : "write ") +
                                    std::to_string(nth) +
                                    (fault == FILE_FAULT_FAIL ? " fails" : " comes short");
                InstallOutcome got = bench.run_sequence(bench.installer(), config, op, nth, fault);
                cases++;
                if (got.succeeded) {
                    tally["succeeded, every file as a clean install writes it"]++;
                    EXPECT_TRUE(got.boxes.empty()) << label;
                    EXPECT_EQ(got.windows, clean.windows) << label;
                    EXPECT_EQ(got.temp, clean.temp) << label;
                    continue;
                }
                failed++;
                EXPECT_EQ(got.boxes, std::vector<std::string>{kFailure}) << label;
                bool broken = false;
                std::string rule = failure_rule(got, clean, &broken);
                EXPECT_FALSE(broken) << label << ": " << rule;
                tally["failure message; " + rule]++;
            }
            EXPECT_GE(failed, 1) << op << " " << fault;
        }
    }
    std::printf("install fault injection: %d cases (%u reads, %u writes in a clean install)\n%s",
                cases, calls[0], calls[1], tally_text(tally).c_str());
}

// With a closing message, a failure after activation (the runtime library
// here) shows the closing message and not the failure message, as the
// sequence's rules say; install_succeeded still ends 0. The preview is cut
// from the player file, a step whose failure is silent: it is then missing,
// never partial.
const char* const kClosingManifest = R"([installer]
scr_file_name = "Aquarium.scr"
player_file_name = "Aquarium.exe"
final_message = "The Aquarium is installed."
failure_message = "The Aquarium could not be installed."
make_preview = true
runtime_file_name = "SsFltRT.dll"
runtime_entry = "RT"
main_entry = "SAVER"

[[entry]]
name = "SAVER"
file = "saver.scr"

[[entry]]
name = "PROJECTOR"
file = "player.exe"

[[entry]]
name = "RT"
file = "rt.dll"
)";

TEST(InstallFaults, WithAClosingMessageAndAPreviewCutFromThePlayer) {
    std::map<std::string, Bytes> files = package_files();
    // A player with its movie at the end: the movie, then magic and length.
    Bytes player = pattern_bytes(1500, 8);
    const Bytes movie = pattern_bytes(600, 9);
    player.insert(player.end(), movie.begin(), movie.end());
    const uint8_t trailer[8] = {
        0x56, 0x34, 0x12, 0xFA, uint8_t(movie.size()), uint8_t(movie.size() >> 8), 0, 0};
    player.insert(player.end(), trailer, trailer + 8);
    files["player.exe"] = player;
    InstallBench bench;
    ASSERT_TRUE(bench.build(kClosingManifest, files));
    const ConfigBlock& config = bench.plain_config();
    const std::vector<std::string> closing = {"The Aquarium is installed."};
    const std::vector<std::string> failure = {kFailure};

    InstallOutcome clean = bench.run_sequence(bench.installer(), config);
    ASSERT_EQ(clean.succeeded, 1);
    ASSERT_EQ(clean.boxes, closing);
    ASSERT_EQ(clean.windows.size(), 4u);
    EXPECT_EQ(clean.windows["Aquarium.exe"], player);
    EXPECT_EQ(clean.windows["Aquarium.prv"], movie);
    EXPECT_EQ(clean.windows["SsFltRT.dll"], files.at("rt.dll"));
    const uint32_t calls[2] = {clean.reads, clean.writes};

    Tally tally;
    int cases = 0;
    for (FileOp op : {FILE_OP_READ, FILE_OP_WRITE}) {
        for (FileFault fault : {FILE_FAULT_FAIL, FILE_FAULT_SHORT}) {
            for (uint32_t nth = 1; nth <= calls[op] + 1; nth++) {
                std::string label = std::string(op == FILE_OP_READ ? "read " : "write ") +
                                    std::to_string(nth) +
                                    (fault == FILE_FAULT_FAIL ? " fails" : " comes short");
                InstallOutcome got = bench.run_sequence(bench.installer(), config, op, nth, fault);
                cases++;
                std::map<std::string, Bytes> windows = got.windows;
                bool has_scr = windows.count("Aquarium.scr") != 0;
                if (has_scr) {
                    // Everything up to activation stands, whole.
                    EXPECT_EQ(windows["Aquarium.scr"], clean.windows["Aquarium.scr"]) << label;
                    EXPECT_EQ(windows["Aquarium.exe"], clean.windows["Aquarium.exe"]) << label;
                    EXPECT_EQ(got.boxes, closing) << label;
                    bool runtime_whole = windows.count("SsFltRT.dll") &&
                                         windows["SsFltRT.dll"] == clean.windows["SsFltRT.dll"];
                    if (windows.count("Aquarium.prv")) {
                        EXPECT_EQ(windows["Aquarium.prv"], movie) << label << ": never partial";
                    }
                    if (got.succeeded) {
                        EXPECT_TRUE(runtime_whole) << label;
                        tally[windows.count("Aquarium.prv")
                                  ? "succeeded, closing message, every file whole"
                                  : "succeeded, closing message, preview not made (silent step)"]++;
                    } else {
                        EXPECT_FALSE(runtime_whole) << label;
                        EXPECT_EQ(windows.count("Aquarium.prv"), 0u) << label << ": skipped";
                        tally
                            ["runtime failed: closing message, not the failure message; "
                             "install_succeeded 0, nothing deleted"]++;
                    }
                } else {
                    EXPECT_EQ(got.succeeded, 0) << label;
                    EXPECT_EQ(got.boxes, failure) << label;
                    EXPECT_TRUE(windows.empty()) << label << ": screensaver and player deleted";
                    tally["failure message; screensaver file or player failed: both deleted"]++;
                }
            }
        }
    }
    std::printf(
        "install fault injection with a closing message: %d cases (%u reads, %u writes)\n%s", cases,
        calls[0], calls[1], tally_text(tally).c_str());
}

}  // namespace
