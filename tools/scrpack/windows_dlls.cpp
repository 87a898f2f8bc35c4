// The DLLs every supported Windows (Vista to 11) carries in its system
// directory: a program may import these without shipping them. Everything
// else (the GCC and MSVC runtimes among it) must be linked in or installed.
#include <string>

#include "tools/scrpack/build.h"

namespace build {

namespace {

// Lower case, each between spaces.
const char kWindowsDlls[] =
    " advapi32.dll avifil32.dll avrt.dll bcrypt.dll cfgmgr32.dll comctl32.dll "
    "comdlg32.dll crypt32.dll d2d1.dll d3d10.dll d3d10_1.dll d3d11.dll d3d8.dll "
    "d3d9.dll dbghelp.dll ddraw.dll dinput.dll dinput8.dll dnsapi.dll dsound.dll "
    "dwmapi.dll dwrite.dll dxgi.dll gdi32.dll gdiplus.dll glu32.dll hid.dll "
    "imagehlp.dll imm32.dll iphlpapi.dll kernel32.dll mpr.dll msacm32.dll "
    "msimg32.dll msvcrt.dll msvfw32.dll mswsock.dll netapi32.dll ntdll.dll ole32.dll "
    "oleacc.dll oleaut32.dll opengl32.dll powrprof.dll psapi.dll rpcrt4.dll "
    "scrnsave.dll secur32.dll setupapi.dll shell32.dll shfolder.dll shlwapi.dll "
    "ucrtbase.dll urlmon.dll user32.dll userenv.dll usp10.dll uxtheme.dll "
    "version.dll windowscodecs.dll winhttp.dll wininet.dll winmm.dll winspool.drv "
    "wintrust.dll ws2_32.dll wsock32.dll wtsapi32.dll ";

}  // namespace

bool windows_provides(const std::string& dll) {
    std::string lower = dll;
    for (char& c : lower) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    // The API sets of Windows 7 and later, the universal C runtime's among
    // them (Windows 10 carries it; Windows 7 and 8 get it with their updates).
    if (lower.rfind("api-ms-win-", 0) == 0 || lower.rfind("ext-ms-win-", 0) == 0) return true;
    return lower.find(' ') == std::string::npos &&
           std::string(kWindowsDlls).find(" " + lower + " ") != std::string::npos;
}

}  // namespace build
