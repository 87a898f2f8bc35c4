// Message boxes and progress reporting: at most one message per run after the
// question, and the codec's two callbacks that move the bar and keep the
// desktop responsive while a long run is under way.
#include <cstring>

#include "app/installer.h"
#include "platform/platform.h"

const char kDamagedMessage[] = "The installer file appears to be damaged. Please get a fresh copy.";

namespace {

// Three paint messages in a row end a pump: a window whose area stays invalid
// would otherwise feed it for ever.
void pump_messages(MessagePart* messages) {
    int paints = 0;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_PAINT) {
            if (++paints == 3) return;
        } else {
            if (paints > 0) messages->tick_calls = 127;  // pump again on the next tick
            paints = 0;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

}  // namespace

void end_progress_dialog(InstallContext* install) {
    HWND& dialog = install->messages.dialog;
    if (!dialog) return;
    SetForegroundWindow(dialog);
    EndDialog(dialog, 1);
    dialog = nullptr;
}

void show_message_once(InstallContext* install, const WCHAR* text) {
    if (!text[0]) return;
    end_progress_dialog(install);
    if (install->messages.message_pending != 1) return;
    install->messages.message_pending = 0;
    show_message_box(install, text, install->flow.caption_text, MB_OK);
}

void show_damaged_message(InstallContext* install) {
    WCHAR text[sizeof kDamagedMessage];  // ASCII: one unit a byte
    widen(kDamagedMessage, text, sizeof kDamagedMessage);
    show_message_once(install, text);
}

int show_message_box(InstallContext* install, const WCHAR* text, const WCHAR* caption, UINT style) {
    MSGBOXPARAMSW params;
    memset(&params, 0, sizeof params);
    params.cbSize = sizeof params;
    params.hwndOwner = install->driver_window;
    params.hInstance = install->instance;
    params.lpszText = text;
    params.lpszCaption = caption;
    params.dwStyle = style | MB_USERICON;
    params.lpszIcon = MAKEINTRESOURCEW(RESOURCE_ICON);
    if (install->messages.message_box) return install->messages.message_box(&params);
    return MessageBoxIndirectW(&params);
}

void on_bytes_written(void* install, int32_t count) {
    MessagePart& m = static_cast<InstallContext*>(install)->messages;
    // Wraps like the 32-bit counter it is, without signed overflow.
    m.bytes_done = int32_t(uint32_t(m.bytes_done) + uint32_t(count));
    if (m.dialog) {
        SendMessageA(GetDlgItem(m.dialog, CONTROL_PROGRESS_BAR), PROGRESS_SET_POS,
                     WPARAM(m.bytes_done / 1024), 0);
    }
}

void on_tick(void* install) {
    MessagePart& m = static_cast<InstallContext*>(install)->messages;
    m.tick_calls = int32_t(uint32_t(m.tick_calls) + 1);
    if (m.tick_calls & 127) return;
    pump_messages(&m);
}
