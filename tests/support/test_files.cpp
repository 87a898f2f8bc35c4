/*
 * Test file helpers built on stdio and std::filesystem. A failure to open leaves a missing file or
 * an empty result rather than an error. The exception is write_sparse_file, which returns false.
 */
#include "support/test_files.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

TempFile::TempFile(const char* stem) {
    // A counter per process keeps names apart. Any leftover file of the same name is removed at
    // once.
    static int serial = 0;
    path_ = std::string("tmp_") + stem + "_" + std::to_string(++serial) + ".bin";
    std::remove(path_.c_str());
}

TempFile::~TempFile() { std::remove(path_.c_str()); }

void write_file(const char* path, const Bytes& bytes) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

Bytes read_file(const char* path) {
    Bytes out;
    FILE* f = std::fopen(path, "rb");
    if (!f) return out;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.insert(out.end(), chunk, chunk + got);
    std::fclose(f);
    return out;
}

bool file_exists(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

Bytes bytes_of(const char* text) { return Bytes(text, text + std::strlen(text)); }

Bytes pattern_bytes(size_t size, uint32_t seed) {
    Bytes out(size);
    // A 13, 17, 5 xorshift, whose top byte gives each output byte. The + 1 keeps seed 0 from
    // starting at 0, where the xorshift would stay forever.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = uint8_t(x >> 24);
    }
    return out;
}

bool write_sparse_file(const char* path, int64_t size, const std::vector<FilePiece>& pieces) {
    write_file(path, Bytes());
    std::error_code ec;
    std::filesystem::resize_file(path, uintmax_t(size), ec);  // a hole, not written zeros
    if (ec) return false;
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    for (const FilePiece& p : pieces) {
        f.seekp(std::streamoff(p.offset));
        f.write(reinterpret_cast<const char*>(p.bytes.data()), std::streamsize(p.bytes.size()));
    }
    f.close();
    // A piece that reaches past size grows the file, and so yields false.
    return !f.fail() && std::filesystem::file_size(path, ec) == uintmax_t(size) && !ec;
}
