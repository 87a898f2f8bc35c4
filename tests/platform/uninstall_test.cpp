/*
 * Tests the uninstall helpers: find_nocase, build_command_line, and register_uninstall, which
 * writes an entry under HKLM's uninstall key named after the screensaver file. value_of reads a
 * value through the ANSI call and returns marker strings for missing or non-REG_SZ values.
 * wide_value_of reads through the Unicode call, and records lays out tagged UTF-16 records for the
 * extra values an installer description can carry. Every registration test deletes its key first
 * and last, so a leftover entry cannot decide a result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/installer_description.h"
#include "platform/platform.h"
#include "platform_test_support.h"

namespace {

// Ends in a backslash so a file name appended to it forms the key.
const std::string kUninstallRoot = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\";

std::string value_of(const std::string& key, const char* name) {
    std::string value;
    DWORD type = 0;
    if (!read_registry(HKEY_LOCAL_MACHINE, key, name, &value, &type)) return "<absent>";
    if (type != REG_SZ) return "<not REG_SZ>";
    return value;
}

// Positions count from 1 and 0 means not found. An empty pattern matches at 1, and only ASCII
// letters fold, so pairs differing by 0x20 outside A to Z stay unequal.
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
        // Prefilled so the test sees that a refusal empties the buffer.
        char line[64] = "junk";
        EXPECT_EQ(build_command_line(line, sizeof line, c.program, c.arguments), c.line[0] != 0);
        EXPECT_STREQ(line, c.line);
    }
    char small[12] = "junk";
    // C:\a.scr /U is 11 characters, and the NUL makes 12, the buffer's size; one letter more needs
    // 13 bytes and is refused.
    EXPECT_EQ(build_command_line(small, sizeof small, "C:\\a.scr", "/U"), 1);  // 11 characters fit
    EXPECT_EQ(build_command_line(small, sizeof small, "C:\\ab.scr", "/U"), 0);
    EXPECT_STREQ(small, "");
    // Quoted, C:\a b.s becomes 10 characters plus the NUL, while C:\a bcd.s quoted needs 13 bytes.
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
    // By the table, a name longer than four characters loses its last four, so abcde leaves a. "
    // ScreenSaver" is added unless the name already holds a screen saver wording in some case.
    for (const Case& c : cases) {
        std::string key = kUninstallRoot + c.file;
        delete_registry_tree(HKEY_LOCAL_MACHINE, key);
        EXPECT_EQ(register_uninstall(c.file, nullptr, 0), 1) << c.file;
        EXPECT_EQ(value_of(key, "DisplayName"), c.display_name);
        // No redirection here, so the command points into the machine's real Windows directory.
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
        ASSERT_EQ(register_uninstall("Aquarium.scr", nullptr, 0), 1);
    }
    ASSERT_EQ(value_of(key, "UninstallString"), "D:\\OLDWIN\\Aquarium.scr /U");
    // Changed by hand so the second registration must overwrite DisplayName as well.
    ASSERT_EQ(write_hklm_string(key.c_str(), "DisplayName", "something else"), 1);
    {
        WindowsDirectoryAs second("E:\\NEWWIN");
        EXPECT_EQ(register_uninstall("Aquarium.scr", nullptr, 0), 1);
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
    // longest is 260 - 1 - 13 = 246, and the prefix here is 19 characters. So this folder is 246
    // long and holds a space, which makes the quoted command longer than MAX_PATH.
    const std::string spaced = "C:\\My Screensavers " + std::string(longest - 19, 'd');
    const std::string plain = "C:\\" + std::string(longest - 3, 'd');
    for (const std::string& directory : {"C:\\" + std::string(100, 'd'), plain, spaced}) {
        delete_registry_tree(HKEY_LOCAL_MACHINE, key);
        {
            WindowsDirectoryAs windows(directory);
            EXPECT_EQ(register_uninstall("Aquarium.scr", nullptr, 0), 1) << directory.size();
        }
        std::string path = directory + name;
        std::string program = path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
        EXPECT_EQ(value_of(key, "UninstallString"), program + " /U") << directory.size();
        EXPECT_EQ(value_of(key, "DisplayName"), "Aquarium ScreenSaver") << directory.size();
    }
    delete_registry_tree(HKEY_LOCAL_MACHINE, key);
    {
        // 247 characters give a 260-character path with no room for its NUL, so register_uninstall
        // returns 0.
        WindowsDirectoryAs too_long(plain + "d");
        EXPECT_EQ(register_uninstall("Aquarium.scr", nullptr, 0), 0);
    }
    // Half an entry would list a screensaver that cannot be removed.
    EXPECT_EQ(value_of(key, "UninstallString"), "<absent>");
    EXPECT_EQ(value_of(key, "DisplayName"), "<absent>");
    HKEY handle;
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle), ERROR_SUCCESS)
        << "no key either";
    delete_registry_tree(HKEY_LOCAL_MACHINE, key);
}

// The value as UTF-16 and its type, read through the Unicode call.
std::wstring wide_value_of(const std::string& key, const wchar_t* name, DWORD* type) {
    HKEY handle;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return L"<no key>";
    wchar_t data[512] = {};
    // One wchar_t is held back so the buffer, zeroed above, always ends in a terminator.
    DWORD size = sizeof data - sizeof(wchar_t);
    LONG read = RegQueryValueExW(handle, name, nullptr, type, (BYTE*)data, &size);
    RegCloseKey(handle);
    if (read != ERROR_SUCCESS) return L"<absent>";
    // A DWORD is shown as its decimal text so it compares with the table's strings.
    if (*type == REG_DWORD) {
        DWORD number = 0;
        memcpy(&number, data, sizeof number);
        return std::to_wstring(number);
    }
    return data;
}

// Each record is its tag unit, its text, then a NUL unit; records follow one another with nothing
// between.
std::vector<uint16_t> records(std::initializer_list<std::pair<uint16_t, std::wstring>> list) {
    std::vector<uint16_t> units;
    for (const auto& r : list) {
        units.push_back(r.first);
        units.insert(units.end(), r.second.begin(), r.second.end());
        units.push_back(0);
    }
    return units;
}

// The entry's values land beside the installer's own, in Unicode as written;
// the installer's command comes last and cannot be replaced by a record.
TEST(RegisterUninstall, TheEntrysValuesBesideTheInstallersOwn) {
    std::string key = kUninstallRoot + "My Fish.scr";
    delete_registry_tree(HKEY_LOCAL_MACHINE, key);
    std::vector<uint16_t> units = records({
        {TEXT_QUESTION, L"not a value"},
        {TEXT_VALUE_NAME, L"DisplayName"},
        {TEXT_VALUE_TEXT, L"Рыбки \u3055\u304b\u306a"},
        {TEXT_VALUE_NAME, L"Publisher"},
        {TEXT_VALUE_TEXT, L"\u201eFisch\u201c GmbH"},
        {TEXT_VALUE_NAME, L"EstimatedSize"},
        {TEXT_VALUE_NUMBER, L"70000"},
        {TEXT_VALUE_NAME, L"DisplayIcon"},
        {TEXT_VALUE_PATH, L""},
        {TEXT_VALUE_TEXT, L"a text without a name is skipped"},
        {TEXT_VALUE_NAME, L"UninstallString"},
        {TEXT_VALUE_TEXT, L"C:\\evil.exe"},
    });
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t today[16];
    // YYYYMMDD from today's local date, the form InstallDate is compared in.
    swprintf(today, 16, L"%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
    {
        WindowsDirectoryAs windows("C:\\WIN");
        ASSERT_EQ(register_uninstall("My Fish.scr", units.data(), uint32_t(units.size())), 1);
    }
    // The question record and the nameless text leave nothing, and the number becomes a REG_DWORD.
    // The empty path record takes the installed program's path, and the UninstallString record is
    // overridden. QuietUninstallString and InstallDate come from the registration alone.
    struct Case {
        const wchar_t* name;
        DWORD type;
        std::wstring data;
    } cases[] = {
        {L"DisplayName", REG_SZ, L"Рыбки \u3055\u304b\u306a"},
        {L"Publisher", REG_SZ, L"\u201eFisch\u201c GmbH"},
        {L"EstimatedSize", REG_DWORD, L"70000"},
        {L"DisplayIcon", REG_SZ, L"C:\\WIN\\My Fish.scr"},
        {L"QuietUninstallString", REG_SZ, L"\"C:\\WIN\\My Fish.scr\" /U /Q"},
        {L"UninstallString", REG_SZ, L"\"C:\\WIN\\My Fish.scr\" /U"},
        {L"InstallDate", REG_SZ, today},
    };
    for (const Case& c : cases) {
        DWORD type = 0;
        EXPECT_EQ(wide_value_of(key, c.name, &type), c.data)
            << std::string(c.name, c.name + wcslen(c.name));
        EXPECT_EQ(type, c.type);
    }
    delete_registry_tree(HKEY_LOCAL_MACHINE, key);

    // Units that do not end in a NUL carry no value at all.
    units.push_back(L'x');
    // This call runs without a redirected Windows directory. The default DisplayName shows that
    // the base entry is still written while the records are dropped.
    ASSERT_EQ(register_uninstall("My Fish.scr", units.data(), uint32_t(units.size())), 1);
    DWORD type = 0;
    EXPECT_EQ(wide_value_of(key, L"Publisher", &type), L"<absent>");
    EXPECT_EQ(wide_value_of(key, L"DisplayName", &type), L"My Fish ScreenSaver");
    delete_registry_tree(HKEY_LOCAL_MACHINE, key);
}

}  // namespace
