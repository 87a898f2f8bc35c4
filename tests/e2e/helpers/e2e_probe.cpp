// Windows-side helpers of the end-to-end tests, run under Wine beside the
// installer:
//   e2e_probe watch-dialog CAPTION OUT  follow the progress dialog titled CAPTION:
//                                       its text, size, line, icon, bar, and the
//                                       common controls its process loaded
//   e2e_probe box-text CAPTION OUT      the texts of the message box titled CAPTION
//                                       (texts are read as UTF-16 and written as UTF-8)
//   e2e_probe display-window CAPTION OUT  a "Display Properties" window owning a
//                                       dialog titled CAPTION; logs what they get
#include <windows.h>
// tlhelp32.h builds on windows.h.
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const UINT kGetPos = WM_USER + 8;    // PBM_GETPOS
const UINT kGetRange = WM_USER + 7;  // PBM_GETRANGE

void write_text(const char* path, const std::string& text) {
    std::string temporary = std::string(path) + ".tmp";
    FILE* file = fopen(temporary.c_str(), "wb");
    if (!file) return;
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
    MoveFileExA(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING);
}

// A window's text read as UTF-16, as a screen reader reads it, written as UTF-8.
std::string text_of(HWND window) {
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, sizeof text / sizeof *text);
    char utf8[4096] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    return utf8;
}

// The visible "#32770" window titled caption that has (or has not) the
// progress bar, control 1000.
HWND find_dialog(const char* caption, bool with_bar) {
    HWND window = nullptr;
    while ((window = FindWindowExA(nullptr, window, "#32770", caption)) != nullptr) {
        if (!IsWindowVisible(window)) continue;
        if ((GetDlgItem(window, 1000) != nullptr) == with_bar) return window;
    }
    return nullptr;
}

HWND wait_for_dialog(const char* caption, bool with_bar, DWORD ms) {
    for (DWORD waited = 0; waited < ms; waited += 5) {
        HWND window = find_dialog(caption, with_bar);
        if (window) return window;
        Sleep(5);
    }
    return nullptr;
}

// The window of caption that wait_for_dialog finds within a minute; without
// one, "not-found" goes to out and the answer is nullptr.
HWND wait_or_report(const char* caption, bool with_bar, const char* out) {
    HWND window = wait_for_dialog(caption, with_bar, 60000);
    if (!window) write_text(out, "not-found\n");
    return window;
}

std::string rect_text(HWND window) {
    RECT rect = {};  // stays zero, and fails the checks, if the window is gone
    GetWindowRect(window, &rect);
    return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
           std::to_string(rect.right - rect.left) + "," + std::to_string(rect.bottom - rect.top);
}

// module= lines: the common controls the window's process has loaded.
std::string comctl_modules(HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process);
    if (snapshot == INVALID_HANDLE_VALUE) return "module=unknown\n";
    std::string log;
    MODULEENTRY32 module = {};
    module.dwSize = sizeof module;
    for (BOOL more = Module32First(snapshot, &module); more; more = Module32Next(snapshot, &module))
        if (_stricmp(module.szModule, "comctl32.dll") == 0)
            log += std::string("module=") + module.szExePath + "\n";
    CloseHandle(snapshot);
    return log;
}

// The height the text of control needs at its width, measured here with the
// dialog's font made anew (the shell's dialog font, 8 points at the screen's
// DPI) and drawn as a static control draws it; one line's height; whether it shows
// an '&' as written (SS_NOPREFIX).
std::string text_need(HWND control) {
    RECT client = {};
    GetClientRect(control, &client);
    wchar_t text[1024] = {};
    GetWindowTextW(control, text, sizeof text / sizeof *text);
    HDC dc = GetDC(nullptr);
    HFONT font = CreateFontW(-MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0,
                             0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"MS Shell Dlg 2");
    HGDIOBJ old = SelectObject(dc, font);
    RECT need = {0, 0, client.right, 0};
    DrawTextW(dc, text, -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    RECT one = {0, 0, client.right, 0};
    DrawTextW(dc, L"A", -1, &one, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    bool as_written = (GetWindowLongW(control, GWL_STYLE) & SS_NOPREFIX) != 0;
    return "need=" + std::to_string(need.bottom) + "\none=" + std::to_string(one.bottom) +
           "\nnoprefix=" + (as_written ? "1" : "0") + "\n";
}

// Lines: text=, rect=, line=, need=, one=, noprefix=, bar=, icon=, module=, range=,
// pos= for each new position, then ended.
int watch_dialog(const char* caption, const char* out) {
    HWND dialog = wait_or_report(caption, true, out);
    if (!dialog) return 1;
    HWND bar = GetDlgItem(dialog, 1000);
    std::string log = "text=" + text_of(GetDlgItem(dialog, 1001)) + "\n";
    log += "rect=" + rect_text(dialog) + "\n";
    // The text's line is 10 dialog units high: a font's height and a quarter.
    log += "line=" + rect_text(GetDlgItem(dialog, 1001)) + "\n";
    log += text_need(GetDlgItem(dialog, 1001));
    log += "bar=" + rect_text(bar) + "\n";
    // A static icon control takes the size of the icon it shows.
    log += "icon=" + rect_text(GetDlgItem(dialog, 200)) + "\n";
    log += comctl_modules(dialog);
    DWORD_PTR high = 0;
    SendMessageTimeoutA(bar, kGetRange, FALSE, 0, SMTO_ABORTIFHUNG, 5000, &high);
    log += "range=" + std::to_string(high) + "\n";
    long last = -1;
    for (DWORD waited = 0; waited < 120000; waited += 2) {
        if (!IsWindow(dialog) || !IsWindowVisible(dialog)) break;
        DWORD_PTR position = 0;
        if (SendMessageTimeoutA(bar, kGetPos, 0, 0, SMTO_ABORTIFHUNG, 1000, &position) &&
            long(position) != last) {
            last = long(position);
            log += "pos=" + std::to_string(last) + "\n";
        }
        Sleep(2);
    }
    log += IsWindow(dialog) && IsWindowVisible(dialog) ? "timeout\n" : "ended\n";
    write_text(out, log);
    return 0;
}

BOOL CALLBACK collect_text(HWND child, LPARAM param) {
    char class_name[64] = {};
    GetClassNameA(child, class_name, sizeof class_name);
    const char* kind = _stricmp(class_name, "Static") == 0   ? "static="
                       : _stricmp(class_name, "Button") == 0 ? "button="
                                                             : nullptr;
    std::string text = text_of(child);
    if (kind && !text.empty()) *reinterpret_cast<std::string*>(param) += kind + text + "\n";
    return TRUE;
}

int box_text(const char* caption, const char* out) {
    HWND box = wait_or_report(caption, false, out);
    if (!box) return 1;
    std::string log;
    EnumChildWindows(box, collect_text, (LPARAM)&log);
    write_text(out, log);
    return 0;
}

struct DisplayState {
    HWND display;
    HWND dialog;
    std::string log;
} g_display;

LRESULT CALLBACK display_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COMMAND) {
        g_display.log += std::string(window == g_display.dialog ? "dialog" : "display") +
                         " command " + std::to_string(LOWORD(wparam)) + "\n";
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

int display_window(const char* caption, const char* out) {
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = display_proc;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = "E2eDisplay";
    RegisterClassA(&window_class);
    g_display.display =
        CreateWindowExA(0, "E2eDisplay", "Display Properties", WS_POPUP | WS_VISIBLE, 10, 10, 300,
                        200, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    g_display.dialog =
        CreateWindowExA(0, "E2eDisplay", caption, WS_POPUP | WS_VISIBLE, 40, 40, 200, 100,
                        g_display.display, nullptr, GetModuleHandleA(nullptr), nullptr);
    write_text((std::string(out) + ".ready").c_str(), "ready\n");
    SetTimer(nullptr, 0, 60000, nullptr);
    MSG message;
    BOOL got;
    while ((got = GetMessageA(&message, nullptr, 0, 0)) > 0) {
        if (message.message == WM_TIMER) {
            g_display.log += "timeout\n";
            break;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    if (got == 0) g_display.log += "quit\n";
    write_text(out, g_display.log);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Reads other programs' windows in real pixels, whatever the DPI.
    SetProcessDPIAware();
    if (argc >= 4 && strcmp(argv[1], "watch-dialog") == 0) return watch_dialog(argv[2], argv[3]);
    if (argc >= 4 && strcmp(argv[1], "box-text") == 0) return box_text(argv[2], argv[3]);
    if (argc >= 4 && strcmp(argv[1], "display-window") == 0)
        return display_window(argv[2], argv[3]);
    fprintf(stderr, "usage: e2e_probe watch-dialog|box-text|display-window CAPTION OUT\n");
    return 2;
}
