// Windows programs as scrpack reads them: the headers and sections of an
// installer stub, a screensaver or a player, their import tables, and the
// sections that hold a given offset. The headers are read by the format's
// one PE reader (format/pe_reader.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/pe_reader.h"

namespace build {

struct PeSection {
    std::string name;
    uint32_t virtual_size = 0, rva = 0, raw_size = 0, raw_offset = 0, characteristics = 0;
};

struct PeImage {
    PeHeaders headers{};  // as the reader found them: file offsets and counts
    std::vector<PeSection> sections;
};
// Starts with "MZ": a Windows program, whose headers must then be sound.
bool looks_like_pe(const std::vector<uint8_t>& bytes);
// Reads the headers, which must be whole and their data directories all
// inside the optional header; nullptr, or what is wrong with them. bytes may
// be the start of a file of file_size bytes: its sections are then held to
// that size.
const char* read_pe(const std::vector<uint8_t>& bytes, PeImage* image, uint64_t file_size = 0);
// Where section index's header lies in a program read_pe accepted (its
// table lies whole in the bytes it read).
uint32_t section_header_at(const PeImage& image, size_t index);
// Where the headers and the sections' raw data end: the bytes to read of a
// program whose headers read_pe took from its start.
uint64_t image_extent(const PeImage& image);
// The file offset of an RVA that has raw data, or -1.
int64_t rva_offset(const PeImage& image, uint32_t rva);
// The DLLs the program's import table names, in its order; bounded: at most
// kMaxImportedDlls names of at most kMaxDllName bytes, all within bytes.
// nullptr, or what is wrong with the table.
const uint32_t kMaxImportedDlls = 1024;
const size_t kMaxDllName = 255;
const char* imported_dlls(const std::vector<uint8_t>& bytes, const PeImage& image,
                          std::vector<std::string>* names);
// How many of a section's raw bytes the loader maps: those within its
// virtual size, all of them when that is 0.
uint32_t mapped_raw_size(const PeSection& s);
// The section whose mapped raw data hold [offset, offset + length), or nullptr.
const PeSection* section_holding(const PeImage& image, uint64_t offset, uint64_t length);
// The section whose raw data hold offset, or nullptr.
const PeSection* section_touching(const PeImage& image, uint64_t offset);
std::string section_kind(const PeSection& s);  // "code", "read-only data", ...
bool writable_initialised(const PeSection& s);

}  // namespace build
