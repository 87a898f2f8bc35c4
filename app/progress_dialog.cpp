// The progress dialog: no buttons, no title bar; it starts the install
// sequence from its first paint, so that it is on the screen before any work
// begins, and only the sequence ends it. Laid out in dialog units, it grows
// with the monitor's DPI; its icon is taken at the size for that DPI.
#include "app/installer.h"

namespace {

typedef UINT(WINAPI* DpiForWindowFunction)(HWND);

// The DPI of the monitor the window is on (Windows 10 1607 and later), else
// the system's.
UINT window_dpi(HWND window) {
    HMODULE user = GetModuleHandleA("user32.dll");
    DpiForWindowFunction dpi_for_window =
        user ? (DpiForWindowFunction)(void*)GetProcAddress(user, "GetDpiForWindow") : nullptr;
    if (dpi_for_window) return dpi_for_window(window);
    HDC dc = GetDC(window);
    int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
    if (dc) ReleaseDC(window, dc);
    return dpi > 0 ? UINT(dpi) : 96;
}

// The icon drawn from the image for dpi, never stretched from a smaller one.
void show_icon_for_dpi(InstallContext* install, HWND dialog, UINT dpi) {
    int size = MulDiv(32, int(dpi), 96);
    HICON icon = (HICON)LoadImageA(install->instance, MAKEINTRESOURCEA(RESOURCE_ICON), IMAGE_ICON,
                                   size, size, LR_DEFAULTCOLOR);
    if (!icon) return;
    SendDlgItemMessageA(dialog, CONTROL_PROGRESS_ICON, STM_SETICON, WPARAM(icon), 0);
    if (install->dialog.icon) DestroyIcon(install->dialog.icon);
    install->dialog.icon = icon;
}

// Lays the dialog out for its text and centres it on the desktop. The text
// wraps onto as many lines as it needs, as the static control draws it: the
// control and the dialog grow by the lines beyond the first and the bar moves
// down below them, so that every character shows and no line is cut across
// above the bar. The dialog grows no taller than the desktop.
void lay_out(HWND dialog, const wchar_t* text) {
    HWND label = GetDlgItem(dialog, CONTROL_PROGRESS_TEXT);
    RECT line;
    GetWindowRect(label, &line);
    // DT_CALCRECT widens the rectangle for a word longer than a line; the
    // control keeps its width, and clips such a word as it draws it.
    const LONG width = line.right - line.left;
    RECT need = {0, 0, width, 0};
    if (HDC dc = GetDC(label)) {
        HGDIOBJ font = SelectObject(dc, HGDIOBJ(SendMessageA(label, WM_GETFONT, 0, 0)));
        DrawTextW(dc, text, -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
        SelectObject(dc, font);
        ReleaseDC(label, dc);
    }
    RECT desktop;
    RECT window;
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(dialog, &window);
    LONG grow = need.bottom - (line.bottom - line.top);
    LONG room = (desktop.bottom - desktop.top) - (window.bottom - window.top);
    if (grow > room) grow = room;
    if (grow > 0) {
        SetWindowPos(label, nullptr, 0, 0, width, line.bottom - line.top + grow,
                     SWP_NOMOVE | SWP_NOZORDER);
        HWND bar = GetDlgItem(dialog, CONTROL_PROGRESS_BAR);
        POINT corner;  // the bar's, in the dialog's coordinates
        GetWindowRect(bar, &line);
        corner.x = line.left;
        corner.y = line.top;
        ScreenToClient(dialog, &corner);
        SetWindowPos(bar, nullptr, corner.x, corner.y + grow, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        window.bottom += grow;
    }
    POINT origin = centred_origin(desktop, window);
    MoveWindow(dialog, origin.x, origin.y, window.right - window.left, window.bottom - window.top,
               TRUE);
}

}  // namespace

POINT centred_origin(const RECT& desktop, const RECT& window) {
    LONG width = window.right - window.left;
    LONG height = window.bottom - window.top;
    POINT origin;
    origin.x = (desktop.right - desktop.left - width) / 2;
    origin.y = (desktop.bottom - desktop.top - height) / 2;
    return origin;
}

LPARAM progress_range(int32_t progress_total) {
    // The bar's upper bound is 16 bits wide: the quotient is cut to fit.
    uint16_t upper = uint16_t(uint32_t(progress_total / 1024) & 0xFFFF);
    return MAKELPARAM(0, upper);
}

INT_PTR CALLBACK progress_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        PostMessageA(dialog, WM_RUN_SEQUENCE, 0, 0);
        return FALSE;
    }
    if (message == WM_INITDIALOG) SetWindowLongPtrA(dialog, DWLP_USER, LONG_PTR(lparam));
    InstallContext* install = (InstallContext*)GetWindowLongPtrA(dialog, DWLP_USER);
    if (!install) return FALSE;  // messages before WM_INITDIALOG
    switch (message) {
        case WM_INITDIALOG: {
            const ConfigBlock* config = install->flow.config;
            install->messages.dialog = dialog;
            SetDlgItemTextW(dialog, CONTROL_PROGRESS_TEXT, installer_text(install, TEXT_PROGRESS));
            lay_out(dialog, installer_text(install, TEXT_PROGRESS));
            SendMessageA(GetDlgItem(dialog, CONTROL_PROGRESS_BAR), PROGRESS_SET_RANGE, 0,
                         progress_range(config_progress_total(config)));
            install->sequence.progress = TransferProgress{on_bytes_written, on_tick, install};
            SetWindowTextW(dialog, install->flow.caption_text);
            show_icon_for_dpi(install, dialog, window_dpi(dialog));
            return TRUE;
        }
        case WM_DPICHANGED:
            // The dialog manager lays the dialog and its font out anew for
            // the new DPI; the icon is the dialog's own.
            show_icon_for_dpi(install, dialog, HIWORD(wparam));
            return FALSE;
        case WM_DESTROY:
            if (install->dialog.icon) DestroyIcon(install->dialog.icon);
            install->dialog.icon = nullptr;
            return FALSE;
        case WM_RUN_SEQUENCE:
            // Paints during the sequence's message pumping post this again.
            if (install->dialog.sequence_pending == 1) {
                install->dialog.sequence_pending = 0;
                install->dialog.succeeded = run_install_sequence(install);
            }
            return FALSE;
        default:
            return FALSE;
    }
}
