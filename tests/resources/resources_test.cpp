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

#include "resource.h"

namespace {

struct Blob {
    const unsigned char* data = nullptr;
    DWORD size = 0;
};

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
        if (pos_ + 2 > b_.size) return fail();
        uint16_t v = static_cast<uint16_t>(b_.data[pos_] | (b_.data[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    uint32_t dword() {
        uint32_t lo = word();
        return lo | (static_cast<uint32_t>(word()) << 16);
    }
    int16_t shrt() { return static_cast<int16_t>(word()); }
    // A sz_Or_Ord field: "#<n>" for an ordinal, else the text (ASCII only).
    std::string sz_or_ord() {
        uint16_t first = word();
        if (first == 0xFFFF) return "#" + std::to_string(word());
        std::string s;
        for (uint16_t c = first; ok_ && c != 0; c = word()) s += static_cast<char>(c);
        return s;
    }
    void align4() { pos_ = (pos_ + 3) & ~3u; }
    DWORD pos() const { return pos_; }

  private:
    uint16_t fail() {
        ok_ = false;
        pos_ = b_.size;
        return 0;
    }
    Blob b_;
    DWORD pos_ = 0;
    bool ok_ = true;
};

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The predefined class "static" is written as its ordinal 0x82.
bool is_static_class(const std::string& cls) { return cls == "#130" || lower(cls) == "static"; }

TEST(ProgressDialog, TemplateMatchesTheLayout) {
    Blob b = load(MAKEINTRESOURCEA(5) /* RT_DIALOG */, IDD_PROGRESS);
    ASSERT_NE(b.data, nullptr);
    Reader r(b);
    EXPECT_EQ(r.dword(), 0x800000C0u);  // WS_POPUP | DS_MODALFRAME | DS_SETFONT
    EXPECT_EQ(r.dword(), 0u);           // extended style
    uint16_t count = r.word();
    ASSERT_EQ(count, 3);
    EXPECT_EQ(r.shrt(), 0);
    EXPECT_EQ(r.shrt(), 0);
    EXPECT_EQ(r.shrt(), 174);
    EXPECT_EQ(r.shrt(), 42);
    EXPECT_EQ(r.sz_or_ord(), "");  // no menu
    EXPECT_EQ(r.sz_or_ord(), "");  // the standard dialog class
    EXPECT_EQ(r.sz_or_ord(), "");  // empty title
    EXPECT_EQ(r.word(), 8);
    EXPECT_EQ(r.sz_or_ord(), "MS Sans Serif");

    struct Item {
        uint16_t id;
        const char* cls;
        uint32_t style;
        int16_t x, y, w, h;
        const char* text;
    };
    const Item want[3] = {
        {200, "static", 0x50000003, 8, 10, 20, 20, "#200"},
        {1001, "static", 0x50020000, 36, 10, 130, 10, "Installing screensaver..."},
        {1000, "msctls_progress32", 0x50800000, 35, 24, 133, 6, "Progress1"},
    };
    for (const Item& w : want) {
        SCOPED_TRACE(w.id);
        r.align4();
        EXPECT_EQ(r.dword(), w.style);
        EXPECT_EQ(r.dword(), 0u);
        EXPECT_EQ(r.shrt(), w.x);
        EXPECT_EQ(r.shrt(), w.y);
        EXPECT_EQ(r.shrt(), w.w);
        EXPECT_EQ(r.shrt(), w.h);
        EXPECT_EQ(r.word(), w.id);
        std::string cls = r.sz_or_ord();
        if (std::strcmp(w.cls, "static") == 0)
            EXPECT_TRUE(is_static_class(cls)) << cls;
        else
            EXPECT_EQ(lower(cls), w.cls);  // class names are case-insensitive
        EXPECT_EQ(r.sz_or_ord(), w.text);
        EXPECT_EQ(r.word(), 0);  // no creation data
    }
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.pos(), b.size);
}

INT_PTR CALLBACK quiet_proc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

TEST(ProgressDialog, CreatesWithItsControls) {
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
    ASSERT_TRUE(InitCommonControlsEx(&icc));
    HWND dlg = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PROGRESS),
                                  nullptr, quiet_proc, 0);
    ASSERT_NE(dlg, nullptr);
    char cls[64] = {};
    char text[64] = {};
    HWND bar = GetDlgItem(dlg, IDC_PROGRESS_BAR);
    ASSERT_NE(bar, nullptr);
    GetClassNameA(bar, cls, sizeof cls);
    EXPECT_EQ(lower(cls), "msctls_progress32");
    HWND label = GetDlgItem(dlg, IDC_PROGRESS_TEXT);
    ASSERT_NE(label, nullptr);
    GetWindowTextA(label, text, sizeof text);
    EXPECT_STREQ(text, "Installing screensaver...");
    HWND icon = GetDlgItem(dlg, IDC_PROGRESS_ICON);
    ASSERT_NE(icon, nullptr);
    EXPECT_NE(SendMessageA(icon, STM_GETICON, 0, 0), 0);  // the icon was found and set
    GetWindowTextA(dlg, text, sizeof text);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(GetWindowLongA(dlg, GWL_STYLE) & WS_CAPTION, 0);
    DestroyWindow(dlg);
}

TEST(Icon, GroupHoldsTwo32x32Images16And256Colours) {
    Blob b = load(MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */, IDI_APP);
    ASSERT_NE(b.data, nullptr);
    Reader r(b);
    EXPECT_EQ(r.word(), 0);  // reserved
    EXPECT_EQ(r.word(), 1);  // icon
    ASSERT_EQ(r.word(), 2);
    int bits_seen = 0;
    for (int i = 0; i < 2; ++i) {
        uint16_t wh = r.word();
        EXPECT_EQ(wh & 0xFF, 32);
        EXPECT_EQ(wh >> 8, 32);
        uint16_t colours = r.word() & 0xFF;
        EXPECT_EQ(r.word(), 1);  // planes
        uint16_t bits = r.word();
        r.dword();  // bytes in resource
        uint16_t image_id = r.word();
        EXPECT_EQ(colours, bits == 4 ? 16 : 0);
        bits_seen |= bits;
        // The image itself: a BITMAPINFOHEADER of 32 x 64 (colour + mask).
        Blob img = load(MAKEINTRESOURCEA(3) /* RT_ICON */, image_id);
        ASSERT_NE(img.data, nullptr);
        ASSERT_GE(img.size, sizeof(BITMAPINFOHEADER));
        BITMAPINFOHEADER h;
        std::memcpy(&h, img.data, sizeof h);
        EXPECT_EQ(h.biWidth, 32);
        EXPECT_EQ(h.biHeight, 64);
        EXPECT_EQ(h.biBitCount, bits);
        DWORD palette = 4u << bits;
        EXPECT_EQ(img.size, sizeof h + palette + 32 * 32 * bits / 8 + 32 * 4);
    }
    EXPECT_EQ(bits_seen, 4 | 8);
    EXPECT_TRUE(r.ok());
    EXPECT_NE(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_APP)), nullptr);
}

TEST(Manifest, AsksForAdministratorAndIsDpiAware) {
    Blob b = load(MAKEINTRESOURCEA(24) /* RT_MANIFEST */, 1);
    ASSERT_NE(b.data, nullptr);
    std::string xml(reinterpret_cast<const char*>(b.data), b.size);
    EXPECT_NE(xml.find("level=\"requireAdministrator\""), std::string::npos);
    EXPECT_NE(xml.find(">true</dpiAware>"), std::string::npos);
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
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u);
    std::string buf(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, &buf[0]));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(buf.data(), "\\", reinterpret_cast<void**>(&fixed), &len));
    EXPECT_EQ(fixed->dwFileVersionMS,
              static_cast<DWORD>(MAKELONG(SS_TEST_VERSION_MINOR, SS_TEST_VERSION_MAJOR)));
    char* desc = nullptr;
    ASSERT_TRUE(VerQueryValueA(buf.data(), "\\StringFileInfo\\040904E4\\FileDescription",
                               reinterpret_cast<void**>(&desc), &len));
    EXPECT_STREQ(desc, "Screensaver installer");
}

}  // namespace
