// The progress dialog: where it goes, its bar's range, its one-shot start of
// the install sequence, and that nothing but the sequence ends it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "archive/archive.h"

namespace {

// The origin is half of (desktop size minus window size), truncated. For example, (1024 - 300) / 2
// = 362 and (768 - 80) / 2 = 344, while (1023 - 300) / 2 = 361, and (640 - 800) / 2 = -80.
TEST(ProgressDialogLayout, CentredOnTheDesktopKeepingItsSize) {
    struct Case {
        RECT desktop;
        RECT window;
        LONG x, y;
    } cases[] = {
        {{0, 0, 1024, 768}, {0, 0, 300, 80}, 362, 344},
        {{0, 0, 1024, 768}, {500, 400, 800, 480}, 362, 344},  // where it was does not matter
        {{0, 0, 1023, 767}, {0, 0, 300, 80}, 361, 343},       // halves truncate
        {{0, 0, 640, 480}, {0, 0, 800, 600}, -80, -60},       // larger than the desktop
    };
    for (const Case& c : cases) {
        POINT origin = centred_origin(c.desktop, c.window);
        EXPECT_EQ(origin.x, c.x);
        EXPECT_EQ(origin.y, c.y);
    }
}

// The high word is total / 1024 kept to 16 bits, and the low word is 0. For example, 1048576 +
// 1023 gives 1024, 67108864 gives 65536, which wraps to 0, and 67108864 + 5120 gives 65541, which
// wraps to 5.
TEST(ProgressDialogLayout, RangeIsKibibytesCutTo16Bits) {
    struct Case {
        int32_t total;
        WORD upper;
    } cases[] = {
        {0, 0},
        {1023, 0},
        {1024, 1},
        {1048576 + 1023, 1024},
        {65535 * 1024, 65535},
        {67108864, 0},  // 64 MiB: 65536 does not fit 16 bits
        {67108864 + 5 * 1024, 5},
    };
    for (const Case& c : cases) {
        LPARAM range = progress_range(c.total);
        EXPECT_EQ(LOWORD(range), 0) << c.total;
        EXPECT_EQ(HIWORD(range), c.upper) << c.total;
    }
}

// What the dialog looked like when the sequence reported its outcome.
struct Seen {
    // The handle and the WM_INITDIALOG result are set by watching_proc, and the other fields by
    // look_at_dialog while the box is up.
    HWND dialog = nullptr;
    bool visible = false;
    char title[64] = {};
    char text[128] = {};
    PBRANGE range = {};
    RECT rect = {};
    // The value -1 stays when WM_INITDIALOG was never seen.
    int initdialog_result = -1;
};
Seen g_seen;

INT_PTR CALLBACK watching_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    INT_PTR result = progress_dialog_proc(dialog, message, wparam, lparam);
    if (message == WM_INITDIALOG) {
        g_seen.dialog = dialog;
        g_seen.initdialog_result = int(result);
    }
    return result;
}

// The recorder runs this while its box is being shown, so the dialog's state is captured after
// setup and before the dialog ends.
void look_at_dialog() {
    HWND dialog = g_seen.dialog;
    g_seen.visible = IsWindowVisible(dialog) != 0;
    GetWindowTextA(dialog, g_seen.title, sizeof g_seen.title);
    GetDlgItemTextA(dialog, CONTROL_PROGRESS_TEXT, g_seen.text, sizeof g_seen.text);
    SendMessageA(GetDlgItem(dialog, CONTROL_PROGRESS_BAR), PBM_GETRANGE, FALSE,
                 (LPARAM)&g_seen.range);
    GetWindowRect(dialog, &g_seen.rect);
}

class ProgressDialogRun : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_app_for_test();
        g_seen = Seen();
        ConfigBlock* config = plain_config();
        config_put_text(config->data.progress_text, "Copying the fish...");
        // This total gives a bar range of 0 to 1024.
        config_put_int32(config->data.progress_total, 1048576 + 1023);
        derive_caption_name(test_install(), "Aquarium.scr");
        // This test program carries no archive: the sequence finds it damaged.
        set_input_archive_path(test_install(), nullptr);
    }
};

TEST_F(ProgressDialogRun, FirstPaintStartsTheSequenceWhichEndsTheDialog) {
    MessageBoxRecorder recorder;
    recorder.set_during(look_at_dialog);
    // The modal loop paints the dialog, the first paint starts the sequence, and the sequence
    // shows the damaged message and ends the dialog with 1.
    INT_PTR result =
        DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(RESOURCE_PROGRESS_DIALOG),
                        nullptr, watching_proc, LPARAM(test_install()));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(g_seen.initdialog_result, TRUE);
    ASSERT_EQ(recorder.boxes().size(), 1u) << "the sequence ran once";
    EXPECT_EQ(recorder.boxes()[0].text, kDamagedMessage);
    EXPECT_EQ(recorder.boxes()[0].caption, "Aquarium");
    EXPECT_EQ(test_install()->messages.dialog, nullptr);
    // Opening the archive got as far as the READ stage before it was judged damaged.
    EXPECT_EQ(input_open_stage(), ARCHIVE_STAGE_READ);

    EXPECT_STREQ(g_seen.title, "Aquarium");
    EXPECT_STREQ(g_seen.text, "Copying the fish...");
    EXPECT_EQ(g_seen.range.iLow, 0);
    EXPECT_EQ(g_seen.range.iHigh, 1024);
    RECT desktop;
    GetWindowRect(GetDesktopWindow(), &desktop);
    POINT expected = centred_origin(desktop, g_seen.rect);
    EXPECT_EQ(g_seen.rect.left, expected.x);
    EXPECT_EQ(g_seen.rect.top, expected.y);

    // A later paint's message does not start the sequence again.
    open_missing_input();
    ASSERT_EQ(input_open_stage(), ARCHIVE_STAGE_NOT_OPENED);
    HWND again =
        CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(RESOURCE_PROGRESS_DIALOG),
                           nullptr, progress_dialog_proc, LPARAM(test_install()));
    ASSERT_NE(again, nullptr);
    // The one-shot start is already spent on this install, so WM_RUN_SEQUENCE returns FALSE and
    // opens nothing.
    EXPECT_EQ(SendMessageA(again, WM_RUN_SEQUENCE, 0, 0), FALSE);
    EXPECT_EQ(input_open_stage(), ARCHIVE_STAGE_NOT_OPENED);
    EXPECT_EQ(recorder.boxes().size(), 1u);
    // The dialog pointer is cleared before the window is destroyed, so no code is left holding a
    // dead handle.
    test_install()->messages.dialog = nullptr;
    DestroyWindow(again);
}

// Calling the procedure directly on a plain window shows that each WM_PAINT returns FALSE, which
// leaves painting to the default, and posts one WM_RUN_SEQUENCE. The one-shot is checked only when
// that message arrives.
TEST_F(ProgressDialogRun, PaintPostsTheStartAndLetsDefaultPaintingHappen) {
    HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    drain_messages();
    EXPECT_EQ(progress_dialog_proc(window, WM_PAINT, 0, 0), FALSE);
    EXPECT_EQ(progress_dialog_proc(window, WM_PAINT, 0, 0), FALSE);
    int posted = 0;
    MSG message;
    while (PeekMessageA(&message, window, WM_RUN_SEQUENCE, WM_RUN_SEQUENCE, PM_REMOVE)) posted++;
    EXPECT_EQ(posted, 2) << "every paint posts one";
    DestroyWindow(window);
}

TEST_F(ProgressDialogRun, EscapeEnterAndCloseDoNotEndIt) {
    MessageBoxRecorder recorder;
    // Use up the one-shot start first, so that the dialog's paints start nothing.
    test_install()->dialog.sequence_pending = 0;

    HWND dialog =
        CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(RESOURCE_PROGRESS_DIALOG),
                           nullptr, progress_dialog_proc, LPARAM(test_install()));
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_SHOW);
    drain_messages();
    // Cancel, OK, close and the system close command are each sent, and none of them may end the
    // dialog.
    SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    SendMessageA(dialog, WM_CLOSE, 0, 0);
    SendMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    for (WPARAM key : {WPARAM(VK_ESCAPE), WPARAM(VK_RETURN)}) {
        // A hand-built key message is passed through IsDialogMessageA, as a modeless dialog's
        // message loop would pass it.
        MSG message = {dialog, WM_KEYDOWN, key, 0, 0, {0, 0}};
        IsDialogMessageA(dialog, &message);
    }
    drain_messages();
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_EQ(test_install()->messages.dialog, dialog);
    EXPECT_EQ(recorder.boxes().size(), 0u) << "nothing ran";
    test_install()->messages.dialog = nullptr;
    DestroyWindow(dialog);
}

}  // namespace
