// Program entry: a hidden driver window whose first message runs the install
// flow once; destroying the window ends the message loop and the process,
// whose exit code tells how the install went (installer.h).
#include "app/installer.h"

namespace {

const char kClassName[] = "SsInstaller";

// The program's one install: large (the texts), so static rather than on the stack.
InstallContext g_install;

typedef BOOL(WINAPI* SetDefaultDllDirectoriesFunction)(DWORD);
typedef BOOL(WINAPI* SetDllDirectoryFunction)(const char*);

// An installer usually runs from a downloads folder, where anyone can drop a
// DLL: libraries that the system loads on the program's behalf come from the
// system directory only, and never from the current directory.
void restrict_library_search() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return;
    SetDefaultDllDirectoriesFunction set_default =
        (SetDefaultDllDirectoriesFunction)(void*)GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (set_default && set_default(0x800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */)) return;
    SetDllDirectoryFunction set_directory =
        (SetDllDirectoryFunction)(void*)GetProcAddress(kernel, "SetDllDirectoryA");
    if (set_directory) set_directory("");
}

}  // namespace

// The window's creation parameter is the InstallContext.
LRESULT CALLBACK driver_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CREATE) {
        const CREATESTRUCTA* created = (const CREATESTRUCTA*)lparam;
        SetWindowLongPtrA(window, GWLP_USERDATA, LONG_PTR(created->lpCreateParams));
    }
    InstallContext* install = (InstallContext*)GetWindowLongPtrA(window, GWLP_USERDATA);
    switch (message) {
        case WM_CREATE:
            install->driver_window = window;
            PostMessageA(window, WM_START_INSTALL, 0, 0);
            return 1;
        case WM_START_INSTALL: {
            run_install_flow(install);
            DestroyWindow(window);
            return DefWindowProcA(window, message, wparam, lparam);
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 1;
        default:
            return DefWindowProcA(window, message, wparam, lparam);
    }
}

namespace {
int run_installer(HINSTANCE instance) {
    restrict_library_search();
    InstallContext* install = &g_install;
    install->instance = instance;
    reset_install_context(install);

    WNDCLASSEXA window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = driver_window_proc;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(RESOURCE_ICON));
    window_class.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512) /* IDC_ARROW */);
    window_class.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    window_class.lpszClassName = kClassName;
    window_class.hIconSm = (HICON)LoadImageA(instance, MAKEINTRESOURCEA(RESOURCE_ICON), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR);
    RegisterClassExA(&window_class);

    HWND window = CreateWindowExA(
        0, kClassName, kClassName, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT,
        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, install);
    // Without its window the flow would never start: run it all the same,
    // its message boxes and dialog then owned by nobody.
    if (!window) return run_install_flow(install);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return install->flow.exit_code;
}
}  // namespace

// The program's entry, without the C runtime's start-up: the stub needs none
// of it (no arguments, no constructors of globals, no exceptions), and it
// would cost the installer a seventh of its size. Optimised as a whole
// program, the stub keeps this one function visible to the linker.
extern "C" __attribute__((externally_visible)) void WINAPI WinMainCRTStartup() {
    ExitProcess(UINT(run_installer(GetModuleHandleA(nullptr))));
}
