// Small file helpers for tests that run natively and under Wine alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// A file name in the working directory, unique within the run; the file is
// removed when the object goes.
class TempFile {
  public:
    explicit TempFile(const char* stem);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const char* path() const { return path_.c_str(); }

  private:
    std::string path_;
};

void write_file(const char* path, const Bytes& bytes);
Bytes read_file(const char* path);
bool file_exists(const char* path);
Bytes bytes_of(const char* text);                 // without the terminator
Bytes pattern_bytes(size_t size, uint32_t seed);  // deterministic noise

// A file of size bytes, zero but for pieces written at their offsets, made
// sparse so that files of gigabytes cost no disk. False on failure.
struct FilePiece {
    int64_t offset;
    Bytes bytes;
};
bool write_sparse_file(const char* path, int64_t size, const std::vector<FilePiece>& pieces);
