// Helper for the tests that start programs: writes its own command line,
// byte for byte, to the file that SS_RECORD_FILE names (through a temporary
// file, so that a reader never sees half of it).
#include <windows.h>

#include <cstdio>
#include <cstring>

int main() {
    // Tell a waiting WinExec that start-up is over.
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    char target[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("SS_RECORD_FILE", target, sizeof target);
    if (length == 0 || length >= sizeof target - 4) return 1;
    char temporary[MAX_PATH];
    snprintf(temporary, sizeof temporary, "%s.tmp", target);
    FILE* file = fopen(temporary, "wb");
    if (!file) return 1;
    const char* line = GetCommandLineA();
    fwrite(line, 1, strlen(line), file);
    fclose(file);
    return MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
