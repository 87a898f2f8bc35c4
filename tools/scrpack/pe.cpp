// scrpack build, reading Windows programs: the headers and sections of a PE
// image, to say where in it a byte lies.
#include "tools/scrpack/pe.h"

#include <algorithm>
#include <cstring>

#include "config/installer_description.h"

namespace build {

bool looks_like_pe(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

const char* read_pe(const std::vector<uint8_t>& bytes, PeImage* image, uint64_t file_size) {
    *image = PeImage{};
    if (file_size < bytes.size()) file_size = bytes.size();
    if (!looks_like_pe(bytes) || bytes.size() < 0x40) return "it has no MZ header";
    uint32_t pe = load_le32(bytes.data() + 0x3C);
    if (uint64_t(pe) + 24 > bytes.size() || memcmp(bytes.data() + pe, "PE\0\0", 4) != 0)
        return "its MZ header points at no PE header";
    image->machine = uint16_t(load_le16(bytes.data() + pe + 4));
    uint16_t sections = uint16_t(load_le16(bytes.data() + pe + 6));
    uint16_t optional_size = uint16_t(load_le16(bytes.data() + pe + 20));
    size_t optional = pe + 24;
    if (optional + optional_size > bytes.size() || optional_size < 2) return "its optional header is cut short";
    uint16_t magic = uint16_t(load_le16(bytes.data() + optional));
    size_t directories;
    if (magic == 0x10B) {
        directories = optional + 96;
    } else if (magic == 0x20B) {
        directories = optional + 112;
    } else {
        return "its optional header is neither PE32 nor PE32+";
    }
    if (directories > optional + optional_size) return "its optional header is cut short";
    image->optional_offset = uint32_t(optional);
    image->directories_offset = uint32_t(directories);
    image->directory_count = load_le32(bytes.data() + directories - 4);
    if (uint64_t(directories) + uint64_t(image->directory_count) * 8 > optional + optional_size)
        return "its data directories run past its optional header";
    image->section_table = uint32_t(optional + optional_size);
    if (uint64_t(image->section_table) + uint64_t(sections) * 40 > bytes.size())
        return "its section table is cut short";
    for (uint16_t i = 0; i < sections; i++) {
        size_t at = image->section_table + size_t(i) * 40;
        PeSection s;
        s.name.assign(reinterpret_cast<const char*>(bytes.data() + at),
                      strnlen(reinterpret_cast<const char*>(bytes.data() + at), 8));
        s.virtual_size = load_le32(bytes.data() + at + 8);
        s.rva = load_le32(bytes.data() + at + 12);
        s.raw_size = load_le32(bytes.data() + at + 16);
        s.raw_offset = load_le32(bytes.data() + at + 20);
        s.characteristics = load_le32(bytes.data() + at + 36);
        if (s.raw_size && uint64_t(s.raw_offset) + s.raw_size > file_size)
            return "a section runs past the end of the file";
        image->sections.push_back(s);
    }
    return nullptr;
}

uint32_t mapped_raw_size(const PeSection& s) {
    return s.virtual_size && s.virtual_size < s.raw_size ? s.virtual_size : s.raw_size;
}

uint64_t image_extent(const PeImage& image) {
    uint64_t end = image.section_table + uint64_t(image.sections.size()) * 40;
    for (const PeSection& s : image.sections)
        end = std::max<uint64_t>(end, uint64_t(s.raw_offset) + s.raw_size);
    return end;
}

int64_t rva_offset(const PeImage& image, uint32_t rva) {
    for (const PeSection& s : image.sections) {
        uint32_t span = std::max(s.virtual_size, s.raw_size);
        if (rva >= s.rva && rva - s.rva < span)
            return rva - s.rva < s.raw_size ? int64_t(s.raw_offset) + (rva - s.rva) : -1;
    }
    return -1;
}

const char* imported_dlls(const std::vector<uint8_t>& bytes, const PeImage& image,
                          std::vector<std::string>* names) {
    names->clear();
    const uint32_t kImportDirectory = 1;
    if (image.directory_count <= kImportDirectory) return nullptr;
    uint32_t rva = load_le32(bytes.data() + image.directories_offset + 8 * kImportDirectory);
    if (rva == 0) return nullptr;
    int64_t at = rva_offset(image, rva);
    // One 20-byte descriptor per DLL, up to an all-zero one.
    for (uint32_t i = 0;; i++, at += 20) {
        if (at < 0 || uint64_t(at) + 20 > bytes.size())
            return "its import table lies outside the file";
        if (i == kMaxImportedDlls) return "its import table names more DLLs than a program does";
        const uint8_t* d = bytes.data() + at;
        bool last = true;
        for (int k = 0; k < 20; k++) last = last && d[k] == 0;
        if (last) return nullptr;
        int64_t name = rva_offset(image, load_le32(d + 12));
        if (name < 0 || uint64_t(name) >= bytes.size())
            return "a DLL name of its import table lies outside the file";
        const char* text = reinterpret_cast<const char*>(bytes.data() + name);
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
        if (s.raw_size && offset >= s.raw_offset && offset + length <= s.raw_offset + mapped) return &s;
    }
    return nullptr;
}

const PeSection* section_touching(const PeImage& image, uint64_t offset) {
    for (const PeSection& s : image.sections) {
        if (s.raw_size && offset >= s.raw_offset && offset < uint64_t(s.raw_offset) + s.raw_size) return &s;
    }
    return nullptr;
}

std::string section_kind(const PeSection& s) {
    if (s.characteristics & (kScnCode | kScnExecute)) return "code";
    bool written = s.characteristics & kScnWrite;
    if (s.characteristics & kScnInitialized) return written ? "writable data" : "read-only data";
    return written ? "writable space" : "read-only space";
}

bool writable_initialised(const PeSection& s) {
    return (s.characteristics & kScnInitialized) && (s.characteristics & kScnWrite) &&
           !(s.characteristics & (kScnCode | kScnExecute));
}

}  // namespace build
