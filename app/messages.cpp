// Message boxes and progress reporting: at most one message per run after the
// question, and the codec's two callbacks that move the bar and keep the
// desktop responsive while a long run is under way.
#include <cstring>

#include "app/installer.h"
#include "platform/platform.h"

const char kDamagedMessage[] = "The installer file appears to be damaged. Please get a fresh copy.";

namespace {

struct MessageState {
    HWND dialog;
    int32_t bytes_done;
    int32_t tick_calls;
    int message_pending;
    MessageBoxFunction message_box;
};

MessageState g_messages = {nullptr, 0, 0, 1, nullptr};

// Three paint messages in a row end a pump: a window whose area stays invalid
// would otherwise feed it for ever.
void pump_messages() {
    int paints = 0;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_PAINT) {
            if (++paints == 3) return;
        } else {
            if (paints > 0) g_messages.tick_calls = 127;  // pump again on the next tick
            paints = 0;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

}  // namespace

HWND progress_dialog() { return g_messages.dialog; }
void set_progress_dialog(HWND dialog) { g_messages.dialog = dialog; }
int32_t bytes_done() { return g_messages.bytes_done; }

void set_message_box_function(MessageBoxFunction function) { g_messages.message_box = function; }

void reset_message_state() {
    MessageBoxFunction function = g_messages.message_box;
    g_messages = MessageState{nullptr, 0, 0, 1, function};
}

void end_progress_dialog() {
    if (!g_messages.dialog) return;
    SetForegroundWindow(g_messages.dialog);
    EndDialog(g_messages.dialog, 1);
    g_messages.dialog = nullptr;
}

void show_message_once(const WCHAR* text) {
    if (!text[0]) return;
    end_progress_dialog();
    if (g_messages.message_pending != 1) return;
    g_messages.message_pending = 0;
    show_message_box(text, caption_text(), MB_OK);
}

void show_damaged_message() {
    WCHAR text[sizeof kDamagedMessage];  // ASCII: one unit a byte
    widen(kDamagedMessage, text, sizeof kDamagedMessage);
    show_message_once(text);
}

int show_message_box(const WCHAR* text, const WCHAR* caption, UINT style) {
    MSGBOXPARAMSW params;
    memset(&params, 0, sizeof params);
    params.cbSize = sizeof params;
    params.hwndOwner = driver_window();
    params.hInstance = app_instance();
    params.lpszText = text;
    params.lpszCaption = caption;
    params.dwStyle = style | MB_USERICON;
    params.lpszIcon = MAKEINTRESOURCEW(RESOURCE_ICON);
    if (g_messages.message_box) return g_messages.message_box(&params);
    return MessageBoxIndirectW(&params);
}

void on_bytes_written(int32_t count) {
    // Wraps like the 32-bit counter it is, without signed overflow.
    g_messages.bytes_done = int32_t(uint32_t(g_messages.bytes_done) + uint32_t(count));
    if (g_messages.dialog) {
        SendMessageA(GetDlgItem(g_messages.dialog, CONTROL_PROGRESS_BAR), PROGRESS_SET_POS,
                     WPARAM(g_messages.bytes_done / 1024), 0);
    }
}

void on_tick() {
    g_messages.tick_calls = int32_t(uint32_t(g_messages.tick_calls) + 1);
    if (g_messages.tick_calls & 127) return;
    pump_messages();
}
