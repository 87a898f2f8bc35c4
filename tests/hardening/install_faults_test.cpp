// An install of a small package with each read and each write of the file
// layer failing, or coming short, in turn. Each run ends in success with
// every file exactly as a clean install writes it, or with the sequence failing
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

TEST(InstallFaults, EveryReadAndWriteFailsOrComesShortInTurn) {
    InstallBench bench;
    ASSERT_TRUE(bench.build(hardening_manifest(true), hardening_files()));
    const ConfigBlock& config = bench.plain_config();

    InstallOutcome clean = bench.run_sequence(bench.installer(), config);
    ASSERT_EQ(clean.succeeded, 1);
    ASSERT_TRUE(clean.boxes.empty());
    for (const Step& step : kSteps) ASSERT_NE(file_of(clean, step), nullptr) << step.name;
    EXPECT_EQ(clean.windows.size(), 5u);
    const std::map<std::string, Bytes> files = hardening_files();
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
    int cases = sweep_faults(
        calls, true, [&](FileOp op, uint32_t nth, FileFault fault, const std::string& label) {
            InstallOutcome got = bench.run_sequence(bench.installer(), config, op, nth, fault);
            if (got.succeeded) {
                tally["succeeded, every file as a clean install writes it"]++;
                EXPECT_TRUE(got.boxes.empty()) << label;
                EXPECT_EQ(got.windows, clean.windows) << label;
                EXPECT_EQ(got.temp, clean.temp) << label;
                return false;
            }
            EXPECT_EQ(got.boxes, std::vector<std::string>{kHardeningFailure}) << label;
            bool broken = false;
            std::string rule = failure_rule(got, clean, &broken);
            EXPECT_FALSE(broken) << label << ": " << rule;
            tally["failure message; " + rule]++;
            return true;
        });
    std::printf("install fault injection: %d cases (%u reads, %u writes in a clean install)\n%s",
                cases, calls[0], calls[1], tally_text(tally).c_str());
}

// With a closing message, a failure after activation (the runtime library
// here) shows the closing message and not the failure message, as the
// sequence's rules say; the sequence still fails. The preview is cut
// from the player file, a step whose failure is silent: it is then missing,
// never partial.
const std::string kClosingManifest =
    test_manifest(R"(scr_file_name = "Aquarium.scr"
player_file_name = "Aquarium.exe"
final_message = "The Aquarium is installed."
failure_message = "The Aquarium could not be installed."
make_preview = true
runtime_file_name = "SsFltRT.dll"
runtime_entry = "RT"
main_entry = "SAVER"
)",
                  {{"SAVER", "saver.scr"}, {"PROJECTOR", "player.exe"}, {"RT", "rt.dll"}});

TEST(InstallFaults, WithAClosingMessageAndAPreviewCutFromThePlayer) {
    std::map<std::string, Bytes> files = hardening_files();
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
    const std::vector<std::string> failure = {kHardeningFailure};

    InstallOutcome clean = bench.run_sequence(bench.installer(), config);
    ASSERT_EQ(clean.succeeded, 1);
    ASSERT_EQ(clean.boxes, closing);
    ASSERT_EQ(clean.windows.size(), 4u);
    EXPECT_EQ(clean.windows["Aquarium.exe"], player);
    EXPECT_EQ(clean.windows["Aquarium.prv"], movie);
    EXPECT_EQ(clean.windows["SsFltRT.dll"], files.at("rt.dll"));
    const uint32_t calls[2] = {clean.reads, clean.writes};

    Tally tally;
    int cases = sweep_faults(
        calls, false, [&](FileOp op, uint32_t nth, FileFault fault, const std::string& label) {
            InstallOutcome got = bench.run_sequence(bench.installer(), config, op, nth, fault);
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
                         "the sequence failed, nothing deleted"]++;
                }
            } else {
                EXPECT_EQ(got.succeeded, 0) << label;
                EXPECT_EQ(got.boxes, failure) << label;
                EXPECT_TRUE(windows.empty()) << label << ": screensaver and player deleted";
                tally["failure message; screensaver file or player failed: both deleted"]++;
            }
            return got.succeeded == 0;
        });
    std::printf(
        "install fault injection with a closing message: %d cases (%u reads, %u writes)\n%s", cases,
        calls[0], calls[1], tally_text(tally).c_str());
}

}  // namespace
