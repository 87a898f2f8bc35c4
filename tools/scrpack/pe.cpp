// scrpack build, reading Windows programs: the headers and sections of a PE
// image, to say where in it a byte lies.
#include "tools/scrpack/pe.h"

#include <algorithm>
#include <cstring>

#include "format/little_endian.h"

namespace build {

bool looks_like_pe(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 2 && load_le16(bytes.data()) == PE_DOS_MAGIC;
}

// Clears image first, so no sections from an earlier call carry over. The function returns nullptr
// when the headers are whole, every data directory lies inside the optional header, and no
// section's raw data runs past file_size.
const char* read_pe(const std::vector<uint8_t>& bytes, PeImage* image, uint64_t file_size) {
    *image = PeImage{};
    // file_size defaults to 0, so taking the larger of it and bytes.size() holds the sections to
    // the bytes themselves when no size is given. A 64 KiB read of a 1 MiB file keeps 1 MiB.
    if (file_size < bytes.size()) file_size = bytes.size();
    // Headers lie at the start: a longer span is read as its first 4 GiB.
    const uint32_t length = bytes.size() < UINT32_MAX ? uint32_t(bytes.size()) : UINT32_MAX;
    // h refers into image->headers, so it sees what pe_read_headers writes on the next line.
    const PeHeaders& h = image->headers;
    PeStage stage = pe_read_headers(bytes.data(), length, &image->headers);
    switch (stage) {
        case PE_NO_DOS_HEADER:
            return "it has no MZ header";
        case PE_NO_SIGNATURE:
        case PE_FILE_HEADER_CUT:
            return "its MZ header points at no PE header";
        case PE_NO_OPTIONAL_MAGIC:
        case PE_OPTIONAL_CUT:
            return "its optional header is cut short";
        case PE_UNKNOWN_MAGIC:
            return "its optional header is neither PE32 nor PE32+";
        // A cut section table still falls through to the directory check, so bad directories are
        // reported before the cut table.
        case PE_SECTIONS_CUT:
        case PE_SOUND:
            break;
    }
    if (pe_directories_inside(&h) < h.directory_count)
        return "its data directories run past its optional header";
    if (stage != PE_SOUND) return "its section table is cut short";
    for (uint32_t i = 0; i < h.section_count; i++) {
        // Past PE_SOUND the whole section table lies within length, so each header read here stays
        // inside bytes.
        const uint8_t* at = bytes.data() + pe_section_at(&h, length, i);
        PeSection s;
        const char* name = reinterpret_cast<const char*>(at + PE_SECTION_NAME);
        // A full 8-byte name has no NUL, so strnlen caps it at 8.
        s.name.assign(name, strnlen(name, 8));
        s.virtual_size = load_le32(at + PE_SECTION_VIRTUAL_SIZE);
        s.rva = load_le32(at + PE_SECTION_RVA);
        s.raw_size = load_le32(at + PE_SECTION_RAW_SIZE);
        s.raw_offset = load_le32(at + PE_SECTION_RAW_OFFSET);
        s.characteristics = load_le32(at + PE_SECTION_CHARACTERISTICS);
        // A section with no raw data has no file span to check. The sum is taken in 64 bits, so
        // 0xFFFFF000 + 0x2000 cannot wrap to a small value.
        if (s.raw_size && uint64_t(s.raw_offset) + s.raw_size > file_size)
            return "a section runs past the end of the file";
        image->sections.push_back(s);
    }
    return nullptr;
}

uint32_t section_header_at(const PeImage& image, size_t index) {
    return image.headers.sections_at + uint32_t(index) * PE_SECTION_HEADER_SIZE;
}

// With virtual size 0x1200 and raw size 0x1400 the loader maps 0x1200; with virtual size 0 it maps
// all 0x1400.
uint32_t mapped_raw_size(const PeSection& s) {
    return s.virtual_size && s.virtual_size < s.raw_size ? s.virtual_size : s.raw_size;
}

uint64_t image_extent(const PeImage& image) {
    // Starts at the end of the section table, so a program whose sections have no raw data still
    // yields its headers.
    uint64_t end =
        image.headers.sections_at + uint64_t(image.sections.size()) * PE_SECTION_HEADER_SIZE;
    for (const PeSection& s : image.sections)
        end = std::max<uint64_t>(end, uint64_t(s.raw_offset) + s.raw_size);
    return end;
}

int64_t rva_offset(const PeImage& image, uint32_t rva) {
    for (const PeSection& s : image.sections) {
        // An RVA in the zero-filled tail past raw_size still matches this section and gives -1
        // rather than a later section's offset. With raw 0x1000 and virtual 0x2000, an offset of
        // 0x1500 into the section gives -1.
        uint32_t span = std::max(s.virtual_size, s.raw_size);
        if (rva >= s.rva && rva - s.rva < span)
            return rva - s.rva < s.raw_size ? int64_t(s.raw_offset) + (rva - s.rva) : -1;
    }
    return -1;
}

const char* imported_dlls(const std::vector<uint8_t>& bytes, const PeImage& image,
                          std::vector<std::string>* names) {
    names->clear();
    uint32_t directory = pe_directory_at(&image.headers, PE_DIRECTORY_IMPORT);
    // A missing directory or an RVA of 0 means the program imports nothing, which is not an error.
    if (directory == 0) return nullptr;
    uint32_t rva = load_le32(bytes.data() + directory);
    if (rva == 0) return nullptr;
    int64_t at = rva_offset(image, rva);
    // One 20-byte descriptor per DLL, up to an all-zero one.
    for (uint32_t i = 0;; i++, at += 20) {
        // Each descriptor is bounds-checked before it is read, and the count limit ends a table
        // that never reaches its all-zero terminator.
        if (at < 0 || uint64_t(at) + 20 > bytes.size())
            return "its import table lies outside the file";
        if (i == kMaxImportedDlls) return "its import table names more DLLs than a program does";
        const uint8_t* d = bytes.data() + at;
        bool last = true;
        for (int k = 0; k < 20; k++) last = last && d[k] == 0;
        if (last) return nullptr;
        // The name's RVA sits at byte 12 of the descriptor.
        int64_t name = rva_offset(image, load_le32(d + 12));
        if (name < 0 || uint64_t(name) >= bytes.size())
            return "a DLL name of its import table lies outside the file";
        const char* text = reinterpret_cast<const char*>(bytes.data() + name);
        // The limit never passes the end of bytes. A length of kMaxDllName + 1 means too long, and
        // a length reaching the end means no NUL was found.
        size_t length =
            strnlen(text, std::min<size_t>(bytes.size() - size_t(name), kMaxDllName + 1));
        if (length == 0 || length > kMaxDllName || uint64_t(name) + length == bytes.size())
            return "a DLL name of its import table is empty, too long or unterminated";
        names->emplace_back(text, length);
    }
}

const PeSection* section_holding(const PeImage& image, uint64_t offset, uint64_t length) {
    for (const PeSection& s : image.sections) {
        uint64_t mapped = mapped_raw_size(s);
        // Uses the mapped size, so a span in raw padding past the virtual size is not held.
        if (s.raw_size && offset >= s.raw_offset && offset + length <= s.raw_offset + mapped)
            return &s;
    }
    return nullptr;
}

const PeSection* section_touching(const PeImage& image, uint64_t offset) {
    for (const PeSection& s : image.sections) {
        // Unlike section_holding, this counts the whole raw size, padding included.
        if (s.raw_size && offset >= s.raw_offset && offset < uint64_t(s.raw_offset) + s.raw_size)
            return &s;
    }
    return nullptr;
}

std::string section_kind(const PeSection& s) {
    // A code or execute flag wins over the others, so a writable code section is still "code".
    if (s.characteristics & (PE_SECTION_CODE | PE_SECTION_EXECUTE)) return "code";
    bool written = s.characteristics & PE_SECTION_WRITE;
    if (s.characteristics & PE_SECTION_INITIALIZED)
        return written ? "writable data" : "read-only data";
    return written ? "writable space" : "read-only space";
}

bool writable_initialised(const PeSection& s) {
    return (s.characteristics & PE_SECTION_INITIALIZED) && (s.characteristics & PE_SECTION_WRITE) &&
           !(s.characteristics & (PE_SECTION_CODE | PE_SECTION_EXECUTE));
}

}  // namespace build
