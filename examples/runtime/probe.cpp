// Loads a runtime library by its path and prints what its "Version" export
// returns.
//   runtime_probe PATH            exit code: the version
//   runtime_probe PATH EXPECTED   exit code: 0 when the version is EXPECTED, else 1
// 100: the library cannot be loaded; 101: it has no such export.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: runtime_probe PATH [EXPECTED]\n");
        return 100;
    }
    char path[MAX_PATH];
    int n = 0;
    for (; argv[1][n] && n + 1 < MAX_PATH; ++n) path[n] = argv[1][n] == '/' ? '\\' : argv[1][n];
    path[n] = '\0';
    // By path only: the library's own folder for its dependencies, never the
    // current directory.
    HMODULE lib = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!lib) {
        std::printf("cannot load %s (error %lu)\n", path, GetLastError());
        return 100;
    }
    typedef int (*VersionFn)(void);
    VersionFn version =
        reinterpret_cast<VersionFn>(reinterpret_cast<void*>(GetProcAddress(lib, "Version")));
    if (!version) {
        std::printf("%s has no Version export\n", path);
        FreeLibrary(lib);
        return 101;
    }
    int v = version();
    std::printf("Version=%d\n", v);
    FreeLibrary(lib);
    if (argc == 3) return v == std::atoi(argv[2]) ? 0 : 1;
    return v;
}
