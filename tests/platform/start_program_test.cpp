// Which program a command line starts. Copies of the recorder are planted
// under system programs' names beside this test program (as beside an
// installer in a download folder) and in the current directory: a bare name
// is found in the system or Windows directory only.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform_test_support.h"

namespace {

class StartProgram : public ::testing::Test {
protected:
    void SetUp() override {
        recorder_ = here_ + "\\record_args.exe";
        record_ = scratch_.file("record.txt");
        SetEnvironmentVariableA("SS_RECORD_FILE", record_.c_str());
        for (const char* name : kPlanted) {
            ASSERT_TRUE(CopyFileA(recorder_.c_str(), (here_ + "\\" + name).c_str(), FALSE)) << name;
            ASSERT_TRUE(CopyFileA(recorder_.c_str(), current_.file(name).c_str(), FALSE)) << name;
        }
        CreateDirectoryA(windows_.file("my tools").c_str(), nullptr);
        ASSERT_TRUE(CopyFileA(recorder_.c_str(), windows_.file("sswindows.exe").c_str(), FALSE));
        ASSERT_TRUE(CopyFileA(recorder_.c_str(), windows_.file("my tools\\tool.exe").c_str(), FALSE));
        GetCurrentDirectoryA(sizeof old_current_, old_current_);
        ASSERT_TRUE(SetCurrentDirectoryA(current_.path().c_str()));
    }
    void TearDown() override {
        SetCurrentDirectoryA(old_current_);
        for (const char* name : kPlanted) DeleteFileA((here_ + "\\" + name).c_str());
        DeleteFileA(windows_.file("my tools\\tool.exe").c_str());
        RemoveDirectoryA(windows_.file("my tools").c_str());
    }
    // The command line the recorder saw, or "<nothing>".
    std::string recorded(DWORD wait_ms) {
        for (DWORD waited = 0; !file_exists(record_) && waited < wait_ms; waited += 20) Sleep(20);
        if (!file_exists(record_)) return "<nothing>";
        std::string line = read_whole_file(record_);
        DeleteFileA(record_.c_str());
        return line;
    }

    static constexpr const char* kPlanted[] = {"control.exe", "rundll32.exe", "ssplanted.exe"};
    const std::string here_ = directory_of_this_program();
    ScratchDir scratch_, windows_, current_;
    WindowsDirectoryAs windows_as_{windows_.path()};
    std::string recorder_, record_;
    char old_current_[MAX_PATH] = "";
};

TEST_F(StartProgram, BareNamesComeFromTheSystemAndWindowsDirectoriesOnly) {
    char system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(system, sizeof system), 0u);
    const std::string sys = system, win = windows_.path();
    struct Case {
        std::string command;
        std::string program;  // "" when nothing may start
    };
    const Case table[] = {
        {"control desk.cpl,,1", sys + "\\control.exe"},
        {"rundll32.exe desk.cpl,InstallScreenSaver x.scr", sys + "\\rundll32.exe"},
        {"  \"control\" desk.cpl", sys + "\\control.exe"},
        {"sswindows /x", win + "\\sswindows.exe"},
        {"ssplanted /x", ""},  // only beside this program and in the current directory
        {".\\control.exe", ""},  // relative paths would be completed by the current directory
        {"tools\\control.exe", ""},
        {"C:control.exe", ""},
        {recorder_ + " %1", recorder_},
        {"\"" + recorder_ + "\" a b", recorder_},
        {here_ + "\\record_args /a", recorder_},  // ".exe" added, as CreateProcess adds it
        {win + "\\my tools\\tool.exe /a", win + "\\my tools\\tool.exe"},  // unquoted, with a space
        {win + "\\my tools\\missing.exe /a", ""},
        {"\"" + recorder_, ""},  // no closing quote
        {"", ""},
    };
    for (const Case& c : table) {
        char path[MAX_PATH] = "junk";
        EXPECT_EQ(program_path(c.command.c_str(), path, sizeof path), c.program.empty() ? 0 : 1)
            << c.command;
        EXPECT_STREQ(path, c.program.c_str()) << c.command;
    }
    char small[8] = "junk";
    EXPECT_EQ(program_path("control", small, sizeof small), 0);  // a path that does not fit
    EXPECT_STREQ(small, "");
}

TEST_F(StartProgram, StartsTheCommandAsWrittenOrNothing) {
    EXPECT_EQ(start_program("ssplanted one two"), 0);
    EXPECT_EQ(recorded(500), "<nothing>");
    std::string command = here_ + "\\record_args  one \"two three\"";
    EXPECT_EQ(start_program(command.c_str()), 1);
    EXPECT_EQ(recorded(10000), command);
    command = "sswindows /x";
    EXPECT_EQ(start_program(command.c_str()), 1);
    EXPECT_EQ(recorded(10000), command);
}

}  // namespace
