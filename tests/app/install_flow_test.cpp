// The install flow's rules: the caption, the runtime probe and where it may
// look, the question, the way to the sequence, and a block that does not
// read back; with the names that the sequence derives (preview, README).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app_test_support.h"
#include "archive/archive.h"

namespace {

TEST(Caption, NameLessItsLastFourCharacters) {
    struct Case {
        const char* name;
        const char* caption;
    } cases[] = {
        {"Aquarium.scr", "Aquarium"},
        {"My Saver.scr", "My Saver"},
        {"noextension", "noexten"},  // four real characters go
        {"abcd", ""},
        {"abc", "abc"},  // too short to have an extension: kept whole
        {"a", "a"},
        {"", ""},
        {"12345678901234567890123456789012345678901234567890123456789.scr",  // 63: the most
         "12345678901234567890123456789012345678901234567890123456789"},
    };
    for (const Case& c : cases) {
        derive_caption_name(test_install(), c.name);
        EXPECT_STREQ(test_install()->flow.caption_name, c.caption) << c.name;
    }
}

TEST(PreviewName, ExtensionReplacedOrAppended) {
    struct Case {
        const char* player;
        const char* preview;
    } cases[] = {
        {"saver.exe", "saver.prv"},
        {"my.saver.exe", "my.saver.prv"},
        {"player", "player.prv"},  // no dot: the extension is added
        {"player.", "player.prv"},
        {".exe", ".prv"},
        {"", ".prv"},
    };
    char out[PREVIEW_NAME_SIZE];
    for (const Case& c : cases) {
        EXPECT_TRUE(make_preview_name(c.player, out, sizeof out)) << c.player;
        EXPECT_STREQ(out, c.preview) << c.player;
    }
    std::string longest(63, 'p');  // the longest name the block holds
    ASSERT_TRUE(make_preview_name(longest.c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), longest + ".prv");
    char small[10];
    EXPECT_FALSE(make_preview_name("player", small, sizeof small))
        << "player.prv needs 11 bytes";  // playe.prv fits in 10
    EXPECT_STREQ(small, "");
    EXPECT_TRUE(make_preview_name("playe", small, sizeof small));
    EXPECT_STREQ(small, "playe.prv");
}

// The folder part of a README path: the temporary directory, then "ss",
// eight letters from a to p and a backslash.
bool in_private_folder(const std::string& readme, const std::string& temp,
                       const std::string& name) {
    const size_t folder = temp.size() + 1;
    if (readme.size() != folder + 11 + name.size() || readme.compare(0, folder, temp + "\\") != 0)
        return false;
    if (readme.compare(folder, 2, "ss") != 0 || readme[folder + 10] != '\\') return false;
    for (size_t i = folder + 2; i < folder + 10; i++)
        if (readme[i] < 'a' || readme[i] > 'p') return false;
    return readme.compare(folder + 11, std::string::npos, name) == 0;
}

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('\\')); }

// The README goes into a folder made new for it in the temporary directory
// (held by the installer until the README is removed, which Wine does not
// enforce); every install makes its own, whatever stands in the temporary
// directory.
TEST(ReadmePath, ANewFolderOfItsOwnInTheTemporaryDirectory) {
    ScratchDir scratch;
    write_whole_file(scratch.file("readme.txt"), "planted");  // ignored: not in the new folder
    for (const std::string& as : {scratch.path(), scratch.path() + "\\"}) {
        TemporaryDirectoryAs temp(as);
        ASSERT_TRUE(build_readme_path(&test_install()->readme, "readme.txt"));
        const std::string first = test_install()->readme.path;
        EXPECT_TRUE(in_private_folder(first, scratch.path(), "readme.txt")) << first;
        DWORD attributes = GetFileAttributesA(folder_of(first).c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES &&
                    (attributes & FILE_ATTRIBUTE_DIRECTORY));

        ASSERT_TRUE(build_readme_path(&test_install()->readme, "readme.txt"));
        const std::string second = test_install()->readme.path;
        EXPECT_NE(folder_of(second), folder_of(first)) << "a folder of its own each time";
        remove_readme(&test_install()->readme, 0);
        EXPECT_STREQ(test_install()->readme.path, "");
        EXPECT_FALSE(file_exists(folder_of(second))) << "removed with its README";
        EXPECT_TRUE(RemoveDirectoryA(folder_of(first).c_str())) << "the first stays empty";
    }
    EXPECT_EQ(read_whole_file(scratch.file("readme.txt")), "planted");
}

TEST(ReadmePath, RefusedWhenItWouldNotFit) {
    ScratchDir scratch;
    // The longest name: the temporary directory gets 254 - 11 - 63 bytes, its
    // backslash included, before the private folder's name.
    std::string name(63, 'r');
    // fits: 178 characters, 179 with the backslash GetTempPathA adds.
    std::string fits = scratch.path() + "\\" + std::string(178 - 1 - scratch.path().size(), 'd');
    std::string too_long = fits + "d";
    for (const std::string& folder : {fits, too_long})
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    {
        TemporaryDirectoryAs temp(fits);
        ASSERT_TRUE(build_readme_path(&test_install()->readme, name.c_str()));
        EXPECT_TRUE(in_private_folder(test_install()->readme.path, fits, name))
            << test_install()->readme.path;
        EXPECT_LT(strlen(test_install()->readme.path), size_t(README_PATH_SIZE));
        remove_readme(&test_install()->readme, 0);
    }
    {
        TemporaryDirectoryAs temp(too_long);
        EXPECT_FALSE(build_readme_path(&test_install()->readme, name.c_str()));
        EXPECT_STREQ(test_install()->readme.path, "");
    }
    for (const std::string& folder : {fits, too_long})
        EXPECT_TRUE(RemoveDirectoryA(folder.c_str())) << "nothing left in it";
}

std::string library(const char* which) { return directory_of_this_program() + "\\" + which; }

class RuntimeProbe : public ::testing::Test {
  protected:
    ScratchDir windows_;
    WindowsDirectoryAs as_windows_{windows_.path()};
};

TEST_F(RuntimeProbe, VersionTwoOrMoreIsCurrent) {
    EXPECT_EQ(probe_runtime(test_install(), "sstest_rt.dll"), 1) << "missing";
    struct Case {
        const char* built;
        int old;
    } cases[] = {{"runtime_v1.dll", 1},
                 {"runtime_v2.dll", 0},
                 {"runtime_v3.dll", 0},
                 {"runtime_none.dll", 1}};
    for (const Case& c : cases) {
        ASSERT_TRUE(copy_file(library(c.built), windows_.file("sstest_rt.dll")));
        EXPECT_EQ(probe_runtime(test_install(), "sstest_rt.dll"), c.old) << c.built;
        EXPECT_EQ(test_install()->flow.old_runtime, c.old);
        EXPECT_EQ(GetModuleHandleA("sstest_rt.dll"), nullptr) << "freed after the probe";
    }
}

TEST_F(RuntimeProbe, NeverFromTheProgramsFolderOrTheCurrentDirectory) {
    // Beside the program: LoadLibraryA by name would take it.
    std::string beside = library("sstest_rt_beside.dll");
    ASSERT_TRUE(copy_file(library("runtime_v3.dll"), beside));
    HMODULE by_name = LoadLibraryA("sstest_rt_beside.dll");
    EXPECT_NE(by_name, nullptr);
    if (by_name) FreeLibrary(by_name);
    EXPECT_EQ(probe_runtime(test_install(), "sstest_rt_beside.dll"), 1);
    DeleteFileA(beside.c_str());

    ScratchDir current;
    ASSERT_TRUE(copy_file(library("runtime_v3.dll"), current.file("sstest_rt_cwd.dll")));
    char old_directory[MAX_PATH];
    GetCurrentDirectoryA(sizeof old_directory, old_directory);
    SetCurrentDirectoryA(current.path().c_str());
    EXPECT_EQ(probe_runtime(test_install(), "sstest_rt_cwd.dll"), 1);
    EXPECT_EQ(probe_runtime(test_install(), "..\\sstest_rt_cwd.dll"), 1)
        << "only bare names are probed";
    SetCurrentDirectoryA(old_directory);
}

TEST_F(RuntimeProbe, SystemDirectoryAfterTheWindowsDirectory) {
    char system[MAX_PATH];
    GetSystemDirectoryA(system, sizeof system);
    std::string in_system = std::string(system) + "\\sstest_rt_sys.dll";
    ASSERT_TRUE(copy_file(library("runtime_v3.dll"), in_system));
    EXPECT_EQ(probe_runtime(test_install(), "sstest_rt_sys.dll"), 0);
    // An old copy in the Windows directory is found first.
    ASSERT_TRUE(copy_file(library("runtime_v1.dll"), windows_.file("sstest_rt_sys.dll")));
    EXPECT_EQ(probe_runtime(test_install(), "sstest_rt_sys.dll"), 1);
    // The screensaver loads the Windows directory's copy: one that loads but
    // has no "Version", or cannot be loaded at all, is old whatever the
    // system directory holds.
    ASSERT_TRUE(copy_file(library("runtime_none.dll"), windows_.file("sstest_rt_sys.dll")));
    EXPECT_EQ(probe_runtime(test_install(), "sstest_rt_sys.dll"), 1) << "no Version";
    write_whole_file(windows_.file("sstest_rt_sys.dll"), "not a library");
    EXPECT_EQ(probe_runtime(test_install(), "sstest_rt_sys.dll"), 1) << "does not load";
    DeleteFileA(in_system.c_str());
}

// A configuration block as the packager leaves it: scrambled in place.
void scramble_installer_config() { ASSERT_EQ(scramble_config(plain_config()), 1); }

class Flow : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_app_for_test();
        ConfigBlock* config = plain_config();
        config_put_text(config->data.scr_file_name, "Aquarium.scr");
        config_put_text(config->data.runtime_file_name, "ssnone.dll");
        // A stage that opening the archive overwrites (the seal check and the
        // sequence both do): it tells whether the flow got that far.
        open_missing_input();
    }
    static bool sequence_ran() { return input_open_stage() == ARCHIVE_STAGE_READ; }
};

TEST_F(Flow, QuestionAnsweredNoInstallsNothingAndSaysNothingMore) {
    config_put_text(plain_config()->data.question_text, "Install the fish?");
    scramble_installer_config();
    MessageBoxRecorder recorder({IDNO});
    int exit_code = run_install_flow(test_install());
    ASSERT_EQ(recorder.boxes().size(), 1u);
    EXPECT_EQ(recorder.boxes()[0].text, "Install the fish?");
    EXPECT_EQ(recorder.boxes()[0].caption, "Aquarium");
    EXPECT_EQ(recorder.boxes()[0].style, UINT(MB_YESNO | MB_USERICON));
    // The sequence would have reported this program's missing archive.
    EXPECT_EQ(exit_code, test_install()->flow.exit_code) << "the flow returns its exit code";
    EXPECT_EQ(test_install()->flow.exit_code, INSTALL_EXIT_DECLINED);
    EXPECT_EQ(test_install()->flow.old_runtime, 1);
}

TEST_F(Flow, YesRunsTheSequenceWithoutDialogWhenTheProgressTextIsEmpty) {
    ConfigBlock* config = plain_config();
    config_put_text(config->data.question_text, "Install the fish?");
    config_put_byte(config->data.show_progress, 1);  // but no progress_text
    scramble_installer_config();
    MessageBoxRecorder recorder({IDYES});
    recorder.set_during(
        [] { EXPECT_EQ(FindWindowA("#32770", "Aquarium"), nullptr) << "no dialog"; });
    DWORD start = GetTickCount();
    int exit_code = run_install_flow(test_install());
    EXPECT_GE(GetTickCount() - start, 40u) << "the pause after a direct run";
    EXPECT_TRUE(sequence_ran());
    ASSERT_EQ(recorder.boxes().size(), 2u);
    EXPECT_EQ(recorder.boxes()[1].text, kDamagedMessage);  // this program carries no archive
    EXPECT_EQ(exit_code, test_install()->flow.exit_code) << "the flow returns its exit code";
    EXPECT_EQ(test_install()->flow.exit_code, INSTALL_EXIT_FAILED);
}

TEST_F(Flow, NoQuestionAndProgressTextRunsUnderTheDialog) {
    ConfigBlock* config = plain_config();
    config_put_byte(config->data.show_progress, 1);
    config_put_text(config->data.progress_text, "Installing the fish...");
    scramble_installer_config();
    MessageBoxRecorder recorder;
    static bool dialog_seen;
    dialog_seen = false;
    recorder.set_during([] { dialog_seen = FindWindowA("#32770", "Aquarium") != nullptr; });
    run_install_flow(test_install());
    EXPECT_TRUE(sequence_ran());
    ASSERT_EQ(recorder.boxes().size(), 1u);
    EXPECT_EQ(recorder.boxes()[0].text, kDamagedMessage);
    EXPECT_TRUE(dialog_seen);
    EXPECT_EQ(test_install()->messages.dialog, nullptr);
}

TEST_F(Flow, DialogThatCannotBeCreatedIsAFailureTheUserIsTold) {
    ConfigBlock* config = plain_config();
    config_put_byte(config->data.show_progress, 1);
    config_put_text(config->data.progress_text, "Installing the fish...");
    config_put_text(config->data.failure_message, "The fish could not be installed.");
    scramble_installer_config();
    // A module without the dialog's template.
    test_install()->instance = GetModuleHandleA("kernel32.dll");
    MessageBoxRecorder recorder;
    int exit_code = run_install_flow(test_install());
    // The failure message alone: the sequence would have reported this
    // program's missing archive.
    ASSERT_EQ(recorder.boxes().size(), 1u);
    EXPECT_EQ(recorder.boxes()[0].text, "The fish could not be installed.");
    EXPECT_EQ(exit_code, test_install()->flow.exit_code) << "the flow returns its exit code";
    EXPECT_EQ(test_install()->flow.exit_code, INSTALL_EXIT_FAILED);
}

TEST_F(Flow, BlockThatDoesNotReadBackIsReportedAsDamaged) {
    // As built, before packaging: the marker, not a scrambled block.
    ConfigBlock* config = plain_config();
    memcpy(config->tag, "1ULG", 4);
    memcpy(config->length, "2ULG", 4);
    MessageBoxRecorder recorder;
    int exit_code = run_install_flow(test_install());
    ASSERT_EQ(recorder.boxes().size(), 1u);
    EXPECT_EQ(recorder.boxes()[0].text, kDamagedMessage);
    EXPECT_EQ(recorder.boxes()[0].caption, "app_tests") << "the name of the file that was started";
    EXPECT_FALSE(sequence_ran());
    EXPECT_EQ(exit_code, test_install()->flow.exit_code) << "the flow returns its exit code";
    EXPECT_EQ(test_install()->flow.exit_code, INSTALL_EXIT_FAILED);
}

}  // namespace
