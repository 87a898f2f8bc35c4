#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform_test_support.h"

namespace {

const std::string kUninstallRoot = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\";

std::string value_of(const std::string& key, const char* name) {
    std::string value;
    DWORD type = 0;
    if (!read_registry(HKEY_LOCAL_MACHINE, key, name, &value, &type)) return "<absent>";
    if (type != REG_SZ) return "<not REG_SZ>";
    return value;
}

TEST(FindNocase, Table) {
    struct Case {
        const char* text;
        const char* pattern;
        int position;
    } cases[] = {
        {"Hello", "LL", 3},          {"Hello", "xyz", 0},   {"ab", "abc", 0},       {"", "", 1},
        {"abc", "", 1},              {"abcabc", "CA", 3},   {"Hello", "hello", 1},  {"Hello", "O", 5},
        {"x[RENAME]\r\n", "[Rename]\r\n", 2},               {"\xC4", "\xE4", 0},    {"@", "`", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(find_nocase(c.text, c.pattern), c.position) << c.text << "/" << c.pattern;
}

TEST(CommandLine, QuotesAProgramWithASpace) {
    struct Case {
        const char* program;
        const char* arguments;
        const char* line;
    } cases[] = {
        {"C:\\WINDOWS\\Aquarium.scr", "/U", "C:\\WINDOWS\\Aquarium.scr /U"},
        {"C:\\WINDOWS\\My Saver.scr", "/U", "\"C:\\WINDOWS\\My Saver.scr\" /U"},
        {"\"C:\\My Dir\\a.scr\"", "/s", "\"C:\\My Dir\\a.scr\" /s"},
        {"C:\\a.scr", nullptr, "C:\\a.scr"},
        {"C:\\a.scr", "", "C:\\a.scr"},
        {"", "/U", ""},
    };
    for (const Case& c : cases) {
        char line[64] = "junk";
        EXPECT_EQ(build_command_line(line, sizeof line, c.program, c.arguments), c.line[0] != 0);
        EXPECT_STREQ(line, c.line);
    }
    char small[12] = "junk";
    EXPECT_EQ(build_command_line(small, sizeof small, "C:\\a.scr", "/U"), 1);  // 11 characters fit
    EXPECT_EQ(build_command_line(small, sizeof small, "C:\\ab.scr", "/U"), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(build_command_line(small, sizeof small, "C:\\a b.s", nullptr), 1);  // quotes count
    EXPECT_EQ(build_command_line(small, sizeof small, "C:\\a bcd.s", nullptr), 0);
}

TEST(RegisterUninstall, DisplayNameAndCommandTable) {
    struct Case {
        const char* file;
        const char* display_name;
    } cases[] = {
        {"Aquarium.scr", "Aquarium ScreenSaver"},
        {"Aquarium Screensaver.scr", "Aquarium Screensaver"},
        {"Fish SCREEN SAVER.scr", "Fish SCREEN SAVER"},
        {"abcd", "abcd ScreenSaver"},
        {"abcde", "a ScreenSaver"},
    };
    for (const Case& c : cases) {
        std::string key = kUninstallRoot + c.file;
        delete_registry_tree(HKEY_LOCAL_MACHINE, key);
        EXPECT_EQ(register_uninstall(c.file), 1) << c.file;
        EXPECT_EQ(value_of(key, "DisplayName"), c.display_name);
        std::string path = real_windows_directory() + "\\" + c.file;
        std::string program = path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
        EXPECT_EQ(value_of(key, "UninstallString"), program + " /U");
        delete_registry_tree(HKEY_LOCAL_MACHINE, key);
    }
}

TEST(RegisterUninstall, SecondRegistrationReplacesTheValues) {
    std::string key = kUninstallRoot + "Aquarium.scr";
    delete_registry_tree(HKEY_LOCAL_MACHINE, key);
    {
        WindowsDirectoryAs first("D:\\OLDWIN");
        ASSERT_EQ(register_uninstall("Aquarium.scr"), 1);
    }
    ASSERT_EQ(value_of(key, "UninstallString"), "D:\\OLDWIN\\Aquarium.scr /U");
    ASSERT_EQ(write_hklm_string(key.c_str(), "DisplayName", "something else"), 1);
    {
        WindowsDirectoryAs second("E:\\NEWWIN");
        EXPECT_EQ(register_uninstall("Aquarium.scr"), 1);
    }
    EXPECT_EQ(value_of(key, "UninstallString"), "E:\\NEWWIN\\Aquarium.scr /U");
    EXPECT_EQ(value_of(key, "DisplayName"), "Aquarium ScreenSaver");
    delete_registry_tree(HKEY_LOCAL_MACHINE, key);
}

// Any screensaver path that fits a Windows path gives the whole uninstall
// command, quotes and " /U" included; a path that does not fit stores none.
TEST(RegisterUninstall, ACommandForAnyPathThatFits) {
    std::string key = kUninstallRoot + "Aquarium.scr";
    const std::string name = "\\Aquarium.scr";
    // The longest folders: with the name, 259 characters and the NUL fill MAX_PATH.
    const size_t longest = MAX_PATH - 1 - name.size();
    const std::string spaced = "C:\\My Screensavers " + std::string(longest - 19, 'd');
    const std::string plain = "C:\\" + std::string(longest - 3, 'd');
    for (const std::string& directory : {"C:\\" + std::string(100, 'd'), plain, spaced}) {
        delete_registry_tree(HKEY_LOCAL_MACHINE, key);
        {
            WindowsDirectoryAs windows(directory);
            EXPECT_EQ(register_uninstall("Aquarium.scr"), 1) << directory.size();
        }
        std::string path = directory + name;
        std::string program = path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
        EXPECT_EQ(value_of(key, "UninstallString"), program + " /U") << directory.size();
        EXPECT_EQ(value_of(key, "DisplayName"), "Aquarium ScreenSaver") << directory.size();
    }
    delete_registry_tree(HKEY_LOCAL_MACHINE, key);
    {
        WindowsDirectoryAs too_long(plain + "d");
        EXPECT_EQ(register_uninstall("Aquarium.scr"), 0);
    }
    // Half an entry would list a screensaver that cannot be removed.
    EXPECT_EQ(value_of(key, "UninstallString"), "<absent>");
    EXPECT_EQ(value_of(key, "DisplayName"), "<absent>");
    HKEY handle;
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle), ERROR_SUCCESS)
        << "no key either";
    delete_registry_tree(HKEY_LOCAL_MACHINE, key);
}

}  // namespace
