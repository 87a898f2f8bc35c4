// Message boxes and progress reporting: the bar's units, when a tick pumps,
// how a pump ends, and the one message of a run.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_test_support.h"

namespace {

// A top-level window with a progress bar as control 1000, standing in for the
// progress dialog; its procedure logs what is dispatched to it.
class LoggingWindow {
  public:
    // Registers the class, makes the window and its progress-bar child, then drains and clears the
    // log. Creation and the range change may queue paints, and without the clear they would appear
    // in every test's counts.
    LoggingWindow() {
        WNDCLASSA window_class = {};
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = GetModuleHandleA(nullptr);
        window_class.lpszClassName = "SsAppTestLogging";
        RegisterClassA(&window_class);  // fails harmlessly when already registered
        window_ = CreateWindowExA(0, "SsAppTestLogging", "logging", WS_OVERLAPPEDWINDOW, 0, 0, 300,
                                  100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        bar_ = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 10, 10, 200, 10,
                               window_, (HMENU)(INT_PTR)CONTROL_PROGRESS_BAR,
                               GetModuleHandleA(nullptr), nullptr);
        // The default 0 to 100 range would also hold the small positions the tests read, but 0 to
        // 1000 leaves room for larger ones without clamping.
        SendMessageA(bar_, PBM_SETRANGE32, 0, 1000);
        drain_messages();
        log().clear();
    }
    // Destroying the parent also destroys the bar. Draining afterwards keeps this window's last
    // messages out of the next test's shared log.
    ~LoggingWindow() {
        DestroyWindow(window_);
        drain_messages();
    }
    HWND window() const { return window_; }
    HWND bar() const { return bar_; }
    // The log is a function-local static shared by every LoggingWindow, because the static
    // procedure has no instance to write to. Only the constructor clears it.
    static std::vector<UINT>& log() {
        static std::vector<UINT> messages;
        return messages;
    }
    // Shared by all LoggingWindow objects and reset to true in SetUp, so a test that stops early
    // cannot leave later windows unvalidated.
    static bool validate_paint;

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // Only paints and application-range messages are logged, so system messages cannot change
        // the counts the tests compare.
        if (message == WM_PAINT || message >= WM_APP) log().push_back(message);
        if (message == WM_PAINT && !validate_paint) return 0;  // the area stays invalid
        return DefWindowProcA(window, message, wparam, lparam);
    }
    HWND window_;
    HWND bar_;
};
bool LoggingWindow::validate_paint = true;

// PM_NOREMOVE with a null window checks every window of this thread. It reports whether a posted
// message is still queued, which shows whether a pump has run, without consuming the message.
bool message_waiting(UINT message) {
    MSG found;
    return PeekMessageA(&found, nullptr, message, message, PM_NOREMOVE) != 0;
}

int count(const std::vector<UINT>& log, UINT message) {
    int n = 0;
    for (UINT m : log) n += m == message;
    return n;
}

class MessagesTest : public ::testing::Test {
  protected:
    // Leftover messages are drained, and validate_paint is restored in case an earlier test failed
    // before it could restore it.
    void SetUp() override {
        reset_app_for_test();
        drain_messages();
        LoggingWindow::validate_paint = true;
    }
    void TearDown() override {
        // The dialog pointer is cleared so the next test does not find a destroyed window recorded
        // as the install's dialog.
        test_install()->messages.dialog = nullptr;
        drain_messages();
    }
};

// The position is the total bytes divided by 1024, truncated, and bytes counted before a dialog
// existed still count: 3000 + 2000 = 5000 gives 5000 / 1024 = 4, 6143 still gives 5, and 6144
// gives exactly 6.
TEST_F(MessagesTest, BarMovesInUnitsOf1024AndOnlyCountsWithoutDialog) {
    LoggingWindow window;
    on_bytes_written(test_install(), 3000);  // no dialog yet: counted, the bar untouched
    EXPECT_EQ(SendMessageA(window.bar(), PBM_GETPOS, 0, 0), 0);

    // This window stands in for the dialog, so the position goes to its child with the
    // progress-bar ID.
    test_install()->messages.dialog = window.window();
    on_bytes_written(test_install(), 2000);
    EXPECT_EQ(test_install()->messages.bytes_done, 5000);
    EXPECT_EQ(SendMessageA(window.bar(), PBM_GETPOS, 0, 0), 4);
    on_bytes_written(test_install(), 1143);  // 6143: still 5
    EXPECT_EQ(SendMessageA(window.bar(), PBM_GETPOS, 0, 0), 5);
    on_bytes_written(test_install(), 1);  // 6144
    EXPECT_EQ(SendMessageA(window.bar(), PBM_GETPOS, 0, 0), 6);
}

TEST_F(MessagesTest, EveryHundredTwentyEighthTickPumps) {
    LoggingWindow window;
    PostMessageA(window.window(), WM_APP, 0, 0);
    // Starting the loop at 1 makes i the tick's number, so the 128th tick comes after the loop.
    for (int i = 1; i < 128; i++) on_tick(test_install());
    EXPECT_TRUE(message_waiting(WM_APP)) << "ticks 1 to 127 return at once";
    on_tick(test_install());
    EXPECT_FALSE(message_waiting(WM_APP));
    // A count of 1 shows the message reached the window procedure once, rather than only being
    // removed from the queue.
    EXPECT_EQ(count(LoggingWindow::log(), WM_APP), 1);

    PostMessageA(window.window(), WM_APP + 1, 0, 0);
    // The counter carries on from 128, so the next pump falls on tick 256 and not 128 ticks after
    // a reset.
    for (int i = 129; i < 256; i++) on_tick(test_install());
    EXPECT_TRUE(message_waiting(WM_APP + 1));
    on_tick(test_install());  // the 256th
    EXPECT_FALSE(message_waiting(WM_APP + 1));
}

// Posted paints sit in the queue ahead of WM_APP. The pump dispatches two of them, stops at the
// third without dispatching it, and so never reaches WM_APP.
TEST_F(MessagesTest, ThirdPaintInARowEndsThePumpUndispatched) {
    LoggingWindow window;
    for (int i = 0; i < 3; i++) PostMessageA(window.window(), WM_PAINT, 0, 0);
    PostMessageA(window.window(), WM_APP, 0, 0);
    for (int i = 0; i < 128; i++) on_tick(test_install());
    EXPECT_EQ(count(LoggingWindow::log(), WM_PAINT), 2);
    EXPECT_EQ(count(LoggingWindow::log(), WM_APP), 0);
    EXPECT_TRUE(message_waiting(WM_APP)) << "the pump ended at the third paint";
}

// A pump that met a paint makes the next tick pump at once. Here tick 128 sees the paint and then
// WM_APP, tick 129 pumps and takes WM_APP + 2, and tick 130 waits again because tick 129's pump
// met no paint.
TEST_F(MessagesTest, PaintFollowedByAnotherMessagePumpsOnTheNextTick) {
    LoggingWindow window;
    PostMessageA(window.window(), WM_PAINT, 0, 0);
    PostMessageA(window.window(), WM_APP, 0, 0);
    for (int i = 0; i < 128; i++) on_tick(test_install());
    EXPECT_EQ(count(LoggingWindow::log(), WM_APP), 1);

    PostMessageA(window.window(), WM_APP + 2, 0, 0);
    on_tick(test_install());  // the 129th pumps again
    EXPECT_FALSE(message_waiting(WM_APP + 2));
    PostMessageA(window.window(), WM_APP + 3, 0, 0);
    on_tick(test_install());  // that pump met no paint: back to every 128th
    EXPECT_TRUE(message_waiting(WM_APP + 3));
}

// An invalid region that is never validated makes the system produce a WM_PAINT on every pump, so
// this shows that the three-in-a-row rule ends the pump instead of looping.
TEST_F(MessagesTest, WindowThatNeverValidatesDoesNotHoldThePump) {
    LoggingWindow window;
    LoggingWindow::validate_paint = false;
    // Only a visible window's invalid area produces WM_PAINT.
    ShowWindow(window.window(), SW_SHOWNOACTIVATE);
    InvalidateRect(window.window(), nullptr, FALSE);
    for (int i = 0; i < 128; i++) on_tick(test_install());  // returns: three paints in a row end it
    EXPECT_LE(count(LoggingWindow::log(), WM_PAINT), 2);
    // Validation is switched back on and the area validated, so later pumping and the destructor's
    // drain meet no endless paints from this window.
    LoggingWindow::validate_paint = true;
    ValidateRect(window.window(), nullptr);
}

// Returning FALSE for everything leaves every message to default dialog handling, so nothing in
// this procedure ends the dialog.
INT_PTR CALLBACK idle_dialog_proc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// A modeless copy of the progress dialog, to be ended by the messages.
HWND open_fake_dialog() {
    // Created modeless with no owner and recorded as the install's dialog, so show_message_once
    // has a dialog to end.
    HWND dialog =
        CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(RESOURCE_PROGRESS_DIALOG),
                           nullptr, idle_dialog_proc, 0);
    ShowWindow(dialog, SW_SHOWNOACTIVATE);
    test_install()->messages.dialog = dialog;
    return dialog;
}

TEST_F(MessagesTest, OneMessagePerRunEmptyTextsAside) {
    MessageBoxRecorder recorder;
    // "Aquarium.scr" gives the caption "Aquarium" that the box is checked for below.
    derive_caption_name(test_install(), "Aquarium.scr");
    HWND driver = CreateWindowExA(0, "STATIC", "driver", 0, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    // The driver window becomes the box's owner, as checked below.
    test_install()->driver_window = driver;
    HWND dialog = open_fake_dialog();
    ASSERT_NE(dialog, nullptr);

    show_message_once(test_install(), L"");
    EXPECT_TRUE(recorder.boxes().empty());
    EXPECT_EQ(test_install()->messages.dialog, dialog) << "an empty text does not end the dialog";

    show_message_once(test_install(), L"All done.");
    ASSERT_EQ(recorder.boxes().size(), 1u);
    const RecordedBox& box = recorder.boxes()[0];
    EXPECT_EQ(box.text, "All done.");
    EXPECT_EQ(box.caption, "Aquarium");
    EXPECT_EQ(box.style, UINT(MB_OK | MB_USERICON));
    EXPECT_EQ(box.size, sizeof(MSGBOXPARAMSW));
    EXPECT_EQ(box.owner, driver);
    EXPECT_EQ(box.instance, GetModuleHandleA(nullptr));
    EXPECT_EQ(box.icon, MAKEINTRESOURCEW(RESOURCE_ICON));
    // The recorder notes the install's dialog pointer at the moment the box appears, so null here
    // means the dialog was cleared before the box was shown.
    EXPECT_EQ(box.dialog_at_show, nullptr) << "the dialog is ended before the box";
    EXPECT_FALSE(IsWindowVisible(dialog));
    // Ending the dialog only hides it here, so the test destroys it itself.
    DestroyWindow(dialog);

    // A second message ends a dialog that is open again, and shows nothing.
    HWND second = open_fake_dialog();
    show_message_once(test_install(), L"Failed.");
    EXPECT_EQ(recorder.boxes().size(), 1u);
    EXPECT_EQ(test_install()->messages.dialog, nullptr);
    EXPECT_FALSE(IsWindowVisible(second));
    DestroyWindow(second);
    DestroyWindow(driver);
}

TEST_F(MessagesTest, QuestionBoxHasYesNoAndTheIcon) {
    // The recorder answers IDNO, and show_message_box returns that answer with MB_USERICON added
    // to the style it was given.
    MessageBoxRecorder recorder({IDNO});
    EXPECT_EQ(show_message_box(test_install(), L"Install?", L"Fish", MB_YESNO), IDNO);
    ASSERT_EQ(recorder.boxes().size(), 1u);
    EXPECT_EQ(recorder.boxes()[0].style, UINT(MB_YESNO | MB_USERICON));
    EXPECT_EQ(recorder.boxes()[0].caption, "Fish");
}

// Answers the box captioned RealBox with Yes, as a user would; 1 when found.
DWORD WINAPI answer_real_box(void*) {
    // The helper polls up to 500 times, 20 ms apart, for a standard dialog-class window titled
    // RealBox. It posts the Yes command a click would send, and its exit code of 0 tells the test
    // the box was never found.
    for (int i = 0; i < 500; i++) {
        HWND box = FindWindowA("#32770", "RealBox");
        if (box) {
            PostMessageA(box, WM_COMMAND, IDYES, 0);
            return 1;
        }
        Sleep(20);
    }
    return 0;
}

// The real MessageBoxIndirectW with the program's icon.
TEST_F(MessagesTest, RealBoxCarriesCaptionAndAnswers) {
    // The caption becomes "RealBox", the title the helper thread searches for.
    derive_caption_name(test_install(), "RealBox.scr");
    HANDLE thread = CreateThread(nullptr, 0, answer_real_box, nullptr, 0, nullptr);
    // This call blocks on a real message box until the helper thread answers it.
    int answer = show_message_box(test_install(), L"Install RealBox?",
                                  test_install()->flow.caption_text, MB_YESNO);
    // The 15-second wait is longer than the helper's roughly 10 seconds of polling, so by then its
    // exit code is final.
    WaitForSingleObject(thread, 15000);
    DWORD found = 0;
    GetExitCodeThread(thread, &found);
    CloseHandle(thread);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(answer, IDYES);
}

}  // namespace
