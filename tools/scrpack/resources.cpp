// scrpack build, the installer's own icon and version information: the
// stub's resource section is read into a list, the icon group and the
// version block replaced, and the section written anew in its place. Only
// sections after it move (the base relocations), so the configuration's
// place in .data keeps its offset.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "format/format.h"
#include "tools/scrpack/build.h"
#include "tools/scrpack/pe.h"
#include "tools/scrpack/text.h"

namespace build {

namespace {

// Standard Win32 resource type numbers for a single icon image, an icon group and a version block;
// the language 0x409 is the one new resources get when the stub gives none of its own.
const uint16_t kTypeIcon = 3, kTypeGroupIcon = 14, kTypeVersion = 16;
const uint16_t kEnglishUs = 0x409;

// put16 and put32 overwrite bytes already in the buffer; add16 and add32 first grow it by the
// value's width and then write at the new tail. All values are stored little-endian.
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) { store_le16(b.data() + at, v); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { store_le32(b.data() + at, v); }
void add16(std::vector<uint8_t>& b, uint32_t v) {
    b.resize(b.size() + 2), put16(b, b.size() - 2, v);
}
void add32(std::vector<uint8_t>& b, uint32_t v) {
    b.resize(b.size() + 4), put32(b, b.size() - 4, v);
}
// Rounds up to a multiple of a, which must be nonzero; for example, align_up(0x1234, 0x200) is
// 0x1400.
uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// A resource's type or name: a number, or a UTF-16 string.
struct ResId {
    bool is_id = true;
    uint16_t id = 0;
    std::u16string name;
    // Named entries sort before numbered ones, matching the order in which a resource directory
    // lists them. Within each kind the order is by number or by UTF-16 code units.
    bool operator<(const ResId& o) const {
        if (is_id != o.is_id) return !is_id;  // named entries first
        return is_id ? id < o.id : name < o.name;
    }
    bool operator==(const ResId& o) const { return is_id == o.is_id && (is_id ? id == o.id : name == o.name); }
};
ResId id_of(uint16_t id) {
    ResId r;
    r.id = id;
    return r;
}

// One leaf of the three-level resource tree: its type, name and language, plus the codepage and
// the bytes copied out of the data entry.
struct Resource {
    ResId type, name;
    uint16_t lang = 0;
    uint32_t codepage = 0;
    std::vector<uint8_t> data;
};

// ---- Reading the section -------------------------------------------------------

struct Reader {
    const std::vector<uint8_t>& file;
    uint32_t base, size, rva;  // the section's raw offset and size, its RVA
    std::vector<Resource> found;
    const char* problem = nullptr;

    // The sum is taken in 64 bits so that a huge offset or length cannot wrap around and pass the
    // bound; offsets are relative to the section's raw start.
    bool in(uint32_t offset, uint32_t length) const { return uint64_t(offset) + length <= size; }
    const uint8_t* at(uint32_t offset) const { return file.data() + base + offset; }

    // With the high bit set, the field is an offset to a counted UTF-16 string (a length word,
    // then the units). Otherwise its low 16 bits are the number. On a bad offset the problem is
    // set and the caller's loop stops.
    ResId entry_id(uint32_t name_field) {
        ResId r;
        if (!(name_field & 0x80000000u)) {
            r.id = uint16_t(name_field);
            return r;
        }
        r.is_id = false;
        uint32_t offset = name_field & 0x7FFFFFFF;
        if (!in(offset, 2) || !in(offset + 2, uint32_t(load_le16(at(offset))) * 2)) {
            problem = "a resource name lies outside the section";
            return r;
        }
        for (uint16_t i = 0; i < load_le16(at(offset)); i++) r.name += char16_t(load_le16(at(offset + 2 + 2 * i)));
        return r;
    }

    // Level 0 reads types, level 1 names and level 2 languages, and path carries by value the ids
    // gathered so far. Refusing any level past 2 bounds the recursion even if a subdirectory
    // points back at an ancestor.
    void directory(uint32_t offset, int level, Resource path) {
        if (problem) return;
        if (level > 2 || !in(offset, 16)) {
            problem = "its resource directory is damaged";
            return;
        }
        // The header is 16 bytes, holding the count of named entries at 12 and of numbered entries
        // at 14; 8-byte entries follow it.
        uint32_t count = uint32_t(load_le16(at(offset + 12))) + load_le16(at(offset + 14));
        if (!in(offset + 16, count * 8)) {
            problem = "its resource directory is damaged";
            return;
        }
        for (uint32_t i = 0; i < count && !problem; i++) {
            const uint8_t* e = at(offset + 16 + i * 8);
            ResId id = entry_id(load_le32(e));
            uint32_t target = load_le32(e + 4);
            Resource here = path;
            if (level == 0) here.type = id;
            if (level == 1) here.name = id;
            if (level == 2) here.lang = id.id;
            // A high bit in the target marks a subdirectory. A leaf is accepted only at the
            // language level and must leave room for its 16-byte data entry.
            if (target & 0x80000000u) {
                directory(target & 0x7FFFFFFF, level + 1, here);
            } else if (level != 2 || !in(target, 16)) {
                problem = "its resource directory is damaged";
            } else {
                uint32_t data_rva = load_le32(at(target)), length = load_le32(at(target + 4));
                here.codepage = load_le32(at(target + 8));
                // The data entry holds an RVA, which becomes a section offset by subtracting the
                // section's RVA; data lying outside the section is rejected.
                if (data_rva < rva || !in(data_rva - rva, length)) {
                    problem = "a resource's data lie outside the section";
                    return;
                }
                here.data.assign(at(data_rva - rva), at(data_rva - rva) + length);
                found.push_back(here);
            }
        }
    }
};

// ---- Writing the section -------------------------------------------------------

std::vector<uint8_t> write_section(std::vector<Resource> list, uint32_t rva) {
    // Sorting by type, name and language puts equal ids next to each other, which the
    // deduplication below and the single advancing index in the writing loop both depend on.
    std::sort(list.begin(), list.end(), [](const Resource& a, const Resource& b) {
        if (!(a.type == b.type)) return a.type < b.type;
        if (!(a.name == b.name)) return a.name < b.name;
        return a.lang < b.lang;
    });
    // The tree: types, then their names, then their languages.
    std::vector<ResId> types;
    for (const Resource& r : list)
        if (types.empty() || !(types.back() == r.type)) types.push_back(r.type);
    std::vector<std::vector<ResId>> names(types.size());
    for (size_t t = 0; t < types.size(); t++) {
        for (const Resource& r : list)
            if (r.type == types[t] && (names[t].empty() || !(names[t].back() == r.name))) names[t].push_back(r.name);
    }
    // The layout is the root directory (16 bytes plus 8 per type), then each type's directory,
    // then each name's directory, then one 16-byte data entry per resource, then strings and data.
    // Example: one type with two names of one language each gives 24, then 56, then 104 for the
    // entries, and 136 for the strings.
    uint32_t directories = 16 + 8 * uint32_t(types.size());
    std::vector<uint32_t> type_dir(types.size());
    std::vector<std::vector<uint32_t>> name_dir(types.size());
    for (size_t t = 0; t < types.size(); t++) {
        type_dir[t] = directories;
        directories += 16 + 8 * uint32_t(names[t].size());
    }
    for (size_t t = 0; t < types.size(); t++) {
        for (const ResId& n : names[t]) {
            name_dir[t].push_back(directories);
            uint32_t langs = 0;
            for (const Resource& r : list) langs += r.type == types[t] && r.name == n;
            directories += 16 + 8 * langs;
        }
    }
    // The buffer covers only directories and data entries; each name string and each data block is
    // appended after them as it is written.
    uint32_t entries = directories, strings = entries + 16 * uint32_t(list.size());
    std::vector<uint8_t> out(strings);
    // Strings of the named types and names, then the data, 8-byte aligned.
    auto name_offset = [&](const ResId& id) -> uint32_t {
        uint32_t offset = uint32_t(out.size());
        add16(out, uint32_t(id.name.size()));
        for (char16_t c : id.name) add16(out, c);
        return 0x80000000u | offset;
    };
    // Only the two counts are filled in; characteristics, time stamp and version stay zero from
    // the buffer's zero initialisation.
    auto directory_head = [&](uint32_t at, const std::vector<ResId>& ids) {
        uint32_t named = 0;
        for (const ResId& id : ids) named += !id.is_id;
        put16(out, at + 12, named);
        put16(out, at + 14, uint32_t(ids.size()) - named);
    };
    directory_head(0, types);
    // index moves through the sorted list in step with the type and name loops, so each name's run
    // of languages is consumed in order.
    size_t index = 0;
    for (size_t t = 0; t < types.size(); t++) {
        put32(out, 16 + 8 * t, types[t].is_id ? types[t].id : name_offset(types[t]));
        put32(out, 16 + 8 * t + 4, 0x80000000u | type_dir[t]);
        directory_head(type_dir[t], names[t]);
        for (size_t n = 0; n < names[t].size(); n++) {
            const ResId& name = names[t][n];
            uint32_t slot = type_dir[t] + 16 + 8 * uint32_t(n);
            put32(out, slot, name.is_id ? name.id : name_offset(name));
            put32(out, slot + 4, 0x80000000u | name_dir[t][n]);
            std::vector<ResId> langs;
            uint32_t k = 0;
            for (; index < list.size() && list[index].type == types[t] && list[index].name == name; index++, k++) {
                langs.push_back(id_of(list[index].lang));
                uint32_t lang_slot = name_dir[t][n] + 16 + 8 * k;
                put32(out, lang_slot, list[index].lang);
                // Leaf entries point at a data entry and so carry no high bit.
                put32(out, lang_slot + 4, entries + 16 * uint32_t(index));
            }
            directory_head(name_dir[t][n], langs);
        }
    }
    // Each data block starts on an 8-byte offset. Its data entry records the block's RVA as rva
    // plus that offset, so the section must later sit at rva.
    for (size_t i = 0; i < list.size(); i++) {
        while (out.size() % 8) out.push_back(0);
        uint32_t at = entries + 16 * uint32_t(i);
        put32(out, at, rva + uint32_t(out.size()));
        put32(out, at + 4, uint32_t(list[i].data.size()));
        put32(out, at + 8, list[i].codepage);
        out.insert(out.end(), list[i].data.begin(), list[i].data.end());
    }
    return out;
}

// ---- The icon and the version block ----------------------------------------------

// Replaces the installer's icon group (and the icons it names) with the
// images of an .ico file.
void replace_icon(std::vector<Resource>& list, const std::vector<uint8_t>& ico) {
    // The new group takes the language of the old RESOURCE_ICON group, or English US when there is
    // none.
    uint16_t lang = kEnglishUs;
    std::vector<uint16_t> old_icons;
    for (const Resource& r : list) {
        if (r.type == id_of(kTypeGroupIcon) && r.name == id_of(RESOURCE_ICON)) {
            lang = r.lang;
            // A group holds a 6-byte header with the image count at offset 4, then 14-byte entries
            // whose icon id is at offset 12; the bounds stop the loop on a short group.
            for (size_t i = 0; r.data.size() >= 6 && i < load_le16(r.data.data() + 4) && 6 + 14 * (i + 1) <= r.data.size(); i++)
                old_icons.push_back(load_le16(r.data.data() + 6 + 14 * i + 12));
        }
    }
    // Removes the group and only the icons it named, so images belonging to other groups stay.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Resource& r) {
                                  if (r.type == id_of(kTypeGroupIcon))
                                      return r.name == id_of(RESOURCE_ICON);
                                  return r.type == id_of(kTypeIcon) && r.name.is_id &&
                                         std::find(old_icons.begin(), old_icons.end(), r.name.id) != old_icons.end();
                              }),
               list.end());
    // New icon ids start above the highest id still present so that they cannot clash; with ids 1
    // to 3 left, next is 4.
    uint16_t next = 1;
    for (const Resource& r : list)
        if (r.type == id_of(kTypeIcon) && r.name.is_id) next = std::max<uint16_t>(next, uint16_t(r.name.id + 1));
    // The .ico is read without further bounds checks, so it must already have passed ico_problem.
    uint16_t count = load_le16(ico.data() + 4);
    Resource group;
    group.type = id_of(kTypeGroupIcon), group.name = id_of(RESOURCE_ICON), group.lang = lang;
    add16(group.data, 0), add16(group.data, 1), add16(group.data, count);
    for (uint16_t i = 0; i < count; i++) {
        const uint8_t* e = ico.data() + 6 + 16 * i;
        Resource image;
        image.type = id_of(kTypeIcon), image.name = id_of(uint16_t(next + i)), image.lang = lang;
        // In an .ico directory entry, the image's size lies at offset 8 and its file offset at
        // offset 12.
        image.data.assign(ico.data() + load_le32(e + 12), ico.data() + load_le32(e + 12) + load_le32(e + 8));
        list.push_back(image);
        // The first 12 bytes of an .ico entry match a group entry; the file offset is replaced by
        // the 2-byte resource id, giving the 14-byte group entry.
        group.data.insert(group.data.end(), e, e + 12);  // width to bytes in resource
        add16(group.data, uint16_t(next + i));
    }
    list.push_back(group);
}

// One node of a version block: its key, a value, its children.
void version_node(std::vector<uint8_t>& out, const std::u16string& key, const std::vector<uint8_t>& value,
                  uint16_t value_length, bool text, const std::vector<uint8_t>& children) {
    // The header is the total length, the value length and the type (1 for text). The key follows
    // as NUL-terminated UTF-16, then the value and the children, each starting on a 4-byte
    // boundary. The length is patched in last, once known.
    size_t start = out.size();
    add16(out, 0), add16(out, value_length), add16(out, text ? 1 : 0);
    for (char16_t c : key) add16(out, c);
    add16(out, 0);
    while (out.size() % 4) out.push_back(0);
    out.insert(out.end(), value.begin(), value.end());
    while (out.size() % 4) out.push_back(0);
    out.insert(out.end(), children.begin(), children.end());
    put16(out, start, uint32_t(out.size() - start));
}

std::u16string utf16(const std::string& utf8) {
    std::u16string out;
    utf8_to_utf16(utf8, &out);  // the manifest's strings are valid UTF-8
    return out;
}

// Builds the fixed information, one string table keyed 040904B0 (English US, codepage 1200,
// UTF-16), and a Translation entry naming that same pair.
std::vector<uint8_t> version_block(const ProgramInfo& p) {
    std::string version_text = std::to_string(p.version[0]) + "." + std::to_string(p.version[1]) + "." +
                               std::to_string(p.version[2]) + "." + std::to_string(p.version[3]);
    std::vector<std::pair<std::string, std::string>> strings = {
        {"CompanyName", p.company},        {"FileDescription", p.description},
        {"FileVersion", version_text},     {"LegalCopyright", p.copyright},
        {"ProductName", p.product},        {"ProductVersion", version_text},
    };
    std::vector<uint8_t> table;
    for (auto& s : strings) {
        // Empty texts are left out; the two version strings are always present.
        if (s.second.empty()) continue;
        std::u16string text = utf16(s.second);
        std::vector<uint8_t> value;
        for (char16_t c : text) add16(value, c);
        add16(value, 0);
        // For text nodes the value length counts UTF-16 units including the terminator, not bytes.
        version_node(table, utf16(s.first), value, uint16_t(text.size() + 1), true, {});
        while (table.size() % 4) table.push_back(0);
    }
    std::vector<uint8_t> string_table, string_info, var, var_info, fixed, block;
    version_node(string_table, u"040904B0", {}, 0, true, table);
    version_node(string_info, u"StringFileInfo", {}, 0, true, string_table);
    std::vector<uint8_t> translation;
    add16(translation, kEnglishUs), add16(translation, 1200);
    version_node(var, u"Translation", translation, 4, false, {});
    version_node(var_info, u"VarFileInfo", {}, 0, true, var);
    // These are the fixed information's signature and structure version; the same words
    // read_version_block checks for.
    add32(fixed, 0xFEEF04BD), add32(fixed, 0x00010000);
    uint32_t ms = uint32_t(p.version[0]) << 16 | p.version[1], ls = uint32_t(p.version[2]) << 16 | p.version[3];
    add32(fixed, ms), add32(fixed, ls), add32(fixed, ms), add32(fixed, ls);
    // The rest of the fixed information is the flags mask, the flags, the OS (32-bit Windows NT),
    // the file type (application), the subtype and a zero date. That makes 13 words, the 52 bytes
    // read_version_block requires.
    add32(fixed, 0x3F), add32(fixed, 0), add32(fixed, 0x00040004), add32(fixed, 1), add32(fixed, 0);
    add32(fixed, 0), add32(fixed, 0);
    // The StringFileInfo node is padded to 4 bytes so that its sibling VarFileInfo starts aligned.
    std::vector<uint8_t> children = string_info;
    while (children.size() % 4) children.push_back(0);
    children.insert(children.end(), var_info.begin(), var_info.end());
    version_node(block, u"VS_VERSION_INFO", fixed, uint16_t(fixed.size()), false, children);
    return block;
}

// The PE checksum: 16-bit sums with the carry folded, plus the file's length.
uint32_t pe_checksum(const std::vector<uint8_t>& b, size_t checksum_at) {
    uint64_t sum = 0;
    for (size_t i = 0; i + 1 < b.size() + 1; i += 2) {
        if (i == checksum_at || i == checksum_at + 2) continue;
        uint32_t word = b[i] | (i + 1 < b.size() ? b[i + 1] << 8 : 0);
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return uint32_t(sum + b.size());
}

}  // namespace

// Returns nullptr for a usable .ico, otherwise a phrase describing the first check that failed.
const char* ico_problem(const std::vector<uint8_t>& ico) {
    if (ico.size() > kIconFileMax) return "is larger than 256 KiB";
    if (ico.size() >= 4 && memcmp(ico.data(), "\x89PNG", 4) == 0) {
        return "is a PNG image, not an .ico file: make one from it, for example with ImageMagick "
               "(convert icon.png -define icon:auto-resize=48,32,16 icon.ico) or icotool "
               "(icotool -c -o icon.ico icon.png)";
    }
    if (ico.size() < 6 || load_le16(ico.data()) != 0 || load_le16(ico.data() + 2) != 1)
        return "is not an icon file (.ico: reserved 0, type 1)";
    uint16_t count = load_le16(ico.data() + 4);
    if (count == 0 || count > 32) return "holds no images, or more than 32";
    // The header takes 6 bytes and each image's directory entry 16.
    if (6 + 16 * size_t(count) > ico.size()) return "is cut short in its image directory";
    for (uint16_t i = 0; i < count; i++) {
        const uint8_t* e = ico.data() + 6 + 16 * i;
        uint32_t size = load_le32(e + 8), offset = load_le32(e + 12);
        // A bitmap's header alone is 40 bytes; the minimum also guarantees that the 4 bytes
        // compared just below lie inside the file.
        if (size < 40 || uint64_t(offset) + size > ico.size()) return "has an image that lies outside the file";
        const uint8_t* image = ico.data() + offset;
        bool png = memcmp(image, "\x89PNG", 4) == 0;
        if (!png && load_le32(image) != 40) return "has an image that is neither a bitmap nor a PNG";
    }
    return nullptr;
}

namespace {

// The program's resources, read from its resource section (image.sections[*index]).
bool read_resources(const std::vector<uint8_t>& stub, PeImage& image, size_t* index,
                    std::vector<Resource>* list, std::string* problem) {
    // On failure the message is stored in problem and false is returned, through the comma
    // expression.
    if (const char* bad = read_pe(stub, &image)) return *problem = bad, false;
    if (image.headers.directory_count < 6) return *problem = "it has no resource directory", false;
    uint32_t rsrc_rva =
        load_le32(stub.data() + pe_directory_at(&image.headers, PE_DIRECTORY_RESOURCE));
    *index = image.sections.size();
    // Only a section whose RVA equals the resource directory's exactly counts; a zero RVA means no
    // resources.
    for (size_t i = 0; i < image.sections.size(); i++)
        if (image.sections[i].rva == rsrc_rva && rsrc_rva) *index = i;
    if (*index == image.sections.size())
        return *problem = "it has no resource section of its own", false;
    const PeSection& rsrc = image.sections[*index];
    Reader reader{stub,
                  rsrc.raw_offset,
                  mapped_raw_size(rsrc),
                  rsrc.rva,
                  {}};
    // The walk starts at the root directory, at section offset 0, with an empty path.
    reader.directory(0, 0, Resource{});
    if (reader.problem) return *problem = reader.problem, false;
    *list = reader.found;
    return true;
}

}  // namespace

// Any icon group counts, whatever its name; an image that cannot be read is reported as carrying
// no icon.
bool carries_icon(const std::vector<uint8_t>& program) {
    PeImage image;
    size_t index = 0;
    std::vector<Resource> list;
    std::string problem;
    if (!looks_like_pe(program) || !read_resources(program, image, &index, &list, &problem))
        return false;
    for (const Resource& r : list)
        if (r.type == id_of(kTypeGroupIcon)) return true;
    return false;
}

// Every check that can fail runs before anything is written, and the stub is swapped only at the
// end, so on a false return it is unchanged.
bool rewrite_resources(std::vector<uint8_t>& stub, const ProgramInfo& program,
                       std::string* problem) {
    PeImage image;
    size_t index = 0;
    std::vector<Resource> list;
    if (!read_resources(stub, image, &index, &list, problem)) return false;
    const PeHeaders& h = image.headers;
    const PeSection rsrc = image.sections[index];
    // Only bytes from the resource section onward move, so the configuration's place must lie in
    // front of it to keep its offset.
    int64_t marker = first_marker(stub);
    if (marker < 0 || uint64_t(marker) >= rsrc.raw_offset)
        return *problem = "its configuration's place does not lie in front of its resources", false;
    // Sections after the resources get new addresses, so only relocations and discardable sections
    // may follow.
    for (size_t i = index + 1; i < image.sections.size(); i++) {
        if (image.sections[i].name != ".reloc" &&
            !(image.sections[i].characteristics & PE_SECTION_DISCARDABLE))
            return *problem = "a section that cannot move follows its resources", false;
    }
    if (!program.icon.empty()) replace_icon(list, program.icon);
    if (program.has_version_info()) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [](const Resource& r) { return r.type == id_of(kTypeVersion); }),
                   list.end());
        Resource version;
        version.type = id_of(kTypeVersion), version.name = id_of(1), version.lang = kEnglishUs;
        version.data = version_block(program);
        list.push_back(version);
    }
    // The section keeps its RVA, so its data entries are built for that RVA.
    std::vector<uint8_t> section = write_section(list, rsrc.rva);

    uint32_t opt = h.optional_at;
    uint32_t section_align = load_le32(stub.data() + opt + PE_OPTIONAL_SECTION_ALIGNMENT);
    uint32_t file_align = load_le32(stub.data() + opt + PE_OPTIONAL_FILE_ALIGNMENT);
    if (!section_align || !file_align) return *problem = "its alignments are 0", false;
    // Example: a section of 0x1234 bytes with a file alignment of 0x200 takes 0x1400 bytes; over
    // an old raw size of 0x1000, delta_raw is 0x400. The virtual delta compares aligned extents,
    // measuring the old one by the larger of its virtual and raw sizes.
    uint32_t new_raw = align_up(uint32_t(section.size()), file_align);
    int64_t delta_raw = int64_t(new_raw) - rsrc.raw_size;
    int64_t delta_va = int64_t(align_up(uint32_t(section.size()), section_align)) -
                       align_up(std::max(rsrc.virtual_size, rsrc.raw_size), section_align);
    uint32_t used = uint32_t(section.size());
    section.resize(new_raw, 0);
    // Everything after the old section's raw end, trailing data included, follows the new section.
    std::vector<uint8_t> out(stub.begin(), stub.begin() + rsrc.raw_offset);
    out.insert(out.end(), section.begin(), section.end());
    out.insert(out.end(), stub.begin() + rsrc.raw_offset + rsrc.raw_size, stub.end());

    // The headers lie in front of the resources, so they keep their offsets.
    uint32_t table = section_header_at(image, index);
    // The virtual size and the directory size record the bytes in use; the raw size records the
    // aligned length.
    put32(out, table + PE_SECTION_VIRTUAL_SIZE, used);
    put32(out, table + PE_SECTION_RAW_SIZE, new_raw);
    put32(out, pe_directory_at(&h, PE_DIRECTORY_RESOURCE) + 4, used);
    // Each later section shifts. Its raw offset changes only when it has raw data, and directory
    // entries pointing into it get the virtual delta. The certificate entry is skipped, since it
    // holds a file offset rather than an RVA.
    for (size_t i = index + 1; i < image.sections.size(); i++) {
        uint32_t at = section_header_at(image, i);
        const PeSection& s = image.sections[i];
        put32(out, at + PE_SECTION_RVA, uint32_t(s.rva + delta_va));
        if (s.raw_size) put32(out, at + PE_SECTION_RAW_OFFSET, uint32_t(s.raw_offset + delta_raw));
        for (uint32_t d = 0; d < h.directory_count; d++) {
            uint32_t entry = pe_directory_at(&h, d);
            uint32_t rva = load_le32(out.data() + entry);
            if (d != PE_DIRECTORY_CERTIFICATE && rva >= s.rva &&
                rva < s.rva + std::max(s.virtual_size, s.raw_size))
                put32(out, entry, uint32_t(rva + delta_va));
        }
    }
    // Adds a signed delta to a 32-bit optional header field, modulo 2^32.
    auto add_to = [&](uint32_t field, int64_t delta) {
        put32(out, opt + field, uint32_t(load_le32(out.data() + opt + field) + delta));
    };
    add_to(PE_OPTIONAL_SIZE_OF_IMAGE, delta_va);
    add_to(PE_OPTIONAL_SIZE_OF_INITIALIZED_DATA, delta_raw);
    // The checksum field is zeroed before the sum is taken.
    put32(out, h.checksum_at, 0);
    put32(out, h.checksum_at, pe_checksum(out, h.checksum_at));
    stub.swap(out);
    return true;
}

namespace {

// A node of a version block: its key, where its value lies, and where its
// children begin and it ends; nodes start on 4-byte boundaries of the block.
struct VersionNode {
    std::u16string key;
    uint32_t value = 0, value_size = 0, children = 0, end = 0;
};

// Reads a node lying within [at, end). The key runs to its NUL, and the value starts on the next
// 4-byte boundary. The value length counts units for text, so it is doubled into bytes. A length
// under 6, or a node or value running past end, fails.
bool version_node_at(const std::vector<uint8_t>& b, uint32_t at, uint32_t end, VersionNode* n) {
    if (uint64_t(at) + 6 > end) return false;
    uint32_t length = load_le16(&b[at]);
    if (length < 6 || at + length > end) return false;
    n->end = at + length;
    bool text = load_le16(&b[at + 4]) == 1;
    n->key.clear();
    uint32_t p = at + 6;
    for (; p + 2 <= n->end && load_le16(&b[p]); p += 2) n->key += char16_t(load_le16(&b[p]));
    // Clamping to the node's end keeps a node with no room for a value from pointing beyond
    // itself.
    n->value = std::min(align_up(p + 2, 4), n->end);
    n->value_size = load_le16(&b[at + 2]) * (text ? 2 : 1);
    if (uint64_t(n->value) + n->value_size > n->end) return false;
    n->children = std::min(align_up(n->value + n->value_size, 4), n->end);
    return true;
}

// Decodes at most units code units, stopping at a NUL. A surrogate pair becomes one code point,
// for example D83D DE00 giving U+1F600 and the bytes F0 9F 98 80. A lone surrogate is encoded as
// three bytes as it stands.
std::string utf8_of(const uint8_t* utf16, uint32_t units) {
    std::string out;
    for (uint32_t i = 0; i < units; i++) {
        uint32_t c = load_le16(utf16 + 2 * i);
        if (c == 0) break;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            uint32_t low = load_le16(utf16 + 2 * (i + 1));
            if (low >= 0xDC00 && low < 0xE000)
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00), i++;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 0x3F)),
                out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18), out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The version information build wrote (its string table 040904B0, see
// version_block); a stub's own block is left out.
void read_version_block(const std::vector<uint8_t>& b, ProgramInfo* info) {
    VersionNode top, info_node, table, item;
    uint32_t size = uint32_t(b.size());
    // Needs the 52-byte fixed information with its signature; anything else leaves info untouched.
    if (!version_node_at(b, 0, size, &top) || top.value_size < 52 ||
        load_le32(&b[top.value]) != 0xFEEF04BD)
        return;
    for (uint32_t at = top.children; version_node_at(b, at, top.end, &info_node);
         at = align_up(info_node.end, 4)) {
        // Only a StringFileInfo whose first table is keyed 040904B0 counts, as version_block
        // writes it.
        if (info_node.key != u"StringFileInfo" ||
            !version_node_at(b, info_node.children, info_node.end, &table) ||
            table.key != u"040904B0")
            continue;
        // The file version words follow the signature and structure version, at offsets 8 and 12
        // of the fixed information.
        uint32_t ms = load_le32(&b[top.value + 8]), ls = load_le32(&b[top.value + 12]);
        uint16_t version[4] = {uint16_t(ms >> 16), uint16_t(ms), uint16_t(ls >> 16), uint16_t(ls)};
        std::copy(version, version + 4, info->version);
        info->version_given = true;
        for (uint32_t s = table.children; version_node_at(b, s, table.end, &item);
             s = align_up(item.end, 4)) {
            // value_size is in bytes, so halving it gives units; utf8_of stops at the terminator.
            std::string value = utf8_of(&b[item.value], item.value_size / 2);
            if (item.key == u"CompanyName") info->company = value;
            if (item.key == u"FileDescription") info->description = value;
            if (item.key == u"LegalCopyright") info->copyright = value;
            if (item.key == u"ProductName") info->product = value;
        }
    }
}

// The installer's icon group as an .ico file, or empty.
std::vector<uint8_t> icon_file(const std::vector<Resource>& list) {
    // Rebuilds an .ico from the group: its 6-byte header, then for each image the group's first 12
    // bytes and a 32-bit file offset, then the images. With two images, the first starts at 38 and
    // the second at 38 plus the first's size.
    for (const Resource& group : list) {
        if (!(group.type == id_of(kTypeGroupIcon) && group.name == id_of(RESOURCE_ICON))) continue;
        const std::vector<uint8_t>& g = group.data;
        uint16_t count = g.size() >= 6 ? uint16_t(load_le16(&g[4])) : 0;
        if (count == 0 || g.size() < 6 + 14 * size_t(count)) return {};
        std::vector<uint8_t> ico(g.begin(), g.begin() + 6), images;
        for (uint16_t i = 0; i < count; i++) {
            const uint8_t* e = &g[6 + 14 * size_t(i)];
            auto image = std::find_if(list.begin(), list.end(), [&](const Resource& r) {
                // Images are matched by id alone, in any language.
                return r.type == id_of(kTypeIcon) && r.name == id_of(uint16_t(load_le16(e + 12)));
            });
            // One missing image, or a group shorter than its count claims, yields no icon at all.
            if (image == list.end()) return {};
            ico.insert(ico.end(), e, e + 12);
            add32(ico, uint32_t(6 + 16 * count + images.size()));
            images.insert(images.end(), image->data.begin(), image->data.end());
        }
        ico.insert(ico.end(), images.begin(), images.end());
        return ico;
    }
    return {};
}

}  // namespace

bool read_program_info(const std::vector<uint8_t>& program, ProgramInfo* info,
                       std::string* problem) {
    *info = ProgramInfo{};
    PeImage image;
    size_t index = 0;
    std::vector<Resource> list;
    if (!read_resources(program, image, &index, &list, problem)) return false;
    // Each version resource is read in turn, and a later one overwrites the fields an earlier one
    // set.
    for (const Resource& r : list)
        if (r.type == id_of(kTypeVersion)) read_version_block(r.data, info);
    info->icon = icon_file(list);
    return true;
}

}  // namespace build
