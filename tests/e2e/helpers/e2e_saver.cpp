// A screensaver stand-in for the end-to-end tests. It carries the settings
// marker like a real one, and whenever it runs it appends its command line
// and the 28 bytes at the marker's place to the file that SS_RECORD_FILE
// names, so a test sees how it was started and what the installer patched.
#include <windows.h>

#include <cstdio>

namespace {
// volatile: the installer changes these bytes in the file after linking.
alignas(16) __attribute__((used)) volatile unsigned char g_settings[32] = {'1', 'U', 'L', 'G',
                                                                           '2', 'U', 'L', 'G'};
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char target[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("SS_RECORD_FILE", target, sizeof target);
    if (length == 0 || length >= sizeof target) return 1;
    FILE* file = fopen(target, "ab");
    if (!file) return 1;
    fprintf(file, "cmd=%s\nsettings=", GetCommandLineA());
    for (int i = 0; i < 28; i++) fprintf(file, "%02x", unsigned(g_settings[i]));
    fprintf(file, "\n");
    fclose(file);
    return 0;
}
