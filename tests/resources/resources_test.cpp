// Reads the installer's resources back from this program's own module: the
// progress dialog template byte by byte, the icon group, the manifest and
// the version information.
#include <windows.h>
// commctrl.h builds on windows.h.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "format/resource_ids.h"

namespace {

// Points into the module's loaded resource; stays null with size 0 when the resource is absent.
struct Blob {
    const unsigned char* data = nullptr;
    DWORD size = 0;
};

// A null module handle searches this executable, and LockResource then gives a pointer into the
// loaded image that needs no freeing.
Blob load(LPCSTR type, int id) {
    Blob b;
    HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(id), type);
    if (!r) return b;
    HGLOBAL g = LoadResource(nullptr, r);
    b.data = static_cast<const unsigned char*>(LockResource(g));
    b.size = SizeofResource(nullptr, r);
    return b;
}

// Walks a DLGTEMPLATE and its items, refusing to read past the resource.
class Reader {
  public:
    explicit Reader(Blob b) : b_(b) {}
    bool ok() const { return ok_; }
    uint16_t word() {
        // A read past the end fails instead of touching bytes beyond the resource.
        if (pos_ + 2 > b_.size) return fail();
        // Little-endian: bytes 0x34, 0x12 read as 0x1234.
        uint16_t v = static_cast<uint16_t>(b_.data[pos_] | (b_.data[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    uint32_t dword() {
        // Low word first. If the first read fails, the second fails as well and the result is 0.
        uint32_t lo = word();
        return lo | (static_cast<uint32_t>(word()) << 16);
    }
    int16_t shrt() { return static_cast<int16_t>(word()); }
    // A sz_Or_Ord field: "#<n>" for an ordinal, else the text (ASCII only).
    std::string sz_or_ord() {
        uint16_t first = word();
        // A 0xFFFF unit marks an ordinal: 0xFFFF, 0x0082 reads as #130.
        if (first == 0xFFFF) return "#" + std::to_string(word());
        std::string s;
        // Each UTF-16 unit is cut to one byte; the loop ends at a 0 unit or at the first failed
        // read.
        for (uint16_t c = first; ok_ && c != 0; c = word()) s += static_cast<char>(c);
        return s;
    }
    // Items start on a 4-byte boundary from the template's start: position 38 becomes 40, and 40
    // stays.
    void align4() { pos_ = (pos_ + 3) & ~3u; }
    DWORD pos() const { return pos_; }

  private:
    // Moving to the end makes every later read fail too, so one overrun shows in ok().
    uint16_t fail() {
        ok_ = false;
        pos_ = b_.size;
        return 0;
    }
    Blob b_;
    DWORD pos_ = 0;
    bool ok_ = true;
};

// Folds only A to Z.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The predefined class "static" is written as its ordinal 0x82.
bool is_static_class(const std::string& cls) { return cls == "#130" || lower(cls) == "static"; }

TEST(ProgressDialog, TemplateMatchesTheLayout) {
    // The header order follows DLGTEMPLATEEX: version, signature, help id, extended style, style,
    // item count and the four coordinates. Then come menu, class and title, and the font fields
    // are present because DS_SHELLFONT includes DS_SETFONT.
    Blob b = load(MAKEINTRESOURCEA(5) /* RT_DIALOG */, RESOURCE_PROGRESS_DIALOG);
    ASSERT_NE(b.data, nullptr);
    Reader r(b);
    EXPECT_EQ(r.word(), 1);       // DLGTEMPLATEEX version
    EXPECT_EQ(r.word(), 0xFFFF);  // its signature
    EXPECT_EQ(r.dword(), 0u);     // help id
    EXPECT_EQ(r.dword(), 0u);     // extended style
    EXPECT_EQ(r.dword(), 0x800000C8u);  // WS_POPUP | DS_MODALFRAME | DS_SHELLFONT
    uint16_t count = r.word();
    ASSERT_EQ(count, 3);
    EXPECT_EQ(r.shrt(), 0);
    EXPECT_EQ(r.shrt(), 0);
    EXPECT_EQ(r.shrt(), 174);
    EXPECT_EQ(r.shrt(), 42);
    EXPECT_EQ(r.sz_or_ord(), "");  // no menu
    EXPECT_EQ(r.sz_or_ord(), "");  // the standard dialog class
    EXPECT_EQ(r.sz_or_ord(), "");  // empty title
    EXPECT_EQ(r.word(), 8);        // points
    r.word();                      // weight
    r.word();                      // italic, charset
    // The shell's dialog font: scalable, so it grows sharp with the DPI.
    EXPECT_EQ(r.sz_or_ord(), "MS Shell Dlg");

    struct Item {
        uint16_t id;
        const char* cls;
        uint32_t style;
        int16_t x, y, w, h;
        const char* text;
    };
    // 0x50000003 is WS_CHILD, WS_VISIBLE and SS_ICON, with #200 naming the icon by ordinal.
    // 0x50020080 adds WS_GROUP and SS_NOPREFIX, and 0x50800000 adds WS_BORDER.
    const Item want[3] = {
        {200, "static", 0x50000003, 8, 10, 20, 20, "#200"},
        // SS_NOPREFIX (0x80): an '&' in the text shows as written.
        {1001, "static", 0x50020080, 36, 10, 130, 10, "Installing screensaver..."},
        {1000, "msctls_progress32", 0x50800000, 35, 24, 133, 6, "Progress1"},
    };
    for (const Item& w : want) {
        SCOPED_TRACE(w.id);
        r.align4();
        // DLGITEMTEMPLATEEX order: help id, extended style, style, the rectangle, a 32-bit id,
        // class, title and the creation data size.
        EXPECT_EQ(r.dword(), 0u);  // help id
        EXPECT_EQ(r.dword(), 0u);  // extended style
        EXPECT_EQ(r.dword(), w.style);
        EXPECT_EQ(r.shrt(), w.x);
        EXPECT_EQ(r.shrt(), w.y);
        EXPECT_EQ(r.shrt(), w.w);
        EXPECT_EQ(r.shrt(), w.h);
        EXPECT_EQ(r.dword(), w.id);
        std::string cls = r.sz_or_ord();
        if (std::strcmp(w.cls, "static") == 0)
            EXPECT_TRUE(is_static_class(cls)) << cls;
        else
            EXPECT_EQ(lower(cls), w.cls);  // class names are case-insensitive
        EXPECT_EQ(r.sz_or_ord(), w.text);
        EXPECT_EQ(r.word(), 0);  // no creation data
    }
    EXPECT_TRUE(r.ok());
    // Ending exactly at the resource size proves there are no trailing items or bytes.
    EXPECT_EQ(r.pos(), b.size);
}

// TRUE only for WM_INITDIALOG, which lets the default focus be set; every other message is left to
// the dialog manager.
INT_PTR CALLBACK quiet_proc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

TEST(ProgressDialog, CreatesWithItsControls) {
    // The progress bar class must be registered before the template is created, or creating its
    // control fails.
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
    ASSERT_TRUE(InitCommonControlsEx(&icc));
    HWND dlg =
        CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(RESOURCE_PROGRESS_DIALOG),
                           nullptr, quiet_proc, 0);
    ASSERT_NE(dlg, nullptr);
    char cls[64] = {};
    char text[64] = {};
    // Controls are found by the ids from the shared header, so the template and the code must
    // agree on them.
    HWND bar = GetDlgItem(dlg, CONTROL_PROGRESS_BAR);
    ASSERT_NE(bar, nullptr);
    GetClassNameA(bar, cls, sizeof cls);
    EXPECT_EQ(lower(cls), "msctls_progress32");
    HWND label = GetDlgItem(dlg, CONTROL_PROGRESS_TEXT);
    ASSERT_NE(label, nullptr);
    GetWindowTextA(label, text, sizeof text);
    EXPECT_STREQ(text, "Installing screensaver...");
    HWND icon = GetDlgItem(dlg, CONTROL_PROGRESS_ICON);
    ASSERT_NE(icon, nullptr);
    // A non-zero handle means the icon named by ordinal in the template was loaded.
    EXPECT_NE(SendMessageA(icon, STM_GETICON, 0, 0), 0);  // the icon was found and set
    GetWindowTextA(dlg, text, sizeof text);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(GetWindowLongA(dlg, GWL_STYLE) & WS_CAPTION, 0);
    DestroyWindow(dlg);
}

// A 16-colour 32x32 image for every reader, and full-colour PNG images for
// 100%, 150% and 200% scale, each drawn at its own size.
TEST(Icon, GroupHoldsAnImageForEachScale) {
    Blob b = load(MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */, RESOURCE_ICON);
    ASSERT_NE(b.data, nullptr);
    Reader r(b);
    EXPECT_EQ(r.word(), 0);  // reserved
    EXPECT_EQ(r.word(), 1);  // icon
    ASSERT_EQ(r.word(), 4);
    const struct {
        int size, colours, bits;
        bool png;
    } want[4] = {{32, 16, 4, false}, {32, 0, 32, true}, {48, 0, 32, true}, {64, 0, 32, true}};
    for (const auto& w : want) {
        SCOPED_TRACE(w.size);
        // Width is the low byte and height the high byte of this word; the next word holds the
        // colour count below a reserved byte.
        uint16_t wh = r.word();
        EXPECT_EQ(wh & 0xFF, w.size);
        EXPECT_EQ(wh >> 8, w.size);
        EXPECT_EQ(r.word() & 0xFF, w.colours);
        EXPECT_EQ(r.word(), 1);  // planes
        EXPECT_EQ(r.word(), w.bits);
        uint32_t bytes = r.dword();
        // The entry ends with the RT_ICON id of its image, looked up as a separate resource.
        Blob img = load(MAKEINTRESOURCEA(3) /* RT_ICON */, r.word());
        ASSERT_NE(img.data, nullptr);
        EXPECT_EQ(img.size, bytes);
        ASSERT_GE(img.size, sizeof(BITMAPINFOHEADER));
        if (w.png) {
            // PNG images are stored whole, so only their signature is checked.
            EXPECT_EQ(std::memcmp(img.data, "\x89PNG", 4), 0);
            continue;
        }
        BITMAPINFOHEADER h;
        std::memcpy(&h, img.data, sizeof h);
        EXPECT_EQ(h.biWidth, 32);
        EXPECT_EQ(h.biHeight, 64);  // colour and mask
        EXPECT_EQ(h.biBitCount, w.bits);
        // For 4 bits: 40 header bytes, 64 palette bytes, 512 bytes of colour and 128 of mask, 744
        // in all.
        EXPECT_EQ(img.size, sizeof h + (4u << w.bits) + 32 * 32 * w.bits / 8 + 32 * 4);
    }
    EXPECT_TRUE(r.ok());
    // Windows takes each size from its own image, not stretched from another.
    for (int size : {32, 48, 64}) {
        SCOPED_TRACE(size);
        HICON icon = (HICON)LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(RESOURCE_ICON),
                                       IMAGE_ICON, size, size, 0);
        ASSERT_NE(icon, nullptr);
        ICONINFO info = {};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP colour = {};
        GetObjectA(info.hbmColor, sizeof colour, &colour);
        EXPECT_EQ(colour.bmWidth, size);
        // GetIconInfo hands back its own bitmaps, which the caller must delete.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

TEST(Manifest, AsksForAdministratorThemesAndIsPerMonitorDpiAware) {
    Blob b = load(MAKEINTRESOURCEA(24) /* RT_MANIFEST */, 1);
    ASSERT_NE(b.data, nullptr);
    // The manifest is matched as raw text, so spacing and quoting must be exactly as searched.
    std::string xml(reinterpret_cast<const char*>(b.data), b.size);
    EXPECT_NE(xml.find("level=\"requireAdministrator\""), std::string::npos);
    EXPECT_NE(xml.find(">true</dpiAware>"), std::string::npos);  // older Windows: system aware
    EXPECT_NE(xml.find(">PerMonitorV2</dpiAwareness>"), std::string::npos);
    // Pointer size tells a 32-bit build from a 64-bit one.
    const char* arch = sizeof(void*) == 4 ? "x86" : "amd64";
    std::string controls = "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" "
                           "processorArchitecture=\"" + std::string(arch) + "\"";
    EXPECT_NE(xml.find(controls), std::string::npos) << xml;
    EXPECT_NE(xml.find("processorArchitecture=\"" + std::string(arch) + "\"/>"), std::string::npos)
        << "the installer's own identity names its architecture";
    // Vista, 7, 8, 8.1, 10/11
    for (const char* id :
         {"e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
          "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
          "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"})
        EXPECT_NE(xml.find(id), std::string::npos) << id;
}

TEST(VersionInfo, CarriesTheProjectVersion) {
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
    // GetFileVersionInfoSizeA requires this out argument, though its value is unused.
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u);
    std::string buf(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, &buf[0]));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(buf.data(), "\\", reinterpret_cast<void**>(&fixed), &len));
    // MAKELONG puts minor in the low word and major in the high word, as dwFileVersionMS stores
    // them.
    EXPECT_EQ(fixed->dwFileVersionMS,
              static_cast<DWORD>(MAKELONG(SS_TEST_VERSION_MINOR, SS_TEST_VERSION_MAJOR)));
    char* desc = nullptr;
    ASSERT_TRUE(VerQueryValueA(buf.data(), "\\StringFileInfo\\040904E4\\FileDescription",
                               reinterpret_cast<void**>(&desc), &len));
    EXPECT_STREQ(desc, "Screensaver installer");
}

}  // namespace
