// Post-install actions and the foreground hand-over: what runs, with which
// command line, and which window is chosen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_test_support.h"
#include "platform/platform.h"

namespace {

// The recording helper is expected next to this test program.
std::string recorder_program() { return directory_of_this_program() + "\\record_command.exe"; }

class PostInstall : public ::testing::Test {
  protected:
    // SS_RECORD_FILE names the file the helper records into, and the helper's process inherits it
    // from this process's environment.
    void SetUp() override {
        reset_app_for_test();
        record_ = scratch_.file("record.txt");
        SetEnvironmentVariableA("SS_RECORD_FILE", record_.c_str());
    }
    // Clearing the variable keeps later children from recording into this test's file.
    void TearDown() override { SetEnvironmentVariableA("SS_RECORD_FILE", nullptr); }
    // The action byte sits in the plain configuration block that run_post_install_action reads.
    void set_action(uint8_t action) {
        config_put_byte(plain_config()->data.post_install_action, action);
    }
    // The command line the helper was started with, or "" when nothing ran.
    std::string recorded(DWORD wait_ms = 5000) { return wait_for_record(record_, wait_ms); }

    ScratchDir scratch_;
    std::string record_;
};

TEST_F(PostInstall, NoActionRunsNothingAndAsksForTheHandOver) {
    // Action 0 returns 1, the request for the foreground hand-over. Values 4 and 255 fall outside
    // the known actions.
    set_action(0);
    EXPECT_EQ(run_post_install_action(test_install()), 1);
    set_action(4);
    EXPECT_EQ(run_post_install_action(test_install()), 0)
        << "an unknown action runs nothing and keeps the foreground";
    set_action(255);
    EXPECT_EQ(run_post_install_action(test_install()), 0);
    // A short wait is enough here, because nothing should ever be recorded.
    EXPECT_EQ(recorded(200), "");
}

TEST_F(PostInstall, DisplaySettingsCommandRunsUnlessTheWindowIsOpen) {
    set_action(1);
    // The command has 52 bytes of room: the helper goes where its path is short.
    const char program[] = "C:\\ssapprec.exe";
    ASSERT_TRUE(copy_file(recorder_program(), program));
    // The command "C:\ssapprec.exe desk.cpl" is 24 characters, well inside the 52-byte room.
    std::string command = std::string(program) + " desk.cpl";
    ASSERT_TRUE(config_put_text(plain_config()->data.action_command, command.c_str()));

    // A top-level window with this title, even of class STATIC, is enough to make the action skip
    // its command.
    HWND display = CreateWindowExA(0, "STATIC", "Display Properties", WS_OVERLAPPED, 0, 0, 100, 50,
                                   nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    EXPECT_EQ(run_post_install_action(test_install()), 0);
    EXPECT_EQ(recorded(500), "") << "the window is open: nothing runs";
    DestroyWindow(display);

    // With the window gone, the same call runs the configured command line unchanged.
    EXPECT_EQ(run_post_install_action(test_install()), 0);
    EXPECT_EQ(recorded(), command);
    DeleteFileA(program);
}

TEST_F(PostInstall, ScreensaverStartsWithSlashSQuotedWhenItsPathHasASpace) {
    set_action(2);
    // The Windows directory is redirected to the scratch folder, so the saver is looked up there.
    WindowsDirectoryAs windows(scratch_.path());
    for (const char* name : {"saver.scr", "My Saver.scr"}) {
        // The previous record is deleted so the second iteration cannot read the first one's line.
        DeleteFileA(record_.c_str());
        ASSERT_TRUE(copy_file(recorder_program(), scratch_.file(name)));
        config_put_text(plain_config()->data.scr_file_name, name);
        EXPECT_EQ(run_post_install_action(test_install()), 0);
        std::string path = scratch_.file(name);
        // For "My Saver.scr" the expected line is "\"<scratch>\My Saver.scr\" /s". For "saver.scr"
        // it is the bare path followed by " /s".
        std::string expected = strchr(name, ' ') ? "\"" + path + "\" /s" : path + " /s";
        EXPECT_EQ(recorded(), expected) << name;
    }
}

// A file type of the test's own among the machine's classes, opened by the
// recording helper.
class ReadmeType {
  public:
    // The constructor maps .ssapptest to a class whose open command is the helper with the
    // document's path quoted. Writing under HKEY_LOCAL_MACHINE needs the rights for it, and a
    // failed create leaves the key unwritten without any report.
    ReadmeType() {
        write(".ssapptest", "SsAppTest.Document");
        write("SsAppTest.Document\\shell\\Open\\Command", recorder_program() + " \"%1\"");
    }
    // Keys are deleted deepest first, because RegDeleteKeyA does not delete a key that still has
    // subkeys.
    ~ReadmeType() {
        for (const char* key :
             {"SsAppTest.Document\\shell\\Open\\Command", "SsAppTest.Document\\shell\\Open",
              "SsAppTest.Document\\shell", "SsAppTest.Document", ".ssapptest"})
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kClasses) + key).c_str());
    }

  private:
    static constexpr const char* kClasses = "Software\\Classes\\";
    static void write(const char* key, const std::string& value) {
        HKEY handle;
        if (RegCreateKeyA(HKEY_LOCAL_MACHINE, (kClasses + std::string(key)).c_str(), &handle) !=
            ERROR_SUCCESS)
            return;
        // A null value name sets the key's default value, and the size includes the terminating
        // NUL.
        RegSetValueExA(handle, nullptr, 0, REG_SZ, (const BYTE*)value.c_str(),
                       DWORD(value.size() + 1));
        RegCloseKey(handle);
    }
};

// The pending renames that MoveFileExA records for the next restart.
std::string pending_renames() {
    // PendingFileRenameOperations holds NUL-separated source and target pairs, and a delete has an
    // empty target. Each NUL becomes '|' so a scheduled delete reads as "path||".
    HKEY key;
    std::string text;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return text;
    // A value larger than 8192 bytes makes the query fail, and the function then returns an empty
    // string.
    char value[8192];
    DWORD size = sizeof value;
    if (RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, nullptr, (BYTE*)value,
                         &size) == ERROR_SUCCESS) {
        for (DWORD i = 0; i < size; i++) text += value[i] ? value[i] : '|';
    }
    RegCloseKey(key);
    return text;
}

TEST_F(PostInstall, ReadmeOpensWithItsProgramAndGoesAtTheNextRestart) {
    ReadmeType type;
    set_action(3);
    // The README path is built inside a folder the installer makes for it.
    ASSERT_TRUE(build_readme_path(&test_install()->readme, "sstest_readme_open.ssapptest"));
    std::string readme = test_install()->readme.path;
    write_whole_file(readme, "Read me.\r\n");

    EXPECT_EQ(run_post_install_action(test_install()), 0);
    EXPECT_EQ(recorded(), recorder_program() + " \"" + readme + "\"");
    EXPECT_TRUE(file_exists(readme)) << "the reader has it open: it stays until the restart";
    // The README, then its folder: what the installer made, and nothing else.
    const std::string folder = readme.substr(0, readme.rfind('\\'));
    const std::string pending = pending_renames();
    // The search starts at the first backslash, dropping the drive, so the prefix the registry
    // value carries before each path does not matter.
    size_t file_at = pending.find(readme.substr(readme.find('\\')) + "|");
    EXPECT_NE(file_at, std::string::npos) << pending;
    // Searching after file_at requires the folder's delete to be scheduled after the file's, so
    // the folder is emptied first.
    EXPECT_NE(pending.find(folder.substr(folder.find('\\')) + "|", file_at + 1), std::string::npos)
        << pending;
    EXPECT_STREQ(test_install()->readme.path, "");
    DeleteFileA(readme.c_str());
    // Removing the folder succeeds only if it exists and is empty once the README is gone.
    EXPECT_TRUE(RemoveDirectoryA(folder.c_str())) << "let go by the installer";
}

// No class is registered for .ssnoprogram, so nothing can open the file: it and its folder are
// deleted at once, and the helper never runs.
TEST_F(PostInstall, ReadmeWithoutAProgramIsDeletedAtOnce) {
    set_action(3);
    ASSERT_TRUE(build_readme_path(&test_install()->readme, "sstest_readme_none.ssnoprogram"));
    std::string readme = test_install()->readme.path;
    write_whole_file(readme, "Read me.\r\n");
    EXPECT_EQ(run_post_install_action(test_install()), 0);
    EXPECT_FALSE(file_exists(readme));
    EXPECT_FALSE(file_exists(readme.substr(0, readme.rfind('\\')))) << "its folder goes too";
    EXPECT_EQ(recorded(200), "");
}

// Top-level windows stacked in the order given, the last on top.
class WindowStack {
  public:
    // Each added window is raised to the top, or made topmost, without activation, so later
    // additions lie above earlier ones.
    HWND add(const char* title, DWORD ex_style = 0, int show = SW_SHOWNOACTIVATE) {
        HWND window = CreateWindowExA(ex_style, "STATIC", title, WS_POPUP, 10, 10, 120, 60, nullptr,
                                      nullptr, GetModuleHandleA(nullptr), nullptr);
        if (show != SW_HIDE) ShowWindow(window, show);
        SetWindowPos(window, (ex_style & WS_EX_TOPMOST) ? HWND_TOPMOST : HWND_TOP, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        windows_.push_back(window);
        return window;
    }
    ~WindowStack() {
        for (HWND window : windows_) DestroyWindow(window);
        drain_messages();
    }

  private:
    std::vector<HWND> windows_;
};

// Hidden, minimised, untitled and topmost windows are passed over, so the highest suitable window
// is "Upper editor". A window given as either argument is skipped in favour of the next one down.
TEST(ForegroundHandOver, PassesOverUnsuitableWindows) {
    WindowStack stack;
    HWND lower = stack.add("Lower editor");
    HWND upper = stack.add("Upper editor");
    stack.add("Hidden", 0, SW_HIDE);
    stack.add("Minimised", 0, SW_SHOWMINNOACTIVE);
    stack.add("");  // visible, no title
    stack.add("Always on top", WS_EX_TOPMOST);
    drain_messages();

    EXPECT_EQ(foreground_candidate(nullptr, nullptr), upper);
    EXPECT_EQ(foreground_candidate(upper, nullptr), lower);
    EXPECT_EQ(foreground_candidate(nullptr, upper), lower);

    // restore_foreground_window with no windows to skip brings the same candidate forward.
    restore_foreground_window(nullptr, nullptr);
    EXPECT_EQ(GetForegroundWindow(), upper);
}

TEST(ForegroundHandOver, LooksAtNoMoreThanSixtyFourWindows) {
    WindowStack stack;
    HWND below = stack.add("Below the pile");
    // Everything above it counts, whatever it is; hidden windows that the
    // system keeps above ours count as well, so the pile is measured.
    int above = 0;
    // This walks the real top-level Z order from the top and counts every window above ours.
    for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); w && w != below;
         w = GetWindow(w, GW_HWNDNEXT))
        above++;
    ASSERT_LT(above, 63);
    // Untitled windows are added until 63 lie above, which makes ours the 64th looked at. For
    // example, with 10 above, 53 are added.
    for (int i = above; i < 63; i++) stack.add("");
    drain_messages();
    EXPECT_EQ(foreground_candidate(nullptr, nullptr), below)
        << "the 64th window is still looked at";
    stack.add("");
    EXPECT_EQ(foreground_candidate(nullptr, nullptr), nullptr) << "the 65th is not";
}

}  // namespace
