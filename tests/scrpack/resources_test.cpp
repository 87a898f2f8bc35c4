// The installer program's own icon and version, written into a small PE
// program made byte by byte (headers, code, data with the configuration's
// place, resources, relocations): its resource tree read, written anew and
// read back, here and (where it is installed) by pefile; the bounds of the
// resource reader, of the .ico check and of the PE header reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "support/test_package.h"
#include "tools/scrpack/build.h"
#include "tools/scrpack/pe.h"

namespace {

// Writes v little-endian, one byte at a time, through at().
void put16(Bytes& b, size_t at, uint32_t v) {
    b.at(at) = uint8_t(v), b.at(at + 1) = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) { put16(b, at, v & 0xFFFF), put16(b, at + 2, v >> 16); }
uint32_t get16(const Bytes& b, size_t at) { return b.at(at) | uint32_t(b.at(at + 1)) << 8; }
uint32_t get32(const Bytes& b, size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }
// Rounds v up to a multiple of a. For example, align(0x201, 0x200) = 0x400, and align(0, a) = 0.
uint32_t align(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// ---- The fixture program ------------------------------------------------------

// A resource: its type and name are numbers, or ASCII names when given.
struct Res {
    // A resource type number, used only when type_name is null.
    uint16_t type;
    // When non-null, the type is this ASCII name, written as a UTF-16 string in the section.
    const char* type_name;
    uint16_t id;
    // When non-null, the resource's name replaces id, the same way type_name replaces type.
    const char* name;
    // Written as the ID of the single entry in this resource's language directory.
    uint16_t lang;
    Bytes data;
};

// Where the pieces of a resource section were put.
struct Layout {
    // Offsets within bytes are section-relative. Data entry RVAs add the rva passed to
    // resource_section.
    Bytes bytes;
    // By resource: its entry in its type's directory, its language
    // directory, its 16-byte data entry.
    std::vector<uint32_t> name_slot, lang_dir, data_entry;
};

// Lays a resource section out as a linker does: the directories (types in
// the order they first appear, each resource under its own name), the data
// entries, the name strings, then the data, 4-byte aligned.
Layout resource_section(const std::vector<Res>& list, uint32_t rva) {
    // Lays the section out in this order: a root directory of 16 + 8 per type, one directory per
    // type of 16 + 8 per resource, one 24-byte language directory per resource, and then 16-byte
    // data entries. For stub_resources there are six types (#16, #10, MYDATA, #3, #14, #24). The
    // root takes bytes 0 to 64, the type directories 64 to 240, the language directories 240 to
    // 480 and the data entries 480 to 640. Name strings start at 640, and the data follows them.
    std::vector<std::string> types;
    auto key = [](uint16_t id, const char* name) {
        // A numbered key is "#" and the decimal number, matching the keys that walk builds.
        return name ? std::string(name) : "#" + std::to_string(id);
    };
    for (const Res& r : list)
        if (std::find(types.begin(), types.end(), key(r.type, r.type_name)) == types.end())
            types.push_back(key(r.type, r.type_name));
    Layout l;
    uint32_t at = 16 + 8 * uint32_t(types.size());
    // lang_dir is a reference, so these offsets are also the ones returned in the Layout.
    std::vector<uint32_t> type_dir, &lang_dir = l.lang_dir;
    lang_dir.resize(list.size());
    l.name_slot.resize(list.size());
    for (const std::string& t : types) {
        type_dir.push_back(at);
        at += 16 + 8 * uint32_t(std::count_if(list.begin(), list.end(), [&](const Res& r) {
                       return key(r.type, r.type_name) == t;
                   }));
    }
    for (size_t i = 0; i < list.size(); i++) lang_dir[i] = at, at += 16 + 8;
    for (size_t i = 0; i < list.size(); i++) l.data_entry.push_back(at), at += 16;
    l.bytes.resize(at);
    // Appends a counted string of UTF-16 units widened from ASCII and returns its offset with the
    // high bit set. A number is returned as it is. Each string takes 2 + 2n bytes, so the strings
    // keep 2-byte alignment.
    auto name_field = [&](uint16_t id, const char* name) -> uint32_t {
        if (!name) return id;
        uint32_t offset = uint32_t(l.bytes.size());
        l.bytes.resize(offset + 2 + 2 * strlen(name));
        put16(l.bytes, offset, uint32_t(strlen(name)));
        for (size_t k = 0; name[k]; k++) put16(l.bytes, offset + 2 + 2 * k, uint8_t(name[k]));
        return 0x80000000u | offset;
    };
    // A directory's 16-byte header ends with its count of named entries at +12 and its count of
    // numbered entries at +14.
    auto head = [&](uint32_t dir, uint32_t named, uint32_t ids) {
        put16(l.bytes, dir + 12, named), put16(l.bytes, dir + 14, ids);
    };
    uint32_t named_types = 0;
    for (const std::string& t : types) named_types += t[0] != '#';
    // Entries are written in first-appearance order and are not sorted. The rewrite test checks
    // the sorted order only in what the rewrite produces.
    head(0, named_types, uint32_t(types.size()) - named_types);
    for (size_t t = 0; t < types.size(); t++) {
        const Res* first = nullptr;
        uint32_t named = 0, count = 0;
        for (size_t i = 0; i < list.size(); i++) {
            const Res& r = list[i];
            if (key(r.type, r.type_name) != types[t]) continue;
            if (!first) first = &r;
            // Each resource gets the next 8-byte entry in its type's directory, in list order. The
            // entry's second word points, with the high bit, at the resource's own language
            // directory.
            uint32_t slot = l.name_slot[i] = type_dir[t] + 16 + 8 * count++;
            named += r.name != nullptr;
            put32(l.bytes, slot, name_field(r.id, r.name));
            put32(l.bytes, slot + 4, 0x80000000u | lang_dir[i]);
            head(lang_dir[i], 0, 1);
            // The one language entry points at the data entry without the high bit, which marks it
            // as a leaf.
            put32(l.bytes, lang_dir[i] + 16, r.lang);
            put32(l.bytes, lang_dir[i] + 20, l.data_entry[i]);
        }
        head(type_dir[t], named, count - named);
        // The root entry takes its number or name from the first resource of that type.
        put32(l.bytes, 16 + 8 * t, name_field(first->type, first->type_name));
        put32(l.bytes, 16 + 8 * t + 4, 0x80000000u | type_dir[t]);
    }
    for (size_t i = 0; i < list.size(); i++) {
        while (l.bytes.size() % 4) l.bytes.push_back(0);
        put32(l.bytes, l.data_entry[i], rva + uint32_t(l.bytes.size()));
        put32(l.bytes, l.data_entry[i] + 4, uint32_t(list[i].data.size()));
        l.bytes.insert(l.bytes.end(), list[i].data.begin(), list[i].data.end());
    }
    return l;
}

// .rsrc starts at RVA 0x3000 and file offset 0x800. kNt is where the "PE" signature sits,
// kOptional comes after the 4-byte signature and the 20-byte COFF header, and kSections comes
// after a 224-byte PE32 optional header: 96 bytes plus 16 directories of 8 bytes.
const uint32_t kRsrcRva = 0x3000, kRsrcRaw = 0x800, kFileAlign = 0x200, kSectionAlign = 0x1000;
const uint32_t kNt = 0x40, kOptional = kNt + 24, kSections = kOptional + 224;
// 0x10 bytes into .data, whose raw data starts at 0x400.
const size_t kMarkerAt = 0x410;  // in .data

// A PE32 program: .text, .data (the configuration's place), .rsrc (the
// section given, its virtual size the bytes it uses unless said), .reloc.
Bytes program(const Bytes& rsrc, int64_t rsrc_virtual = -1) {
    // The file layout is headers to 0x200, .text at 0x200, .data at 0x400, .rsrc at 0x800, and
    // then .reloc. For a 0x900-byte section, rsrc_raw is 0xA00, the .reloc RVA is 0x4000, its raw
    // offset is 0x1200, the file is 0x1400 bytes and SizeOfImage is 0x5000.
    const uint32_t used = uint32_t(rsrc.size()), rsrc_raw = align(used, kFileAlign);
    // A negative value means the used size. A value of 0 is kept, so the section header says 0,
    // but mapped still takes the used size and .reloc does not overlap.
    if (rsrc_virtual < 0) rsrc_virtual = used;
    const uint32_t mapped = std::max(uint32_t(rsrc_virtual), used);
    const uint32_t reloc_rva = kRsrcRva + align(mapped, kSectionAlign),
                   reloc_raw = kRsrcRaw + rsrc_raw;
    Bytes b(reloc_raw + kFileAlign, 0);
    b[0] = 'M', b[1] = 'Z';
    put32(b, 0x3C, kNt);
    put32(b, kNt, 0x4550);
    put16(b, kNt + 4, 0x14C), put16(b, kNt + 6, 4), put16(b, kNt + 20, 224),
        put16(b, kNt + 22, 0x0102);
    put16(b, kOptional, 0x10B);
    put32(b, kOptional + 4, kFileAlign);                     // SizeOfCode
    put32(b, kOptional + 8, 0x400 + rsrc_raw + kFileAlign);  // SizeOfInitializedData
    put32(b, kOptional + 16, 0x1000);                        // entry point
    put32(b, kOptional + 28, 0x400000);                      // image base
    put32(b, kOptional + 32, kSectionAlign), put32(b, kOptional + 36, kFileAlign);
    put16(b, kOptional + 40, 4);                          // OS version
    put16(b, kOptional + 48, 4);                          // subsystem version
    put32(b, kOptional + 56, reloc_rva + kSectionAlign);  // SizeOfImage
    put32(b, kOptional + 60, 0x200);                      // SizeOfHeaders
    put16(b, kOptional + 68, 2);                          // GUI
    put16(b, kOptional + 70, 0x8140);                     // DLL characteristics
    put32(b, kOptional + 72, 0x100000), put32(b, kOptional + 76, 0x1000);
    put32(b, kOptional + 80, 0x100000), put32(b, kOptional + 84, 0x1000);
    put32(b, kOptional + 92, 16);
    // Data directory 2 holds the resources and directory 5 the base relocations. The resource size
    // is the bytes used, not the raw size.
    put32(b, kOptional + 96 + 2 * 8, kRsrcRva),
        put32(b, kOptional + 96 + 2 * 8 + 4, uint32_t(rsrc.size()));
    put32(b, kOptional + 96 + 5 * 8, reloc_rva), put32(b, kOptional + 96 + 5 * 8 + 4, 12);
    const struct {
        const char* name;
        uint32_t virtual_size, rva, raw_size, raw, characteristics;
    } sections[] = {{".text", 0x10, 0x1000, kFileAlign, 0x200, 0x60000020},
                    {".data", 0x400, 0x2000, 0x400, 0x400, 0xC0000040},
                    {".rsrc", uint32_t(rsrc_virtual), kRsrcRva, rsrc_raw, kRsrcRaw, 0x40000040},
                    {".reloc", 12, reloc_rva, kFileAlign, reloc_raw, 0x42000040}};
    for (size_t i = 0; i < 4; i++) {
        size_t at = kSections + 40 * i;
        memcpy(b.data() + at, sections[i].name, strlen(sections[i].name));
        put32(b, at + 8, sections[i].virtual_size), put32(b, at + 12, sections[i].rva);
        put32(b, at + 16, sections[i].raw_size), put32(b, at + 20, sections[i].raw);
        put32(b, at + 36, sections[i].characteristics);
    }
    b[0x200] = 0xC3;  // ret
    put_marker(b, kMarkerAt);
    std::copy(rsrc.begin(), rsrc.end(), b.begin() + kRsrcRaw);
    // One relocation block for page 0x2000, 12 bytes long, with a single entry of type 3 at offset
    // 0x20. The reloc tests check that these bytes survive unchanged after .rsrc grows.
    put32(b, reloc_raw, 0x2000), put32(b, reloc_raw + 4, 12),
        put16(b, reloc_raw + 8, 0x3000 | 0x20);
    return b;
}

Bytes text(const char* s) { return Bytes(s, s + strlen(s)); }

// An icon image: a 40-byte bitmap header and extra bytes, or a PNG.
Bytes icon_image(bool png, size_t extra, uint8_t fill) {
    // A bitmap image starts with the header size 40 as a 32-bit value. A PNG image starts with the
    // 8-byte PNG signature. The rest is fill, so a PNG with extra = 5 is 45 bytes long.
    Bytes image(40 + extra, fill);
    if (png) {
        memcpy(image.data(), "\x89PNG\r\n\x1A\n", 8);
    } else {
        put32(image, 0, 40);
    }
    return image;
}

// A group of icons as the resource holds it: 14-byte entries naming icons.
Bytes icon_group(std::vector<uint16_t> ids) {
    // Has a 6-byte header (reserved 0, type 1, count). Each entry sets only its first byte, the
    // width 16, and the icon ID at +12, leaving zeros elsewhere.
    Bytes g(6 + 14 * ids.size(), 0);
    put16(g, 2, 1), put16(g, 4, uint32_t(ids.size()));
    for (size_t i = 0; i < ids.size(); i++) g[6 + 14 * i] = 16, put16(g, 6 + 14 * i + 12, ids[i]);
    return g;
}

// An .ico file of the images, each described as 16x16.
Bytes ico_file(const std::vector<Bytes>& images) {
    Bytes ico(6 + 16 * images.size(), 0);
    put16(ico, 2, 1), put16(ico, 4, uint32_t(images.size()));
    for (size_t i = 0; i < images.size(); i++) {
        size_t e = 6 + 16 * i;
        ico[e] = ico[e + 1] = 16;
        put16(ico, e + 4, 1), put16(ico, e + 6, 32);
        // Each image's offset is the file's size before the image is appended, so the images
        // follow the directory back to back. For images of 40 and 45 bytes, the directory is 38
        // bytes and the images sit at 38 and 78.
        put32(ico, e + 8, uint32_t(images[i].size())), put32(ico, e + 12, uint32_t(ico.size()));
        ico.insert(ico.end(), images[i].begin(), images[i].end());
    }
    return ico;
}

// The stub's resources, in no particular order: the installer's icon group
// (200, German) and its icon, another group and icon, an old version block,
// a manifest, a named type, and numbered and named names under one type.
std::vector<Res> stub_resources() {
    // Group 200 names icon 2, and group 201 names icon 5. Five is the highest icon number, and the
    // rewrite test requires new icon numbers above it.
    return {
        {16, nullptr, 1, nullptr, 0x409, text("old version")},
        {10, nullptr, 7, nullptr, 0x409, text("seven")},
        {0, "MYDATA", 0, "HELLO", 0x409, text("hello!!")},
        {3, nullptr, 2, nullptr, 0x407, icon_image(false, 5, 0xA2)},
        {14, nullptr, 201, nullptr, 0x409, icon_group({5})},
        {10, nullptr, 0, "ZETA", 0x409, text("zeta")},
        {3, nullptr, 5, nullptr, 0x409, icon_image(false, 9, 0xA5)},
        {14, nullptr, 200, nullptr, 0x407, icon_group({2})},
        {24, nullptr, 1, nullptr, 0x409, text("<assembly/>")},
        {10, nullptr, 0, "ALPHA", 0x409, text("alpha")},
    };
}

// ---- Reading resources back -------------------------------------------------------

struct Found {
    std::string type, name;
    uint32_t lang = 0, rva = 0;
    Bytes data;
};
struct Tree {
    // Leaves in the order walk meets them, each with its type key, name key and language ID.
    std::vector<Found> found;
    // A directory's keys are pushed only after all its subdirectories, so the root directory is
    // always the last element.
    std::vector<std::vector<std::string>> directories;  // each one's keys in file order
};

// Walks the resource tree of the section at base (raw) and rva.
void walk(const Bytes& f, uint32_t base, uint32_t rva, uint32_t dir, int level, Found path,
          Tree& tree) {
    std::vector<std::string> keys;
    // Reads the named count and the numbered count together. This relies on the named entries
    // preceding the numbered ones, as in the layout.
    uint32_t count = get16(f, base + dir + 12) + get16(f, base + dir + 14);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t e = base + dir + 16 + 8 * i, field = get32(f, e), target = get32(f, e + 4);
        // A numbered key uses the low 16 bits. With the high bit set, the key is replaced by the
        // counted string at that section offset, each UTF-16 unit narrowed to a char.
        std::string key = "#" + std::to_string(field & 0xFFFF);
        if (field & 0x80000000u) {
            uint32_t s = base + (field & 0x7FFFFFFF);
            key.clear();
            for (uint32_t k = 0; k < get16(f, s); k++) key += char(get16(f, s + 2 + 2 * k));
        }
        keys.push_back(key);
        Found here = path;
        if (level == 0) here.type = key;
        if (level == 1) here.name = key;
        if (level == 2) here.lang = field;
        // With the high bit set, the target is a subdirectory one level deeper. Otherwise it is a
        // data entry whose RVA is turned into a file offset: base + RVA - section RVA.
        if (target & 0x80000000u) {
            walk(f, base, rva, target & 0x7FFFFFFF, level + 1, here, tree);
        } else {
            here.rva = get32(f, base + target);
            uint32_t at = base + here.rva - rva, size = get32(f, base + target + 4);
            here.data.assign(f.begin() + at, f.begin() + at + size);
            EXPECT_LE(at + size, f.size());
            tree.found.push_back(here);
        }
    }
    tree.directories.push_back(keys);
}

// Returns the first section with that name. When none exists it records a test failure and returns
// the first section, so the caller keeps running. This needs image.sections to be non-empty.
const build::PeSection& section(const build::PeImage& image, const char* name) {
    for (const build::PeSection& s : image.sections)
        if (s.name == name) return s;
    ADD_FAILURE() << "no section " << name;
    return image.sections[0];
}

Tree resources_of(const Bytes& file) {
    build::PeImage image;
    // read_pe returns nullptr when it finds no problem. Otherwise the return value is its problem
    // text.
    EXPECT_EQ(build::read_pe(file, &image), nullptr);
    const build::PeSection& rsrc = section(image, ".rsrc");
    Tree tree;
    walk(file, rsrc.raw_offset, rsrc.rva, 0, 0, Found{}, tree);
    return tree;
}

const Found* find(const Tree& tree, const std::string& type, const std::string& name) {
    for (const Found& f : tree.found)
        if (f.type == type && f.name == name) return &f;
    return nullptr;
}

build::ProgramInfo branded(const Bytes& ico) {
    build::ProgramInfo p;
    p.icon = ico;
    p.company = "Deep Water Ltd";
    p.product = "Aquarium";
    p.description = "Aquarium installer";
    p.copyright = "(c) 2026";
    p.version[0] = 1, p.version[1] = 2, p.version[2] = 3, p.version[3] = 4;
    p.version_given = true;
    return p;
}

bool rewrite(Bytes& stub, const build::ProgramInfo& p, std::string* problem) {
    // Copies the bytes into a std::vector<uint8_t> for rewrite_resources and copies them back
    // whether or not it succeeded. The problem text comes through the pointer.
    std::vector<uint8_t> bytes(stub.begin(), stub.end());
    bool ok = build::rewrite_resources(bytes, p, problem);
    stub.assign(bytes.begin(), bytes.end());
    return ok;
}

// ---- Tests ----------------------------------------------------------------------

TEST(Resources, IconAndVersionAreWrittenIntoARealProgramAndReadBack) {
    const Bytes stub = program(resource_section(stub_resources(), kRsrcRva).bytes);
    // A large image: the section grows by a whole section alignment, and the
    // relocations behind it move.
    const Bytes images[] = {icon_image(false, 4500, 0x11), icon_image(true, 5, 0x22)};
    const Bytes ico = ico_file({images[0], images[1]});
    ASSERT_EQ(build::ico_problem(ico), nullptr);
    Bytes out = stub;
    std::string problem;
    ASSERT_TRUE(rewrite(out, branded(ico), &problem)) << problem;

    // Written again from what it wrote: the same bytes.
    Bytes again = out;
    ASSERT_TRUE(rewrite(again, branded(ico), &problem)) << problem;
    EXPECT_EQ(again, out);

    Tree tree = resources_of(out);
    // Named entries first, then numbers rising, in every directory.
    for (const std::vector<std::string>& keys : tree.directories) {
        std::vector<std::string> sorted = keys;
        // In the expected order, names come before numbers, names are in byte order and numbers
        // rise. The stable sort leaves keys that are already in that order unchanged, and the
        // equality below then holds.
        std::stable_sort(
            sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
                if ((a[0] == '#') != (b[0] == '#')) return b[0] == '#';
                return a[0] == '#' ? std::stoi(a.substr(1)) < std::stoi(b.substr(1)) : a < b;
            });
        EXPECT_EQ(keys, sorted);
    }
    // The root is the last element pushed by walk, and its types are now sorted rather than in the
    // stub's first-appearance order.
    EXPECT_EQ(tree.directories.back(),
              (std::vector<std::string>{"MYDATA", "#3", "#10", "#14", "#16", "#24"}));
    // Kept as they were: what the change does not touch.
    for (const auto& [type, name, bytes] : std::vector<std::tuple<std::string, std::string, Bytes>>{
             {"MYDATA", "HELLO", text("hello!!")},
             {"#10", "ALPHA", text("alpha")},
             {"#10", "ZETA", text("zeta")},
             {"#10", "#7", text("seven")},
             {"#24", "#1", text("<assembly/>")},
             {"#14", "#201", icon_group({5})},
             {"#3", "#5", icon_image(false, 9, 0xA5)}}) {
        const Found* f = find(tree, type, name);
        ASSERT_NE(f, nullptr) << type << "/" << name;
        EXPECT_EQ(f->data, bytes) << type << "/" << name;
    }
    // The installer's group: the new images under new numbers, in the group's language.
    EXPECT_EQ(find(tree, "#3", "#2"), nullptr) << "the old icon goes with its group";
    const Found* group = find(tree, "#14", "#200");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->lang, 0x407u);
    // Two images give 6 header bytes plus 2 entries of 14 bytes, 34 bytes in all.
    ASSERT_EQ(group->data.size(), 6u + 14 * 2);
    EXPECT_EQ(get16(group->data, 4), 2u);
    for (size_t i = 0; i < 2; i++) {
        const size_t e = 6 + 14 * i;
        // The group entry's first 12 bytes match the .ico entry's first 12. The .ico's 4-byte file
        // offset gives way to a 16-bit icon ID at +12.
        EXPECT_EQ(Bytes(group->data.begin() + long(e), group->data.begin() + long(e) + 12),
                  Bytes(ico.begin() + 6 + long(16 * i), ico.begin() + 6 + long(16 * i) + 12));
        const Found* icon = find(tree, "#3", "#" + std::to_string(get16(group->data, e + 12)));
        ASSERT_NE(icon, nullptr) << i;
        EXPECT_EQ(icon->data, images[i]) << i;
        EXPECT_EQ(icon->lang, 0x407u);
        // Icon 5 is still named by group 201, so the new IDs must avoid it.
        EXPECT_GT(get16(group->data, e + 12), 5u) << "a number no other icon has";
    }
    const Found* version = find(tree, "#16", "#1");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->lang, 0x409u);
    // The block's first word is its whole length. The fixed info starts at byte 40: after the
    // 6-byte header and the 32-byte UTF-16 key, aligned to 4.
    EXPECT_EQ(get16(version->data, 0), version->data.size());
    EXPECT_EQ(get32(version->data, 40), 0xFEEF04BDu);
    EXPECT_EQ(get32(version->data, 48), 0x00010002u);  // 1.2
    EXPECT_EQ(get32(version->data, 52), 0x00030004u);  // .3.4
    // The stub held 10 resources. One is removed and two are added, so 10 - 1 + 2 = 11.
    EXPECT_EQ(tree.found.size(), 11u);                 // the old icon out, two in

    // The section: its data 4-byte aligned, its last byte the last data's,
    // the sections behind it moved by whole alignments, the headers with them.
    build::PeImage before, after;
    ASSERT_EQ(build::read_pe(stub, &before), nullptr);
    ASSERT_EQ(build::read_pe(out, &after), nullptr);
    const build::PeSection &rsrc = section(after, ".rsrc"), &reloc = section(after, ".reloc");
    uint32_t end = 0;
    for (const Found& f : tree.found) {
        EXPECT_EQ(f.rva % 4, 0u) << f.type << "/" << f.name;
        // The furthest end of any data, counted from the section's RVA, is what the section's
        // virtual size and the resource directory's size must equal.
        end = std::max(end, f.rva - rsrc.rva + uint32_t(f.data.size()));
    }
    EXPECT_EQ(rsrc.virtual_size, end);
    EXPECT_EQ(get32(out, kOptional + 96 + 2 * 8 + 4), end);
    EXPECT_EQ(rsrc.raw_size, align(end, kFileAlign));
    EXPECT_EQ(reloc.raw_offset, rsrc.raw_offset + rsrc.raw_size);
    // .reloc moves by whole section alignments, and SizeOfImage follows it with one more alignment
    // for its 12 bytes.
    EXPECT_EQ(reloc.rva, rsrc.rva + align(end, kSectionAlign));
    EXPECT_EQ(get32(out, kOptional + 96 + 5 * 8), reloc.rva);
    EXPECT_EQ(get32(out, kOptional + 56), reloc.rva + kSectionAlign);
    // SizeOfInitializedData changes by exactly as much as the raw size of .rsrc changed.
    EXPECT_EQ(get32(out, kOptional + 8) - get32(stub, kOptional + 8),
              rsrc.raw_size - section(before, ".rsrc").raw_size);
    EXPECT_EQ(Bytes(out.begin() + reloc.raw_offset, out.end()),
              Bytes(stub.begin() + section(before, ".reloc").raw_offset, stub.end()));
    // The bytes from 0x200 to 0x800 hold .text and .data, including the marker at 0x410.
    EXPECT_EQ(Bytes(out.begin() + 0x200, out.begin() + kRsrcRaw),
              Bytes(stub.begin() + 0x200, stub.begin() + kRsrcRaw))
        << "the code and the configuration's place stay where they were";

#ifndef _WIN32
    // An independent reader, where it is installed.
    if (std::system("/usr/bin/python3 -c 'import pefile' 2>/dev/null") != 0) {
        std::printf("pefile is not installed: the rewritten program was read only here\n");
        return;
    }
    TempFile file("rewritten"), icons("icons");
    write_file(file.path(), out);
    write_file(icons.path(), ico);
    // SS_SOURCE_DIR is a string macro joined to the script path. The script gets the rewritten
    // program and the .ico.
    const std::string command = std::string("/usr/bin/python3 ") + SS_SOURCE_DIR +
                                "/tests/scrpack/check_resources.py " + file.path() + " " +
                                icons.path();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
#endif
}

// What the reader refuses in the stub's resource section, each beside the
// same section just inside the bound. The fixture's last bytes are the last
// resource's data; pieces added behind them end the section.
TEST(Resources, TheReaderHoldsTheSectionToItsBounds) {
    const Layout l = resource_section(stub_resources(), kRsrcRva);
    // last is the offset of the last data entry, the one for ALPHA. Its data are the section's
    // last bytes, so cutting one byte from the virtual size leaves its last byte unmapped. hello
    // is HELLO's index in stub_resources.
    const uint32_t last = l.data_entry.back(), hello = 2;  // HELLO: a named resource
    const int kNoVirtualSize = -1;
    // Adds a directory with one entry naming a language directory, or none.
    auto add_directory = [](Bytes& r, int entries, uint32_t target) {
        uint32_t at = uint32_t(r.size());
        r.resize(at + 16 + 8 * size_t(entries), 0);
        put16(r, at + 14, uint32_t(entries));
        if (entries) put32(r, at + 16, 1), put32(r, at + 20, 0x80000000u | target);
        return at;
    };
    struct Case {
        const char* what;
        std::function<void(Bytes& rsrc)> change;
        int cut;              // the section's virtual size: what it uses, less this (or 0)
        const char* problem;  // nullptr: rewritten
    };
    const Case cases[] = {
        {"the last data end at the section's end", [](Bytes&) {}, 0, nullptr},
        {"the last data one byte past it", [](Bytes&) {}, 1,
         "a resource's data lie outside the section"},
        {"a virtual size of 0: all the raw data mapped", [](Bytes&) {}, kNoVirtualSize, nullptr},
        {"data that start at the section", [&](Bytes& r) { put32(r, last, kRsrcRva); }, 0, nullptr},
        {"data that start before it", [&](Bytes& r) { put32(r, last, kRsrcRva - 1); }, 0,
         "a resource's data lie outside the section"},
        {"data of a length that wraps", [&](Bytes& r) { put32(r, last + 4, 0xFFFFFFFFu); }, 0,
         "a resource's data lie outside the section"},
        {"a name that ends the section",
         [&](Bytes& r) {
             put32(r, l.name_slot[hello], 0x80000000u | uint32_t(r.size()));
             // The count 5 and five UTF-16 units make 12 bytes, ending exactly at the section's
             // end.
             r.insert(r.end(), {5, 0, 'H', 0, 'E', 0, 'L', 0, 'L', 0, 'O', 0});
         },
         0, nullptr},
        {"a name one byte past it",
         [&](Bytes& r) {
             put32(r, l.name_slot[hello], 0x80000000u | uint32_t(r.size()));
             r.insert(r.end(), {5, 0, 'H', 0, 'E', 0, 'L', 0, 'L', 0, 'O', 0});
         },
         1, "a resource name lies outside the section"},
        {"a name's length past it",
         [&](Bytes& r) {
             put32(r, l.name_slot[hello], 0x80000000u | uint32_t(r.size()));
             // A count of 6 asks for 14 bytes where 12 remain.
             r.insert(r.end(), {6, 0, 'H', 0, 'E', 0, 'L', 0, 'L', 0, 'O', 0});
         },
         0, "a resource name lies outside the section"},
        {"a directory that ends the section",
         [&](Bytes& r) { put32(r, l.name_slot[hello] + 4, 0x80000000u | add_directory(r, 0, 0)); },
         0, nullptr},
        {"a directory one byte past it",
         [&](Bytes& r) { put32(r, l.name_slot[hello] + 4, 0x80000000u | add_directory(r, 0, 0)); },
         1, "its resource directory is damaged"},
        {"a directory's entries that end the section",
         [&](Bytes& r) {
             // The first root entry, type #16 by first appearance, now points at a 24-byte
             // directory whose single entry leads to HELLO's language directory.
             put32(r, 16 + 4,
                   0x80000000u | add_directory(r, 1, l.lang_dir[hello]));  // the first type's
         },
         0, nullptr},
        {"a directory's entries one byte past it",
         [&](Bytes& r) { put32(r, 16 + 4, 0x80000000u | add_directory(r, 1, l.lang_dir[hello])); },
         1, "its resource directory is damaged"},
        {"a type that names data, not a directory", [&](Bytes& r) { put32(r, 16 + 4, last); }, 0,
         "its resource directory is damaged"},
        {"a language that names an empty directory",
         [&](Bytes& r) { put32(r, l.lang_dir[hello] + 20, 0x80000000u | add_directory(r, 0, 0)); },
         0, "its resource directory is damaged"},
    };
    for (const Case& c : cases) {
        Bytes rsrc = l.bytes;
        c.change(rsrc);
        // The virtual size is the section's size less the cut. For example, a cut of 1 maps all
        // but the section's last byte.
        Bytes stub = program(rsrc, c.cut == kNoVirtualSize ? 0 : int64_t(rsrc.size()) - c.cut);
        std::string problem;
        // A minimal .ico: one bitmap image of exactly the 40-byte header.
        bool ok = rewrite(stub, branded(ico_file({icon_image(false, 0, 1)})), &problem);
        EXPECT_EQ(ok, c.problem == nullptr) << c.what << ": " << problem;
        if (c.problem) {
            // The problem text must match exactly, not just be non-empty.
            EXPECT_EQ(problem, c.problem) << c.what;
        }
    }
}

// The .ico check, each bound met and passed by one.
TEST(Resources, IconFilesAreHeldToTheirBounds) {
    const Bytes bitmap = icon_image(false, 0, 7), png = icon_image(true, 0, 7);
    Bytes largest = ico_file({bitmap});
    // A valid one-image .ico padded with zeros to exactly kIconFileMax bytes.
    largest.resize(build::kIconFileMax, 0);
    Bytes too_large = largest;
    too_large.push_back(0);
    Bytes many(6 + 16 * 32, 0);  // 32 entries that name one image
    put16(many, 2, 1), put16(many, 4, 32);
    for (size_t i = 0; i < 32; i++)
        put32(many, 6 + 16 * i + 8, 40), put32(many, 6 + 16 * i + 12, 6 + 16 * 32);
    many.insert(many.end(), bitmap.begin(), bitmap.end());
    Bytes too_many = many;
    put16(too_many, 4, 33);
    // The 33rd entry's 16 bytes are inserted, so the directory that the count of 33 describes is
    // complete.
    too_many.insert(too_many.begin() + 6 + 16 * 32, 16, 0);
    Bytes directory_short = ico_file({bitmap});
    // 21 bytes: the header and one byte less than the single 16-byte entry.
    directory_short.resize(6 + 15);
    Bytes directory_only = directory_short;
    // The entry is whole at 22 bytes, but its 40-byte image at offset 22 is absent.
    directory_only.resize(6 + 16);
    Bytes image_past = ico_file({bitmap});
    // Offset 23 instead of 22 puts the 40-byte image's last byte one past the file's end.
    put32(image_past, 6 + 12, 6 + 16 + 1);
    // One byte shorter than the 40-byte bitmap header that the check needs.
    Bytes image_small = ico_file({Bytes(bitmap.begin(), bitmap.begin() + 39)});
    Bytes other = ico_file({bitmap});
    // The image's first byte is 41, so it neither starts with the bitmap header size 40 nor with
    // the PNG signature.
    other[6 + 16] = 41;
    Bytes not_ico = ico_file({bitmap});
    // The type word 2 replaces the .ico type 1.
    not_ico[2] = 2;  // a cursor file
    const struct {
        const char* what;
        Bytes ico;
        const char* problem;
    } cases[] = {
        {"a bitmap", ico_file({bitmap}), nullptr},
        {"a PNG", ico_file({png}), nullptr},
        {"256 KiB", largest, nullptr},
        {"256 KiB and a byte", too_large, "is larger than 256 KiB"},
        {"32 images", many, nullptr},
        {"33 images", too_many, "holds no images, or more than 32"},
        {"no images", Bytes{0, 0, 1, 0, 0, 0}, "holds no images, or more than 32"},
        {"5 bytes", Bytes{0, 0, 1, 0, 1}, "is not an icon file (.ico: reserved 0, type 1)"},
        {"a cursor", not_ico, "is not an icon file (.ico: reserved 0, type 1)"},
        {"a directory entry cut short", directory_short, "is cut short in its image directory"},
        {"a whole directory, no image", directory_only, "has an image that lies outside the file"},
        {"an image one byte past the end", image_past, "has an image that lies outside the file"},
        {"an image of 39 bytes", image_small, "has an image that lies outside the file"},
        {"an image of neither kind", other, "has an image that is neither a bitmap nor a PNG"},
    };
    for (const auto& c : cases) {
        const char* problem = build::ico_problem(c.ico);
        EXPECT_STREQ(problem, c.problem) << c.what;
    }
}

// The PE header reader, each bound met and passed by one, on the fixture
// program.
TEST(PeHeaders, TheReaderHoldsTheHeadersToTheirBounds) {
    const Bytes good = program(resource_section(stub_resources(), kRsrcRva).bytes);
    // 0x138 + 4 * 40 = 0x1D8, the end of the four section headers.
    const uint32_t table_end = kSections + 4 * 40;
    auto without_raw_data = [](Bytes& b) {
        // With zero raw sizes, no section has data that a shortened file could cut.
        for (uint32_t i = 0; i < 4; i++) put32(b, kSections + 40 * i + 16, 0);
    };
    const struct {
        const char* what;
        std::function<void(Bytes&)> change;
        const char* problem;
    } cases[] = {
        {"the program", [](Bytes&) {}, nullptr},
        {"63 bytes", [](Bytes& b) { b.resize(63); }, "it has no MZ header"},
        {"a COFF header cut short", [](Bytes& b) { b.resize(kNt + 23); },
         "its MZ header points at no PE header"},
        {"the COFF header whole, no optional header", [](Bytes& b) { b.resize(kNt + 24); },
         "its optional header is cut short"},
        {"an optional header of 2 bytes, no room for its directories",
         [](Bytes& b) { put16(b, kNt + 20, 2); }, "its optional header is cut short"},
        {"an optional header of 1 byte", [](Bytes& b) { put16(b, kNt + 20, 1); },
         "its optional header is cut short"},
        {"another magic", [](Bytes& b) { put16(b, kOptional, 0x107); },
         "its optional header is neither PE32 nor PE32+"},
        {"an optional header that ends with its count of directories, 0",
         [](Bytes& b) {
             // 96 bytes is exactly where the directories start in PE32. With a count of 0
             // directories and 0 sections, the program is accepted.
             put16(b, kNt + 20, 96), put32(b, kOptional + 92, 0), put16(b, kNt + 6, 0);
         },
         nullptr},
        {"16 directories in 224 bytes, 1 byte fewer", [](Bytes& b) { put16(b, kNt + 20, 223); },
         "its data directories run past its optional header"},
        {"17 directories", [](Bytes& b) { put32(b, kOptional + 92, 17); },
         "its data directories run past its optional header"},
        {"a section table that ends the file",
         [&](Bytes& b) { without_raw_data(b), b.resize(table_end); }, nullptr},
        {"a section table cut short",
         [&](Bytes& b) { without_raw_data(b), b.resize(table_end - 1); },
         "its section table is cut short"},
        {"the last section's data cut short", [](Bytes& b) { b.pop_back(); },
         "a section runs past the end of the file"},
        {"a section's raw data past 4 GiB", [](Bytes& b) { put32(b, kSections + 20, 0xFFFFFF00u); },
         "a section runs past the end of the file"},
    };
    for (const auto& c : cases) {
        Bytes bytes = good;
        c.change(bytes);
        build::PeImage image;
        EXPECT_STREQ(build::read_pe(std::vector<uint8_t>(bytes.begin(), bytes.end()), &image),
                     c.problem)
            << c.what;
    }
    // PE32+: its directories 16 bytes further on.
    Bytes plus = good;
    put16(plus, kOptional, 0x20B);
    // In PE32+ the directory count lies at +108 and the directories at +112, so 16 directories
    // need 240 bytes.
    put32(plus, kOptional + 108, 16);
    put16(plus, kNt + 20, 240 - 1);
    build::PeImage image;
    EXPECT_STREQ(build::read_pe(plus, &image), "its data directories run past its optional header");
    // 111 bytes do not reach the count of directories, which ends at 112.
    put16(plus, kNt + 20, 112 - 1);
    EXPECT_STREQ(build::read_pe(plus, &image), "its optional header is cut short");
}

// Which section holds the settings block the installer writes: only the
// bytes the loader maps, the raw data within the virtual size.
TEST(PeHeaders, ASectionHoldsOnlyTheBytesItMaps) {
    const uint64_t patch = SETTINGS_PATCH_SIZE;
    build::PeImage image;
    build::PeSection s;
    // The raw data span 0x400 to 0x600.
    s.raw_offset = 0x400, s.raw_size = 0x200;
    const struct {
        uint32_t virtual_size;
        uint64_t offset;
        bool held, touched;
    } cases[] = {
        {0x100, 0x500 - patch, true, true},   // ends where the virtual size ends
        {0x100, 0x501 - patch, false, true},  // in the raw padding behind it
        {0x300, 0x600 - patch, true, true},   // a larger virtual size: the raw data bound it
        {0x300, 0x601 - patch, false, true},
        {0, 0x600 - patch, true, true},  // no virtual size: the raw size
        {0x100, 0x3FF, false, false},
        {0x100, 0x5FF, false, true},
        {0x100, 0x600, false, false},
    };
    for (const auto& c : cases) {
        s.virtual_size = c.virtual_size;
        image.sections = {s};
        EXPECT_EQ(build::section_holding(image, c.offset, patch) != nullptr, c.held)
            << std::hex << c.virtual_size << " " << c.offset;
        EXPECT_EQ(build::section_touching(image, c.offset) != nullptr, c.touched)
            << std::hex << c.virtual_size << " " << c.offset;
    }
}

}  // namespace
