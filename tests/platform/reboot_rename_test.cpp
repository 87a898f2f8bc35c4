/*
 * Tests replace_file_on_reboot in two ways. The WinInit fixture sets the platform's skip switch
 * for MoveFileEx, so each request goes into WININIT.INI in a scratch folder standing in for the
 * Windows directory; it then checks the file's exact bytes. RebootRename leaves the switch at zero
 * and lets the system record the request in the Session Manager's PendingFileRenameOperations
 * value. It then puts back whatever that value held before.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform_test_support.h"

namespace {

const char kSessionManager[] = "System\\CurrentControlSet\\Control\\Session Manager";

// The WININIT.INI editor on its own, in a scratch folder standing in for the
// Windows directory.
class WinInit : public ::testing::Test {
protected:
    void SetUp() override { platform_skip_move_file_ex(1); }
    // Reset, so the tests that follow use the system call again.
    void TearDown() override { platform_skip_move_file_ex(0); }

    ScratchDir scratch_;
    std::string wininit_ = scratch_.file("WinInit.Ini");
};

// The request line goes just after a [Rename] header that ends in CRLF, matched without regard to
// case. An equal line in any case is left alone. Otherwise a new section is appended, with a CRLF
// added first when the last line lacks one. A header ended by a bare line feed, or placed after a
// zero byte, is not found.
TEST_F(WinInit, EditTable) {
    const std::string line = "NUL=C:\\TEMP\\readme.txt\r\n";
    const std::string header = "[Rename]\r\n";
    struct Case {
        const char* name;
        bool exists;
        std::string before;
        std::string after;
    } cases[] = {
        {"no file", false, "", header + line},
        {"empty file", true, "", header + line},
        {"no section", true, "[boot]\r\nx=1\r\n", "[boot]\r\nx=1\r\n" + header + line},
        {"last line without a break", true, "[boot]\r\nx=1", "[boot]\r\nx=1\r\n" + header + line},
        {"header in capitals", true, "[x]\r\n[RENAME]\r\nA=B\r\n[y]\r\nc=d\r\n",
         "[x]\r\n[RENAME]\r\n" + line + "A=B\r\n[y]\r\nc=d\r\n"},
        {"already present in another case", true, "[rename]\r\nnul=c:\\temp\\README.TXT\r\nA=B\r\n",
         "[rename]\r\nnul=c:\\temp\\README.TXT\r\nA=B\r\n"},
        {"header with a bare line feed", true, "[Rename]\nA=B\n", "[Rename]\nA=B\n" + header + line},
        {"zero byte before the header", true, std::string("x\0y\r\n", 5) + header + "A=B\r\n",
         std::string("x\0y\r\n", 5) + header + "A=B\r\n" + header + line},
    };
    WindowsDirectoryAs directory(scratch_.path());
    for (const Case& c : cases) {
        // Each case starts from its own file, or from none.
        DeleteFileA(wininit_.c_str());
        if (c.exists) write_whole_file(wininit_, c.before);
        // Reports 1 even when the line was already present.
        EXPECT_EQ(replace_file_on_reboot("C:\\TEMP\\readme.txt", "NUL"), 1) << c.name;
        EXPECT_EQ(read_whole_file(wininit_), c.after) << c.name;
    }
}

TEST_F(WinInit, NewNames) {
    WindowsDirectoryAs directory(scratch_.path() + "\\");  // a directory given with its backslash
    EXPECT_EQ(replace_file_on_reboot("C:\\a.txt", nullptr), 1);
    EXPECT_EQ(replace_file_on_reboot("C:\\b.txt", "C:\\new b.txt"), 1);
    // Each entry goes directly under the header, so the later request is read first, and a null
    // new name is written as NUL.
    EXPECT_EQ(read_whole_file(wininit_), "[Rename]\r\nC:\\new b.txt=C:\\b.txt\r\nNUL=C:\\a.txt\r\n");
}

TEST_F(WinInit, UnknownWindowsDirectoryTouchesNothing) {
    {
        auto failing = WindowsDirectoryAs::Fail();
        EXPECT_EQ(replace_file_on_reboot("C:\\TEMP\\readme.txt", "NUL"), 0);
    }
    EXPECT_FALSE(file_exists("c:\\win95\\WinInit.Ini"));
    {
        // A 300-character directory cannot hold a path within MAX_PATH, so the request is refused.
        WindowsDirectoryAs too_long("C:\\" + std::string(300, 'd'));
        EXPECT_EQ(replace_file_on_reboot("C:\\TEMP\\readme.txt", "NUL"), 0);
    }
    EXPECT_FALSE(file_exists(wininit_));
}

TEST_F(WinInit, FileInUseIsLeftAsItWas) {
    write_whole_file(wininit_, "[boot]\r\n");
    // Share mode 0 denies any other open while this handle lives.
    HANDLE holder = CreateFileA(wininit_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    WindowsDirectoryAs directory(scratch_.path());
    EXPECT_EQ(replace_file_on_reboot("C:\\TEMP\\readme.txt", "NUL"), 0);
    CloseHandle(holder);
    EXPECT_EQ(read_whole_file(wininit_), "[boot]\r\n");
}

TEST_F(WinInit, RequestLineThatDoesNotFitIsRefused) {
    WindowsDirectoryAs directory(scratch_.path());
    std::string long_path = "C:\\" + std::string(300, 'p');
    // Both names together make a line too long to store, so nothing is written and no file is
    // created.
    EXPECT_EQ(replace_file_on_reboot(long_path.c_str(), long_path.c_str()), 0);
    EXPECT_FALSE(file_exists(wininit_));
}

// The system takes the request: WININIT.INI stays untouched, and "NUL" asks
// for removal rather than a move onto the NUL device.
TEST(RebootRename, SystemTakesTheRequest) {
    std::string old_pending;
    // Saved first so the test can restore the machine's pending list at the end.
    bool had_pending = read_registry(HKEY_LOCAL_MACHINE, kSessionManager, "PendingFileRenameOperations", &old_pending);
    ScratchDir scratch;
    std::string doomed = scratch.file("readme.txt");
    write_whole_file(doomed, "x");
    {
        WindowsDirectoryAs directory(scratch.path());
        EXPECT_EQ(replace_file_on_reboot(doomed.c_str(), "NUL"), 1);
    }
    EXPECT_FALSE(file_exists(scratch.file("WinInit.Ini")));
    std::string pending;
    ASSERT_TRUE(read_registry(HKEY_LOCAL_MACHINE, kSessionManager, "PendingFileRenameOperations", &pending));
    // REG_MULTI_SZ pairs: source, then an empty destination for removal.
    std::string entry = "\\??\\" + doomed + std::string(1, '\0');
    size_t at = pending.find(entry);
    ASSERT_NE(at, std::string::npos);
    // The NUL right after the source's own NUL is the empty destination.
    EXPECT_EQ(pending[at + entry.size()], '\0');

    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // Restores the earlier value, or removes the one this test caused to exist.
    if (had_pending)
        RegSetValueExA(key, "PendingFileRenameOperations", 0, REG_MULTI_SZ, (const BYTE*)old_pending.data(),
                       DWORD(old_pending.size()));
    else
        RegDeleteValueA(key, "PendingFileRenameOperations");
    RegCloseKey(key);
}

}  // namespace
