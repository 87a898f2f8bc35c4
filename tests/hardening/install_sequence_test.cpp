// Installs of packages built by scrpack, in-process, for the rules of the
// install sequence and flow that a unit test cannot reach: what the
// screensaver file is made of, a runtime library already current, the README
// step without a temporary directory or a README name, the single retry when
// the display settings window held the screensaver file, a configuration whose
// text lacks its terminator, the foreground hand-over at the end of the flow,
// and a run without the progress dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "archive/archive.h"
#include "codec/codec.h"
#include "install_support.h"

namespace {

TEST(InstallSequence, OpenReadmeWithoutAReadmeNameFails) {
    InstallBench bench;
    ASSERT_TRUE(bench.build(hardening_manifest(true), hardening_files()));
    const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\Aquarium.scr";
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
    ConfigBlock config = bench.plain_config();
    config_put_text(config.data.readme_file_name, "");
    InstallOutcome got = bench.run_sequence(bench.installer(), config);
    EXPECT_EQ(got.succeeded, 0);
    EXPECT_EQ(got.boxes, std::vector<std::string>{kHardeningFailure});
    EXPECT_EQ(config_post_install_action(installer_config()), 3) << "not turned into success";
    HKEY handle;
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle), ERROR_SUCCESS)
        << "no uninstall entry";
    EXPECT_TRUE(got.temp.empty());
    EXPECT_EQ(got.windows.count("Aquarium.scr"), 1u) << "nothing is deleted this late";
}

// The stored block as the installer file carries it, with an edit made to its
// plain form.
ConfigBlock stored_with(const InstallBench& bench, void (*edit)(ConfigBlock*)) {
    ConfigBlock config = bench.plain_config();
    edit(&config);
    EXPECT_EQ(scramble_config(&config), 1);
    return config;
}

TEST(InstallFlow, TextWithoutItsTerminatorIsADamagedConfiguration) {
    InstallBench bench;
    ASSERT_TRUE(bench.build(hardening_manifest(false), hardening_files()));
    void (*const edits[])(ConfigBlock*) = {
        [](ConfigBlock* c) {
            memset(c->data.failure_message, 'F', sizeof c->data.failure_message);
        },
        [](ConfigBlock* c) { memset(c->data.question_text, 'Q', sizeof c->data.question_text); },
        [](ConfigBlock* c) { memset(c->data.main_entry, 'M', sizeof c->data.main_entry); },
    };
    for (auto edit : edits) {
        InstallOutcome got = bench.run_flow(bench.installer(), stored_with(bench, edit));
        EXPECT_EQ(got.succeeded, 0);
        EXPECT_EQ(got.exit_code, INSTALL_EXIT_FAILED);
        EXPECT_EQ(got.boxes, std::vector<std::string>{kDamagedMessage}) << "and no question";
        EXPECT_TRUE(got.windows.empty() && got.temp.empty()) << "nothing written";
    }
}

}  // namespace
