// Reads an installer's icon group and version information back through
// Windows itself: resource_probe FILE ICO prints the version strings, the
// fixed version, and whether the icon group 200 holds the .ico's images.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Reads the whole file in 4 KiB chunks. A file that cannot be opened gives an empty vector, and
// print_icon then finds no .ico entries to compare.
std::vector<unsigned char> read_all(const char* path) {
    std::vector<unsigned char> bytes;
    FILE* f = std::fopen(path, "rb");
    if (!f) return bytes;
    unsigned char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(f);
    return bytes;
}

// Reads a little-endian 32-bit value. The top byte is widened to unsigned before its shift of 24,
// so bit 31 is never shifted into a signed int.
unsigned le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | unsigned(p[3]) << 24; }

// Asks Windows for the size of FILE's version block, then reads it. Prints one Key=value line for
// each of the five strings, with an empty value when a string is absent, and then the four 16-bit
// parts of the fixed version.
void print_versions(const char* file) {
    wchar_t wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, file, -1, wide, MAX_PATH);
    DWORD ignored = 0, size = GetFileVersionInfoSizeW(wide, &ignored);
    // Sized at least 1, so info.data() points at storage even when the size query returned 0.
    std::vector<unsigned char> info(size ? size : 1);
    if (!size || !GetFileVersionInfoW(wide, 0, size, info.data())) {
        std::printf("version: none\n");
        return;
    }
    const wchar_t* keys[] = {L"CompanyName", L"ProductName", L"FileDescription", L"FileVersion",
                             L"LegalCopyright"};
    for (const wchar_t* key : keys) {
        wchar_t query[96];
        wsprintfW(query, L"\\StringFileInfo\\040904B0\\%s", key);
        void* value = nullptr;
        UINT length = 0;
        char utf8[512] = "";
        // Only a value that was found and is non-empty is converted. Otherwise utf8 stays empty
        // and the line prints as "Key=".
        if (VerQueryValueW(info.data(), query, &value, &length) && length)
            WideCharToMultiByte(CP_UTF8, 0, static_cast<wchar_t*>(value), -1, utf8, sizeof utf8, nullptr, nullptr);
        char name[64];
        WideCharToMultiByte(CP_UTF8, 0, key, -1, name, sizeof name, nullptr, nullptr);
        std::printf("%s=%s\n", name, utf8);
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The most significant word of each DWORD is the first and third part. For example, 0x00010002
    // and 0x00030004 print as 1.2.3.4.
    if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed)
        std::printf("fixed=%lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF,
                    fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF);
}

// Loads FILE as data only and finds icon group 200 of resource type 14, the icon groups. For each
// 14-byte group entry it loads the type-3 icon image that the entry's last two bytes name. An
// image counts as "the same" when the .ico entry at the same index gives the same size and its
// bytes at that entry's offset match. It counts as loading when Windows builds an icon from it.
void print_icon(const char* file, const char* ico_path) {
    HMODULE module = LoadLibraryExA(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC group = module ? FindResourceA(module, MAKEINTRESOURCEA(200), MAKEINTRESOURCEA(14)) : nullptr;
    if (!group) {
        std::printf("icon: no group 200\n");
        return;
    }
    const unsigned char* dir = static_cast<const unsigned char*>(LockResource(LoadResource(module, group)));
    std::vector<unsigned char> ico = read_all(ico_path);
    // The group's image count is the 16-bit value at byte 4, after the reserved word and the type
    // word.
    int count = dir[4] | dir[5] << 8, same = 0, loads = 0;
    for (int i = 0; i < count; i++) {
        const unsigned char* e = dir + 6 + 14 * i;
        int id = e[12] | e[13] << 8;
        HRSRC image = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(3));
        if (!image) continue;
        DWORD size = SizeofResource(module, image);
        const unsigned char* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module, image)));
        // The .ico's entry i lies at 6 + 16*i. With i = 1, the file must hold at least 38 bytes
        // before that entry is read.
        if (ico.size() >= size_t(6 + 16 * (i + 1))) {
            const unsigned char* ie = ico.data() + 6 + 16 * i;
            unsigned isize = le32(ie + 8), ioffset = le32(ie + 12);
            // The size and offset are tested first, so the memcmp runs only when the whole image
            // lies inside the .ico.
            if (isize == size && ioffset + isize <= ico.size() && std::memcmp(ico.data() + ioffset, bytes, size) == 0)
                same++;
        }
        HICON icon = CreateIconFromResourceEx(const_cast<unsigned char*>(bytes), size, TRUE, 0x00030000, 0, 0, 0);
        if (icon) loads++, DestroyIcon(icon);
    }
    std::printf("icon: %d images, %d the same as the .ico's, %d load\n", count, same, loads);
    FreeLibrary(module);
}

}  // namespace

// Exits with 2 on a wrong argument count and otherwise always with 0. The results are only in what
// it prints.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: resource_probe FILE ICO\n");
        return 2;
    }
    print_versions(argv[1]);
    print_icon(argv[1], argv[2]);
    return 0;
}
