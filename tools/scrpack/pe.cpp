// scrpack build, reading Windows programs: the headers and sections of a PE
// image, to say where in it a byte lies.
#include <cstring>

#include "tools/scrpack/build.h"

namespace build {

bool looks_like_pe(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

const char* read_pe(const std::vector<uint8_t>& bytes, PeImage* image) {
    *image = PeImage{};
    if (!looks_like_pe(bytes) || bytes.size() < 0x40) return "it has no MZ header";
    uint32_t pe = load_le32(bytes.data() + 0x3C);
    if (uint64_t(pe) + 24 > bytes.size() || memcmp(bytes.data() + pe, "PE\0\0", 4) != 0)
        return "its MZ header points at no PE header";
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
        if (s.raw_size && uint64_t(s.raw_offset) + s.raw_size > bytes.size())
            return "a section runs past the end of the file";
        image->sections.push_back(s);
    }
    return nullptr;
}

uint32_t mapped_raw_size(const PeSection& s) {
    return s.virtual_size && s.virtual_size < s.raw_size ? s.virtual_size : s.raw_size;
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
