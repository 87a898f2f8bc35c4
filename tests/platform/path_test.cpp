/*
 * Tests windows_path, is_short_name and windows_short_path, using a WindowsDirectoryAs scope that
 * makes the directory lookup report a chosen directory, or fail. windows_path returns one shared
 * buffer that each call rewrites, so a result must be copied or compared before the next call. A
 * path that does not fit comes back empty rather than cut, and a failed lookup falls back to
 * c:\win95. windows_short_path puts in the system's short name only for a file that exists.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform_test_support.h"

namespace {

TEST(WindowsPath, UsesTheSystemsWindowsDirectory) {
    EXPECT_EQ(std::string(windows_path("saver.scr")), real_windows_directory() + "\\saver.scr");
}

TEST(WindowsPath, DirectoryFormsAndFallback) {
    {
        WindowsDirectoryAs directory("D:\\WINDOWS");
        EXPECT_STREQ(windows_path("saver.scr"), "D:\\WINDOWS\\saver.scr");
        // An empty name still gets the separator, leaving the directory with a trailing backslash.
        EXPECT_STREQ(windows_path(""), "D:\\WINDOWS\\");
    }
    {
        WindowsDirectoryAs root("D:\\");
        // A root that already ends in a backslash gets no second one.
        EXPECT_STREQ(windows_path("saver.scr"), "D:\\saver.scr");
    }
    {
        auto failing = WindowsDirectoryAs::Fail();
        EXPECT_STREQ(windows_path("saver.scr"), "c:\\win95\\saver.scr");
    }
}

TEST(WindowsPath, EveryCallOverwritesTheSameBuffer) {
    WindowsDirectoryAs directory("D:\\WINDOWS");
    // first and second point to the same buffer, so first now reads the second result.
    char* first = windows_path("one.scr");
    char* second = windows_path("two.scr");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "D:\\WINDOWS\\two.scr");
}

TEST(WindowsPath, PathThatDoesNotFitIsRefusedNotCut) {
    // 249 characters of directory, a backslash and the name: 259 fit, 260 do not.
    std::string directory = "C:\\" + std::string(246, 'd');
    WindowsDirectoryAs scope(directory);
    EXPECT_EQ(std::string(windows_path("123456789")), directory + "\\123456789");
    // One more character makes 260, and the result is an empty string, not a cut path.
    EXPECT_STREQ(windows_path("1234567890"), "");
    // A directory the system cannot fit into the buffer is not replaced by
    // the fallback either.
    WindowsDirectoryAs too_long("C:\\" + std::string(300, 'd'));
    // The 303-character directory yields an empty string, not c:\win95.
    EXPECT_STREQ(windows_path("saver.scr"), "");
}

TEST(ShortName, Table) {
    struct Case {
        const char* name;
        int is_short;
    } cases[] = {
        {"SAVER.SCR", 1}, {"MY_SAV01.SCR", 1}, {".scr", 1},         {"abc.", 1},
        {"abc", 1},       {"ab@cd", 1},        {"ABCDEFGH.XYZ", 1}, {"", 1},
        {"a/b", 1},       {"x~1", 1},          {"My Saver.scr", 0}, {"abcdefghi.scr", 0},
        {"abc.html", 0},  {"abcdefghi", 0},    {"a.b.c", 0},        {"sav\xE9.scr", 0},
        {"\x80", 0},      {"my-saver.scr", 0}, {"ab!.scr", 0},      {"MYSAVE~1.SCR", 0},
    };
    // Rejected here: a space, more than eight base or three extension characters, a second dot, a
    // byte over 0x7F, '-', '!' and MYSAVE~1.SCR; x~1 and the empty name pass.
    for (const Case& c : cases) EXPECT_EQ(is_short_name(c.name), c.is_short) << c.name;
}

TEST(ShortPath, ShortNameGivesTheLongPath) {
    WindowsDirectoryAs directory("D:\\WINDOWS");
    EXPECT_STREQ(windows_short_path("SAVER.SCR"), "D:\\WINDOWS\\SAVER.SCR");
}

TEST(ShortPath, LongNameGetsTheSystemsShortName) {
    ScratchDir scratch;
    write_whole_file(scratch.file("My Saver.scr"), "x");
    std::string short_name = short_name_of(scratch.file("My Saver.scr"));
    ASSERT_FALSE(short_name.empty());
    // The name must differ, or the check below would not show a swap.
    ASSERT_NE(short_name, "My Saver.scr");

    WindowsDirectoryAs directory(scratch.path());
    // The long name is replaced by the short name the system gave the file.
    EXPECT_EQ(std::string(windows_short_path("My Saver.scr")), scratch.file(short_name));
    // No such file: the long path.
    EXPECT_EQ(std::string(windows_short_path("Other Saver.scr")), scratch.file("Other Saver.scr"));
    // A wildcard must not pick up another file's short name.
    EXPECT_EQ(std::string(windows_short_path("My Sav*.scr")), scratch.file("My Sav*.scr"));
}

}  // namespace
