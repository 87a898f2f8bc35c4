/*
 * Tests close_display_properties and find_display_properties against real windows made on a helper
 * thread, then check what activate_screensaver does to system.ini's boot section and to the
 * screensaver-active setting. WindowThread builds a chosen set of windows, signals an event once
 * its message queue exists, and pumps messages. It logs each WM_COMMAND by the window that got it,
 * and logs "quit" when its loop ends. The tests time close_display_properties and compare the log:
 * only a dialog owned by the display window gets command 2, and it gets it before the display
 * window quits. The Activation fixture saves the SCRNSAVE.EXE entry and the active flag before
 * each test and restores them after.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform_test_support.h"

namespace {

// The fixture hands this caption to platform_set_caption, and the dialog and stray windows are
// given it as their title.
const char kCaption[] = "Aquarium";
// How long a window thread may take to end once told to: long, so that a
// loaded machine does not fail a test that passes in well under a second.
const DWORD kQuitWaitMs = 30000;

// Windows standing in for the display settings window and the screensaver's
// settings dialog, made and pumped on a thread of their own. The window
// procedure and the message loop log what reaches them.
class WindowThread {
  public:
    // Says which windows run() creates; each flag adds one window, and the flags combine freely.
    struct Layout {
        bool display;  // "Display Properties"
        bool dialog;   // titled kCaption, owned by the display window
        bool stray;    // titled kCaption, top-level and owned by nobody
        bool decoy;    // a title that merely contains "Display Properties"
    };

    // The event is manual-reset and starts unsignalled; the constructor waits up to 10 s for run()
    // to set it, so the windows exist and the queue can take posted messages.
    explicit WindowThread(Layout layout) : layout_(layout) {
        ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this] { run(); });
        WaitForSingleObject(ready_, 10000);
    }

    ~WindowThread() {
        // WM_QUIT is posted only while the loop still runs; after wait_finished has seen the end,
        // the destructor just joins.
        if (!finished()) PostThreadMessageA(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
        CloseHandle(ready_);
    }

    // True when the thread's loop has ended, waiting up to ms for it.
    bool wait_finished(DWORD ms) {
        // This polls every 10 ms; waited counts sleeps, not measured time.
        for (DWORD waited = 0; !finished() && waited < ms; waited += 10) Sleep(10);
        return finished();
    }

    // Returns a copy under the lock, so the caller can read it while the window thread appends.
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }

    HWND display() const { return display_; }
    HWND stray() const { return stray_; }

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // GWLP_USERDATA stays null until make() stores this, so messages sent during
        // CreateWindowExA fall through to DefWindowProcA.
        auto* self = (WindowThread*)GetWindowLongPtrA(window, GWLP_USERDATA);
        if (self && message == WM_COMMAND) {
            const char* who = window == self->display_  ? "display"
                              : window == self->dialog_ ? "dialog"
                                                        : "other";
            // The command id is LOWORD(wparam); the message is swallowed after it is logged.
            self->record(std::string(who) + ":command:" + std::to_string(LOWORD(wparam)));
            return 0;
        }
        return DefWindowProcA(window, message, wparam, lparam);
    }

    void record(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back(event);
    }

    bool finished() {
        std::lock_guard<std::mutex> lock(mutex_);
        return finished_;
    }

    HWND make(const char* title, DWORD style, HWND owner) {
        HWND window = CreateWindowExA(0, "SsPlatformTestWindow", title, style, 0, 0, 200, 100,
                                      owner, nullptr, GetModuleHandleA(nullptr), nullptr);
        // This is set only after creation, which is why procedure checks self for null.
        SetWindowLongPtrA(window, GWLP_USERDATA, (LONG_PTR)this);
        return window;
    }

    void run() {
        thread_id_ = GetCurrentThreadId();
        WNDCLASSA window_class = {};
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = GetModuleHandleA(nullptr);
        window_class.lpszClassName = "SsPlatformTestWindow";
        RegisterClassA(&window_class);  // fails harmlessly when already registered
        if (layout_.display) display_ = make("Display Properties", WS_OVERLAPPEDWINDOW, nullptr);
        // The owner is display_, which is still null when the layout has no display window.
        if (layout_.dialog) dialog_ = make(kCaption, WS_POPUP | WS_CAPTION, display_);
        if (layout_.stray) {
            stray_ = make(kCaption, WS_OVERLAPPEDWINDOW, nullptr);
            // This raises the stray window to the top without activating it, so a search by
            // caption meets it before the dialog; FirstWindowWithTheCaptionDecidesAlone asserts
            // this.
            SetWindowPos(stray_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
        // The handle is not kept; only its near-miss title matters.
        if (layout_.decoy) make("Display Properties - Monitor 2", WS_OVERLAPPEDWINDOW, nullptr);
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before anyone posts
        SetEvent(ready_);
        // GetMessageA returns 0 for WM_QUIT and -1 on error, so either one ends the loop.
        while (GetMessageA(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        // "quit" is logged after the loop, so it always comes after any command.
        record("quit");
        // DestroyWindow must run on the thread that made the window, so this is done here and not
        // in the destructor.
        for (HWND window : {stray_, dialog_, display_})
            if (window) DestroyWindow(window);
        std::lock_guard<std::mutex> lock(mutex_);
        // finished_ is set last, so once wait_finished returns true the log is complete.
        finished_ = true;
    }

    Layout layout_;
    HANDLE ready_ = nullptr;
    std::thread thread_;
    DWORD thread_id_ = 0;
    HWND display_ = nullptr;
    HWND dialog_ = nullptr;
    HWND stray_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> log_;
    bool finished_ = false;
};

// Returns how many milliseconds close_display_properties took, and stores the handle it returned
// in found.
long long timed_close(HWND* found) {
    auto start = std::chrono::steady_clock::now();
    *found = close_display_properties();
    auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

class DisplayProperties : public ::testing::Test {
  protected:
    void SetUp() override { platform_set_caption(kCaption); }
    void TearDown() override { platform_set_caption(nullptr); }
};

TEST_F(DisplayProperties, NoneOpenReturnsAtOnceAndTouchesNothing) {
    // Only a caption match with no display owner and a near-miss title are open; neither counts.
    WindowThread windows({false, false, true, true});
    EXPECT_EQ(find_display_properties(), nullptr);
    // found starts non-null, so the check shows that nullptr was written.
    HWND found = reinterpret_cast<HWND>(1);
    long long ms = timed_close(&found);
    EXPECT_EQ(found, nullptr);
    EXPECT_LT(ms, 250);  // no wait at all: the shortest one is 300 ms
    // The pause gives any late message time to reach the log before it is checked.
    Sleep(100);
    EXPECT_TRUE(windows.log().empty());
}

// Alone, the window gets only the quit; with its settings dialog open, the
// dialog is cancelled first, which takes a wait of its own.
TEST_F(DisplayProperties, DialogIsCancelledBeforeTheWindowQuits) {
    struct Case {
        bool dialog;
        long long least_ms;
        std::vector<std::string> log;
    } cases[] = {{false, 290, {"quit"}}, {true, 390, {"dialog:command:2", "quit"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog ? "with the dialog" : "alone");
        WindowThread windows({true, c.dialog, false, false});
        ASSERT_NE(windows.display(), nullptr) << "no window made: is there an X display?";
        EXPECT_EQ(find_display_properties(), windows.display());
        HWND found = nullptr;
        long long ms = timed_close(&found);
        EXPECT_EQ(found, windows.display());
        EXPECT_GE(ms, c.least_ms);
        EXPECT_LT(ms, 2000);
        // The thread must have finished before the log is read, or "quit" may be missing.
        ASSERT_TRUE(windows.wait_finished(kQuitWaitMs));
        EXPECT_EQ(windows.log(), c.log);
    }
}

TEST_F(DisplayProperties, SameTitledWindowNotOwnedByItIsLeftAlone) {
    // The stray window has the caption but is not owned by the display window, so it must get no
    // command.
    WindowThread windows({true, false, true, false});
    ASSERT_NE(windows.display(), nullptr) << "no window made: is there an X display?";
    HWND found = nullptr;
    timed_close(&found);
    EXPECT_EQ(found, windows.display());
    ASSERT_TRUE(windows.wait_finished(kQuitWaitMs));
    EXPECT_EQ(windows.log(), std::vector<std::string>{"quit"});
}

// The installer's own progress dialog bears the caption as well; when the
// system yields it first, the settings dialog is not looked for further.
TEST_F(DisplayProperties, FirstWindowWithTheCaptionDecidesAlone) {
    WindowThread windows({true, true, true, false});
    ASSERT_NE(windows.display(), nullptr) << "no window made: is there an X display?";
    // This guards the premise: the stray window must be the one found first by caption.
    ASSERT_EQ(FindWindowA(nullptr, kCaption), windows.stray()) << "the stray window comes first";
    HWND found = nullptr;
    timed_close(&found);
    EXPECT_EQ(found, windows.display());
    ASSERT_TRUE(windows.wait_finished(kQuitWaitMs));
    EXPECT_EQ(windows.log(), std::vector<std::string>{"quit"});
}

// ---- system.ini and the screensaver-active setting ---------------------------

std::string ini_value(const std::string& text, const std::string& section, const std::string& key) {
    // The key must start a line inside the section, which ends at the next line opening with '['.
    // For example, in "[boot]\nSCRNSAVE.EXE=C:\\S.SCR\r\n", line points at the "\n", and value =
    // line + 12 + 2 lands just past '='.
    size_t start = text.find("[" + section + "]");
    if (start == std::string::npos) return "<no section>";
    size_t end = text.find("\n[", start);
    size_t line = text.find("\n" + key + "=", start);
    // When the section is the last one, end is npos and no key position exceeds it.
    if (line == std::string::npos || line > end) return "<no key>";
    size_t value = line + key.size() + 2;
    return text.substr(value, text.find_first_of("\r\n", value) - value);
}

class Activation : public ::testing::Test {
  protected:
    void SetUp() override {
        char old[1024];
        // The "\x01" default tells a missing key apart from an empty value.
        GetPrivateProfileStringA("boot", "SCRNSAVE.EXE", "\x01", old, sizeof old, "system.ini");
        had_value_ = std::string(old) != "\x01";
        old_value_ = old;
        SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &was_active_, 0);
    }
    void TearDown() override {
        WritePrivateProfileStringA("boot", "SCRNSAVE.EXE",
                                   had_value_ ? old_value_.c_str() : nullptr, "system.ini");
        // SPIF_UPDATEINIFILE makes the restored flag persist, not only change for this session.
        SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, was_active_, nullptr, SPIF_UPDATEINIFILE);
    }

    std::string system_ini_value() {
        // This reads the real system.ini, whatever directory WindowsDirectoryAs makes the code
        // under test see.
        return ini_value(read_whole_file(real_windows_directory() + "\\system.ini"), "boot",
                         "SCRNSAVE.EXE");
    }

    bool had_value_ = false;
    std::string old_value_;
    BOOL was_active_ = FALSE;
};

TEST_F(Activation, NamesTheShortPathInSystemIniAndSwitchesTheScreensaverOn) {
    ScratchDir scratch;
    write_whole_file(scratch.file("My Saver.scr"), "x");
    std::string short_name = short_name_of(scratch.file("My Saver.scr"));
    ASSERT_FALSE(short_name.empty());

    // The flag is switched off first, so the check below shows that activate_screensaver switched
    // it on.
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 0, nullptr, SPIF_UPDATEINIFILE));
    WindowsDirectoryAs directory(scratch.path());
    activate_screensaver("My Saver.scr");
    // The long name is stored as the scratch directory joined with the system's short name.
    EXPECT_EQ(system_ini_value(), scratch.file(short_name));
    BOOL active = FALSE;
    SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
    EXPECT_TRUE(active);
    std::string stored;
    ASSERT_TRUE(
        read_registry(HKEY_CURRENT_USER, "Control Panel\\Desktop", "ScreenSaveActive", &stored));
    // The flag is also stored as the string "1" under the user's desktop settings.
    EXPECT_EQ(stored, "1");

    activate_screensaver("SAVER.SCR");
    // A name that is already short is written joined to the directory as is.
    EXPECT_EQ(system_ini_value(), scratch.file("SAVER.SCR"));
}

TEST_F(Activation, RefusedPathNamesNothing) {
    WritePrivateProfileStringA("boot", "SCRNSAVE.EXE", "c:\\before.scr", "system.ini");
    // A 303-character directory cannot be used, so the entry keeps the value set above.
    WindowsDirectoryAs directory("C:\\" + std::string(300, 'd'));
    activate_screensaver("SAVER.SCR");
    EXPECT_EQ(system_ini_value(), "c:\\before.scr");
}

}  // namespace
