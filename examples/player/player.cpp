// The sample screensaver's player: a program with its movie behind it.
//
//   Aquarium.exe              describes the movie carried at its own end
//   Aquarium.exe FILE         describes the movie in FILE (the preview, Aquarium.prv)
//   Aquarium.exe /q [FILE]    shows nothing; exit code 0 when the movie is sound, 3 otherwise
//
// The movie sits right before an 8-byte trailer at the end of the file: the
// magic 0xFA123456 and the movie's length, both little-endian 32-bit. This
// sample does not play the movie; it reads and checks its header.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kTrailerMagic = 0xFA123456u;

struct Movie {
    uint32_t offset;  // where the movie starts in the file
    uint32_t length;
    unsigned char header[32];  // its first bytes
    uint32_t header_length;
};

uint32_t u32(const unsigned char* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool read_at(HANDLE f, uint32_t offset, void* buf, DWORD count) {
    if (SetFilePointer(f, static_cast<LONG>(offset), nullptr, FILE_BEGIN) ==
        INVALID_SET_FILE_POINTER)
        return false;
    DWORD got = 0;
    return ReadFile(f, buf, count, &got, nullptr) && got == count;
}

// whole_file: the file is the movie; otherwise the movie is found by the trailer.
bool find_movie(const char* path, bool whole_file, Movie& m) {
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    bool ok = false;
    DWORD size = GetFileSize(f, nullptr);
    if (size != INVALID_FILE_SIZE && size < 0x80000000u) {
        if (whole_file) {
            m.offset = 0;
            m.length = size;
            ok = size > 0;
        } else if (size >= 8) {
            unsigned char trailer[8];
            if (read_at(f, size - 8, trailer, 8) && u32(trailer) == kTrailerMagic) {
                int32_t n = static_cast<int32_t>(u32(trailer + 4));
                // The movie is shorter than the program in front of it.
                if (n > 0 && static_cast<uint32_t>(n) < size - 8 - static_cast<uint32_t>(n)) {
                    m.offset = size - 8 - static_cast<uint32_t>(n);
                    m.length = static_cast<uint32_t>(n);
                    ok = true;
                }
            }
        }
        if (ok) {
            m.header_length = m.length < sizeof m.header ? m.length : sizeof m.header;
            ok = read_at(f, m.offset, m.header, m.header_length);
        }
    }
    CloseHandle(f);
    return ok;
}

// Reads `count` bits, most significant first, from p at bit position *pos.
uint32_t bits(const unsigned char* p, uint32_t limit, int* pos, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++*pos) {
        uint32_t byte = static_cast<uint32_t>(*pos / 8);
        uint32_t bit = byte < limit ? (p[byte] >> (7 - *pos % 8)) & 1 : 0;
        v = v << 1 | bit;
    }
    return v;
}

// Describes an SWF header into text; false when it is not one.
bool describe(const Movie& m, char* text, size_t size) {
    const unsigned char* h = m.header;
    if (m.header_length < 17 || (h[0] != 'F' && h[0] != 'C') || h[1] != 'W' || h[2] != 'S')
        return false;
    uint32_t declared = u32(h + 4);
    if (h[0] == 'F' && declared != m.length) return false;
    if (h[0] == 'C') {
        std::snprintf(text, size, "a compressed movie of %u bytes, SWF version %u", m.length, h[3]);
        return true;
    }
    int pos = 8 * 8;
    int nbits = static_cast<int>(bits(h, m.header_length, &pos, 5));
    int32_t box[4];
    for (int32_t& v : box) v = static_cast<int32_t>(bits(h, m.header_length, &pos, nbits));
    uint32_t after = static_cast<uint32_t>((pos + 7) / 8);
    if (after + 4 > m.header_length) return false;
    unsigned rate = h[after + 1], frames = h[after + 2] | h[after + 3] << 8;
    std::snprintf(text, size,
                  "a movie of %u bytes, SWF version %u, %d x %d at %u frames a second, "
                  "%u frames",
                  m.length, h[3], (box[1] - box[0]) / 20, (box[3] - box[2]) / 20, rate, frames);
    return true;
}

// The first argument after the program name, without quotes; empty if none.
// A leading /q (any case) is taken off and reported.
void parse_args(char* file, size_t size, bool* quiet) {
    const char* p = GetCommandLineA();
    if (*p == '"') {
        for (++p; *p && *p != '"'; ++p) {
        }
        if (*p) ++p;
    } else {
        while (*p && *p != ' ' && *p != '\t') ++p;
    }
    *quiet = false;
    file[0] = '\0';
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) return;
        if ((p[0] == '/' || p[0] == '-') && (p[1] == 'q' || p[1] == 'Q') &&
            (p[2] == '\0' || p[2] == ' ')) {
            *quiet = true;
            p += 2;
            continue;
        }
        size_t n = 0;
        if (*p == '"') {
            for (++p; *p && *p != '"' && n + 1 < size; ++p) file[n++] = *p;
        } else {
            for (; *p && *p != ' ' && *p != '\t' && n + 1 < size; ++p) file[n++] = *p;
        }
        file[n] = '\0';
        return;
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char file[MAX_PATH];
    bool quiet = false;
    parse_args(file, sizeof file, &quiet);
    bool own = file[0] == '\0';
    if (own) {
        DWORD n = GetModuleFileNameA(nullptr, file, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return 3;
    }
    Movie m = {};
    char what[256];
    bool sound = find_movie(file, !own, m) && describe(m, what, sizeof what);
    if (!quiet) {
        char text[600];
        if (sound)
            std::snprintf(text, sizeof text, "Aquarium player\n\n%s carries %s.", file, what);
        else
            std::snprintf(text, sizeof text, "Aquarium player\n\nNo movie found in %s.", file);
        MessageBoxA(nullptr, text, "Aquarium",
                    MB_OK | (sound ? MB_ICONINFORMATION : MB_ICONWARNING));
    }
    return sound ? 0 : 3;
}
