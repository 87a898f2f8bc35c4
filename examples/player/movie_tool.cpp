// Host tool for the sample player: makes a placeholder movie, joins a player
// program and a movie into one file with the trailer that locates the movie,
// and checks such a file.
//
//   movie_tool make-movie OUT [SIZE]    an SWF-like movie of SIZE bytes (default 6144)
//   movie_tool append PLAYER MOVIE OUT  OUT = PLAYER, MOVIE, magic, length
//   movie_tool check FILE MOVIE         FILE ends in MOVIE and a trailer that locates it
//
// The trailer is 8 bytes at the very end: the magic 0xFA123456 and the
// movie's length N, both little-endian 32-bit. The movie must be shorter than
// the program in front of it, or readers refuse the trailer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kTrailerMagic = 0xFA123456u;

bool read_file(const char* path, std::vector<unsigned char>& out) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "movie_tool: cannot open %s\n", path);
        return false;
    }
    out.clear();
    unsigned char buf[16384];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) std::fprintf(stderr, "movie_tool: cannot read %s\n", path);
    return ok;
}

bool write_file(const char* path, const std::vector<unsigned char>& data) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::fprintf(stderr, "movie_tool: cannot create %s\n", path);
        return false;
    }
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "movie_tool: cannot write %s\n", path);
        std::remove(path);
    }
    return ok;
}

void put_u16(std::vector<unsigned char>& v, uint32_t x) {
    v.push_back(static_cast<unsigned char>(x));
    v.push_back(static_cast<unsigned char>(x >> 8));
}

void put_u32(std::vector<unsigned char>& v, uint32_t x) {
    put_u16(v, x & 0xFFFF);
    put_u16(v, x >> 16);
}

uint32_t get_u32(const unsigned char* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Appends a tag header: code and length, the long form when it does not fit 6 bits.
void put_tag(std::vector<unsigned char>& v, uint32_t code, uint32_t length) {
    if (length < 0x3F) {
        put_u16(v, code << 6 | length);
    } else {
        put_u16(v, code << 6 | 0x3F);
        put_u32(v, length);
    }
}

// An uncompressed SWF-like file: "FWS", version 6, its length, a 640 x 480
// frame, 12 frames a second; a background colour, frames separated by a
// binary-data tag of patterned bytes, and the end tag. Deterministic.
std::vector<unsigned char> make_movie(uint32_t size) {
    std::vector<unsigned char> v = {'F', 'W', 'S', 6, 0, 0, 0, 0};
    // Frame rectangle: 5 bits of field size (15), then xmin 0, xmax 12800,
    // ymin 0, ymax 9600 twips, 65 bits padded to 9 bytes.
    const uint32_t fields[4] = {0, 640 * 20, 0, 480 * 20};
    unsigned char rect[9] = {};
    int pos = 0;
    auto write_bits = [&](uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i, ++pos)
            if (value >> i & 1) rect[pos / 8] |= static_cast<unsigned char>(0x80 >> (pos % 8));
    };
    write_bits(15, 5);
    for (uint32_t f : fields) write_bits(f, 15);
    v.insert(v.end(), rect, rect + sizeof rect);
    put_u16(v, 12 << 8);  // frame rate 12.0 in 8.8 fixed point
    size_t frame_count_at = v.size();
    put_u16(v, 0);
    put_tag(v, 9, 3);  // background colour: deep blue
    v.push_back(0x08);
    v.push_back(0x30);
    v.push_back(0x70);
    uint32_t frames = 0;
    uint32_t seed = 0x5EED;
    while (v.size() + 6 + 64 + 2 + 2 < size) {
        uint32_t room = static_cast<uint32_t>(size - v.size() - 6 - 2 - 2);
        uint32_t chunk = room < 1024 ? room : 1024;
        put_tag(v, 87, chunk);  // binary data: a slow wave with some noise
        for (uint32_t i = 0; i < chunk; ++i) {
            seed = seed * 1103515245u + 12345u;
            v.push_back(static_cast<unsigned char>(((frames * 31 + i / 16) & 0x7F) ^ (seed >> 29)));
        }
        put_tag(v, 1, 0);  // show frame
        ++frames;
    }
    while (v.size() + 2 < size) v.push_back(0);  // fill to the exact size
    put_tag(v, 0, 0);                            // end
    v[frame_count_at] = static_cast<unsigned char>(frames);
    v[frame_count_at + 1] = static_cast<unsigned char>(frames >> 8);
    uint32_t length = static_cast<uint32_t>(v.size());
    for (int i = 0; i < 4; ++i) v[4 + i] = static_cast<unsigned char>(length >> (8 * i));
    return v;
}

int cmd_make_movie(int argc, char** argv) {
    if (argc < 3 || argc > 4) return 2;
    long size = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 6144;
    if (size < 128 || size > (1L << 24)) {
        std::fprintf(stderr, "movie_tool: size must be 128 to 16 MiB\n");
        return 2;
    }
    return write_file(argv[2], make_movie(static_cast<uint32_t>(size))) ? 0 : 1;
}

int cmd_append(int argc, char** argv) {
    if (argc != 5) return 2;
    std::vector<unsigned char> player, movie;
    if (!read_file(argv[2], player) || !read_file(argv[3], movie)) return 1;
    if (movie.empty() || movie.size() >= player.size()) {
        std::fprintf(stderr,
                     "movie_tool: the movie (%zu bytes) must be non-empty and shorter "
                     "than the player (%zu bytes)\n",
                     movie.size(), player.size());
        return 1;
    }
    std::vector<unsigned char> out = player;
    out.insert(out.end(), movie.begin(), movie.end());
    put_u32(out, kTrailerMagic);
    put_u32(out, static_cast<uint32_t>(movie.size()));
    return write_file(argv[4], out) ? 0 : 1;
}

int cmd_check(int argc, char** argv) {
    if (argc != 4) return 2;
    std::vector<unsigned char> file, movie;
    if (!read_file(argv[2], file) || !read_file(argv[3], movie)) return 1;
    size_t s = file.size();
    if (s < 8) {
        std::fprintf(stderr, "check: %s is shorter than a trailer\n", argv[2]);
        return 1;
    }
    uint32_t magic = get_u32(&file[s - 8]);
    int32_t n = static_cast<int32_t>(get_u32(&file[s - 4]));
    if (magic != kTrailerMagic) {
        std::fprintf(stderr, "check: magic %08X, want %08X\n", magic, kTrailerMagic);
        return 1;
    }
    if (n <= 0 || static_cast<size_t>(n) != movie.size()) {
        std::fprintf(stderr, "check: trailer length %d, movie has %zu bytes\n", n, movie.size());
        return 1;
    }
    size_t code = s - 8 - static_cast<size_t>(n);
    if (static_cast<size_t>(n) >= code) {
        std::fprintf(stderr, "check: movie of %d bytes is not shorter than the %zu in front\n", n,
                     code);
        return 1;
    }
    if (std::memcmp(&file[code], movie.data(), movie.size()) != 0) {
        std::fprintf(stderr, "check: the bytes at %zu differ from the movie\n", code);
        return 1;
    }
    if (file[0] != 'M' || file[1] != 'Z') {
        std::fprintf(stderr, "check: %s does not start with a program\n", argv[2]);
        return 1;
    }
    std::printf("ok: %zu bytes, program %zu, movie %d at %zu, trailer at %zu\n", s, code, n, code,
                s - 8);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rc = 2;
    if (argc >= 2 && std::strcmp(argv[1], "make-movie") == 0)
        rc = cmd_make_movie(argc, argv);
    else if (argc >= 2 && std::strcmp(argv[1], "append") == 0)
        rc = cmd_append(argc, argv);
    else if (argc >= 2 && std::strcmp(argv[1], "check") == 0)
        rc = cmd_check(argc, argv);
    if (rc == 2)
        std::fprintf(stderr,
                     "usage: movie_tool make-movie OUT [SIZE] | append PLAYER MOVIE OUT | "
                     "check FILE MOVIE\n");
    return rc;
}
