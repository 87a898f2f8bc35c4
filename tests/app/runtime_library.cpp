// A stand-in for the screensaver's runtime library: exports "Version" with
// the value it is built with, or no export at all.
#include <windows.h>

#ifdef SS_RUNTIME_VERSION
extern "C" __declspec(dllexport) int Version() { return SS_RUNTIME_VERSION; }
#else
extern "C" __declspec(dllexport) int Revision() { return 9; }
#endif

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
