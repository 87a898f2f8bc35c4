// The PE header reader on images made byte by byte: how far odd and cut
// headers read, and that nothing it reports lies outside the span it was
// given.
#include "format/pe_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "format/little_endian.h"
#include "support/pe_fixture.h"

namespace {

// Where the fixture's headers lie (support/pe_fixture.cpp).
struct Layout {
    // Members are initialised in declaration order, so nt and optional are set before the
    // constructor uses optional, and optional_size before sections; reordering the fields would
    // break that. The optional header starts 24 bytes after nt: the 4-byte signature plus the
    // 20-byte file header.
    uint32_t nt = 0x80, optional = 0x80 + 24, optional_size, count_at, sections;
    // For PE32: optional 152, optional_size 224, count_at 244, sections 376. For PE32+:
    // optional_size 240, count_at 260, sections 392.
    explicit Layout(bool plus)
        : optional_size(plus ? 240 : 224),
          count_at(optional + (plus ? 108 : 92)),
          sections(optional + optional_size) {}
};

// The length may be shorter than the image, so a case can cut the span without building a smaller
// image.
PeStage read(const Bytes& image, uint32_t length, PeHeaders* h) {
    return pe_read_headers(image.data(), length, h);
}

TEST(PeReaderTest, ReadsTheFixturesHeaders) {
    for (bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        Bytes image = fixture_pe_image(plus);
        Layout at(plus);
        PeHeaders h;
        ASSERT_EQ(read(image, uint32_t(image.size()), &h), PE_SOUND);
        EXPECT_EQ(h.signature_at, at.nt);
        EXPECT_EQ(h.machine, plus ? PE_MACHINE_AMD64 : PE_MACHINE_I386);
        EXPECT_EQ(h.section_count, 1);
        EXPECT_EQ(h.optional_at, at.optional);
        EXPECT_EQ(h.optional_size, at.optional_size);
        EXPECT_EQ(h.magic, plus ? PE_MAGIC_PE32_PLUS : PE_MAGIC_PE32);
        // The checksum field sits 64 bytes into the optional header in both formats.
        EXPECT_EQ(h.checksum_at, at.optional + 64);
        // The data directories start right after the 4-byte directory count.
        EXPECT_EQ(h.directories_at, at.count_at + 4);
        EXPECT_EQ(h.directory_count, 16u);
        EXPECT_EQ(h.sections_at, at.sections);
        EXPECT_EQ(pe_directory_at(&h, PE_DIRECTORY_CERTIFICATE),
                  fixture_certificate_entry_at(plus));

        // Section 0 lies at the start of the table. Index 1 is past the single section, so it
        // gives 0.
        uint32_t section = pe_section_at(&h, uint32_t(image.size()), 0);
        ASSERT_EQ(section, at.sections);
        EXPECT_EQ(memcmp(image.data() + section + PE_SECTION_NAME, ".text\0\0\0", 8), 0);
        EXPECT_EQ(load_le32(image.data() + section + PE_SECTION_RAW_SIZE), 512u);
        EXPECT_EQ(load_le32(image.data() + section + PE_SECTION_RAW_OFFSET), 512u);
        EXPECT_EQ(pe_section_at(&h, uint32_t(image.size()), 1), 0u);
        // A shorter span than the headers were read from holds no section.
        EXPECT_EQ(pe_section_at(&h, at.sections + 39, 0), 0u);
        // The span may end just after the section table.
        EXPECT_EQ(read(image, at.sections + 40, &h), PE_SOUND);
    }
}

// Each case changes the fixture (or none) and gives the span's length.
struct HeaderCase {
    const char* what;
    // Edits the fixture in place, given the layout, before the span is taken.
    std::function<void(Bytes&, const Layout&)> change;
    // The span's length, which may cut the headers short.
    std::function<uint32_t(const Layout&)> length;
    // The stage pe_read_headers must report for this case.
    PeStage stage;
};

// Stores little-endian at byte offset at of b; at plus the width must lie inside b.
void put32(Bytes& b, uint32_t at, uint32_t v) { store_le32(b.data() + at, v); }
void put16(Bytes& b, uint32_t at, uint32_t v) { store_le16(b.data() + at, v); }
// The whole fixture: its one section's raw data end at 512 + 512 bytes.
const auto kWhole = [](const Layout&) { return 1024u; };
const auto kAsIs = [](Bytes&, const Layout&) {};

TEST(PeReaderTest, StopsWhereTheHeadersLeaveTheSpanOrReadOdd) {
    // Rows run in the order the reader meets the headers. For example, "the optional header cut"
    // on PE32 gives a span of 152 + 224 - 1 = 375 bytes.
    const HeaderCase cases[] = {
        {"shorter than a DOS header", kAsIs, [](const Layout&) { return 63u; }, PE_NO_DOS_HEADER},
        {"no MZ", [](Bytes& b, const Layout&) { b[1] = 'X'; }, kWhole, PE_NO_DOS_HEADER},
        {"e_lfanew at the end", [](Bytes& b, const Layout&) { put32(b, 0x3C, 1024); }, kWhole,
         PE_NO_SIGNATURE},
        {"the signature across the end", [](Bytes& b, const Layout&) { put32(b, 0x3C, 1021); },
         kWhole, PE_NO_SIGNATURE},
        {"e_lfanew far past the end", [](Bytes& b, const Layout&) { put32(b, 0x3C, 0x10000); },
         kWhole, PE_NO_SIGNATURE},
        // Negative, and a sum with the signature's size would wrap to 0.
        {"e_lfanew -4", [](Bytes& b, const Layout&) { put32(b, 0x3C, 0xFFFFFFFC); }, kWhole,
         PE_NO_SIGNATURE},
        {"e_lfanew negative", [](Bytes& b, const Layout&) { put32(b, 0x3C, 0x80000080); }, kWhole,
         PE_NO_SIGNATURE},
        {"no PE signature", [](Bytes& b, const Layout& at) { b[at.nt + 1] = 'X'; }, kWhole,
         PE_NO_SIGNATURE},
        {"the file header cut", kAsIs, [](const Layout& at) { return at.nt + 23; },
         PE_FILE_HEADER_CUT},
        {"the optional magic cut", kAsIs, [](const Layout& at) { return at.optional + 1; },
         PE_NO_OPTIONAL_MAGIC},
        {"a ROM image's magic", [](Bytes& b, const Layout& at) { put16(b, at.optional, 0x107); },
         kWhole, PE_UNKNOWN_MAGIC},
        {"the optional header cut", kAsIs,
         [](const Layout& at) { return at.optional + at.optional_size - 1; }, PE_OPTIONAL_CUT},
        {"an optional header stated at 65535 bytes",
         [](Bytes& b, const Layout& at) { put16(b, at.nt + 20, 0xFFFF); }, kWhole, PE_OPTIONAL_CUT},
        {"an optional header that ends inside the directory count",
         [](Bytes& b, const Layout& at) { put16(b, at.nt + 20, at.count_at + 3 - at.optional); },
         kWhole, PE_OPTIONAL_CUT},
        {"the section table cut", kAsIs, [](const Layout& at) { return at.sections + 39; },
         PE_SECTIONS_CUT},
        {"65535 sections", [](Bytes& b, const Layout& at) { put16(b, at.nt + 6, 0xFFFF); }, kWhole,
         PE_SECTIONS_CUT},
    };
    for (bool plus : {false, true}) {
        for (const HeaderCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (plus ? " (PE32+)" : " (PE32)"));
            Layout at(plus);
            Bytes image = fixture_pe_image(plus);
            c.change(image, at);
            // The span is copied to a buffer of its own size, so that a read
            // past it is one past the buffer (the sanitizers' builds see it).
            uint32_t length = c.length(at);
            // The span is cut after the change is applied, so edits past the span's end are simply
            // left out.
            Bytes span(image.begin(), image.begin() + length);
            PeHeaders h;
            EXPECT_EQ(pe_read_headers(span.data(), length, &h), c.stage);
            // A directory entry is found only for stages at or beyond PE_SECTIONS_CUT, that is,
            // once the whole optional header was read. This relies on PeStage values rising as
            // reading gets further.
            EXPECT_EQ(pe_directory_at(&h, 0) != 0, c.stage >= PE_SECTIONS_CUT);
        }
    }
}

TEST(PeReaderTest, DirectoriesCountOnlyWhereTheOptionalHeaderHoldsThem) {
    struct Case {
        const char* what;
        uint32_t stated;
        uint32_t optional_extra;  // bytes of the optional header beyond the count field
        // How many entries the test expects pe_directories_inside to report: the smaller of the
        // stated count and the number of whole 8-byte entries the header holds. For example, 20
        // bytes hold 2 entries.
        uint32_t inside;
    };
    const Case cases[] = {
        {"16 stated, 16 held", 16, 128, 16},
        {"2^32 - 1 stated", 0xFFFFFFFF, 128, 16},
        {"16 stated, room for 2 and a half", 16, 20, 2},
        {"none stated", 0, 128, 0},
        {"4 stated: no certificate entry", 4, 128, 4},
    };
    for (bool plus : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (plus ? " (PE32+)" : " (PE32)"));
            Layout at(plus);
            Bytes image = fixture_pe_image(plus);
            put32(image, at.count_at, c.stated);
            // Sets the file header's optional-header size so that the header ends optional_extra
            // bytes after the count field. On PE32 with 128 extra bytes this gives 244 + 4 + 128 -
            // 152 = 224, the fixture's own size.
            put16(image, at.nt + 20, at.count_at + 4 + c.optional_extra - at.optional);
            PeHeaders h;
            // Only the directory fields are checked, so reading need only get as far as the
            // section table.
            ASSERT_GE(read(image, uint32_t(image.size()), &h), PE_SECTIONS_CUT);
            EXPECT_EQ(h.directory_count, c.stated);
            EXPECT_EQ(pe_directories_inside(&h), c.inside);
            // 0x20000000 times 8 is 2^32, which wraps to 0 in 32 bits. That index and 0xFFFFFFFF
            // must still give 0, not a position computed from a wrapped product.
            for (uint32_t index : {0u, 4u, 15u, 16u, 0x20000000u, 0xFFFFFFFFu}) {
                // Each directory entry is 8 bytes, so entry i lies at directories_at + 8 * i.
                uint32_t expected = index < c.inside ? h.directories_at + 8 * index : 0;
                EXPECT_EQ(pe_directory_at(&h, index), expected) << "directory " << index;
            }
        }
    }
}

}  // namespace
