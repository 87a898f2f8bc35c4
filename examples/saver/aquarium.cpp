// Aquarium: the sample screensaver that the installer packs and installs.
//
//   Aquarium.scr /s          full-screen aquarium until the mouse moves or a key is pressed
//   Aquarium.scr /c[:hwnd]   shows the settings (also with no switch)
//   Aquarium.scr /p hwnd     preview in the display settings: not drawn, exits at once
//   Aquarium.scr /U [/Q]     removes what the installer wrote for it (sdk/scrsaver_uninstall.h;
//                            /Q: no questions)
//
// The installer writes its settings over the marker while it copies this
// file into the Windows directory; sdk/scrsaver_settings.h holds the place
// and reads the block: the number of fish (32-bit), the speed (50 is the
// normal pace) and the number of bubble streams.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define SCRSAVER_SETTINGS_DEFINE
#include "scrsaver_settings.h"
#define SCRSAVER_UNINSTALL_DEFINE
#include "scrsaver_uninstall.h"

namespace {

// Sets both the size of Scene::fish and the top of the fish count read_settings accepts, so every
// loop over settings.fish stays inside the array.
constexpr int kMaxFish = 24;

// The values the saver runs with, after read_settings has clamped them into the ranges the scene
// code relies on.
struct Settings {
    int fish;
    int speed;  // 50 is the normal pace
    int bubbles;
    bool installed;  // false: the marker is still there (not installed)
};

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The payload: bytes 0-3 the number of fish, byte 4 the pace, byte 5 the
// bubble streams (the manifest's patch_value_a - patch_value_b).
Settings read_settings() {
    // The defaults are 7 fish, pace 50 and 3 bubble streams; both show_settings and run_saver get
    // these unchanged when the settings block has not been written.
    Settings s = {7, 50, 3, false};
    if (!scrsaver_settings_installed()) return s;
    unsigned long fish = scrsaver_settings_u32(0);
    // The count is compared while still unsigned, before the cast to int, so a huge stored value
    // becomes kMaxFish and not a negative int. For example, 0 gives 1 and 100 gives 24.
    s.fish = fish > static_cast<unsigned long>(kMaxFish) ? kMaxFish
             : fish < 1                                  ? 1
                                                         : static_cast<int>(fish);
    // pace() divides this by 50, so the scene runs between 0.2 and 4 times the normal pace.
    s.speed = clamp(scrsaver_settings_byte(4), 10, 200);
    // The upper bound of 12 matches the length of stream_x and stream_clock in Scene.
    s.bubbles = clamp(scrsaver_settings_byte(5), 0, 12);
    s.installed = true;
    return s;
}

// ---------------------------------------------------------------------------
// The aquarium

constexpr int kMaxBubbles = 96;
constexpr int kWeeds = 14;
constexpr int kBands = 48;
constexpr int kFishColours = 6;
constexpr float kPi = 3.14159265f;

struct Fish {
    float x, y, vx, size, phase;
    int colour;
};

struct Bubble {
    float x, y, r, vy, phase;
    bool alive;
};

struct Weed {
    float x, height, phase;
};

// The one piece of state shared by the window procedure, the stepping code and the drawing code;
// the GDI handles in it belong to the scene and are released by free_gdi_objects.
struct Scene {
    Settings settings;
    int width, height;
    Fish fish[kMaxFish];
    Bubble bubbles[kMaxBubbles];
    // Indexed only below settings.bubbles, which read_settings caps at 12.
    float stream_x[12];
    float stream_clock[12];
    Weed weeds[kWeeds];
    float time;
    uint32_t seed;
    HDC back_dc;
    HBITMAP back_bitmap;
    HGDIOBJ old_bitmap;
    HBRUSH water[kBands];
    HBRUSH sand, pebble, rock, fish_brush[kFishColours], fin_brush[kFishColours], white, black;
    HPEN weed_pen, weed_dark_pen, bubble_pen, outline_pen;
    POINT start_cursor;
    DWORD last_tick;
    int frames;
    bool closing;
};

// As a namespace-scope object it starts zeroed: all handles are null, no bubble is alive, and
// time, frames and closing start at 0 or false. free_gdi_objects and the bubble loops depend on
// that.
Scene g_scene;

// Colour 0 is a clownfish and gets white bands.
const COLORREF kFishColour[kFishColours] = {RGB(255, 120, 16), RGB(255, 210, 64),
                                            RGB(240, 80, 60),  RGB(150, 90, 220),
                                            RGB(60, 200, 230), RGB(214, 226, 240)};
const COLORREF kFinColour[kFishColours] = {RGB(200, 60, 20), RGB(240, 150, 20), RGB(170, 30, 30),
                                           RGB(90, 50, 160), RGB(20, 120, 200), RGB(70, 110, 190)};

float random_unit() {
    // One step of a linear congruential generator, with 32-bit unsigned wraparound.
    g_scene.seed = g_scene.seed * 1664525u + 1013904223u;
    // Keeps the top 24 bits and divides by 2^24, giving a value in [0, 1) that a float represents
    // exactly; the largest result is 16777215/16777216.
    return static_cast<float>(g_scene.seed >> 8) / 16777216.0f;
}

float random_range(float lo, float hi) { return lo + (hi - lo) * random_unit(); }

float pace() { return static_cast<float>(g_scene.settings.speed) / 50.0f; }

void spawn_fish(Fish& f, bool anywhere) {
    Scene& s = g_scene;
    f.size = random_range(0.035f, 0.075f) * static_cast<float>(s.height);
    float speed = random_range(0.05f, 0.12f) * static_cast<float>(s.width);
    bool right = random_unit() < 0.5f;
    f.vx = right ? speed : -speed;
    f.y = random_range(0.12f, 0.72f) * static_cast<float>(s.height);
    if (anywhere)
        f.x = random_range(0.0f, static_cast<float>(s.width));
    else
        f.x = right ? -2.5f * f.size : static_cast<float>(s.width) + 2.5f * f.size;
    f.phase = random_range(0.0f, 2.0f * kPi);
    // The modulo keeps the index below kFishColours even if float rounding makes the product reach
    // 6.
    f.colour = static_cast<int>(random_unit() * kFishColours) % kFishColours;
}

void init_scene(int width, int height) {
    Scene& s = g_scene;
    // The sizes are kept at least 1 because they later serve as divisors and bitmap dimensions.
    s.width = width > 0 ? width : 1;
    s.height = height > 0 ? height : 1;
    // The seed is forced odd, so it is never zero.
    s.seed = GetTickCount() | 1u;
    for (int i = 0; i < s.settings.fish; ++i) {
        spawn_fish(s.fish[i], true);
        // This overrides the random colour only for the first layout; fish that respawn later get
        // a random colour from spawn_fish.
        s.fish[i].colour = i % kFishColours;  // every kind on the screen from the start
    }
    for (int i = 0; i < s.settings.bubbles; ++i) {
        s.stream_x[i] = random_range(0.05f, 0.95f) * static_cast<float>(s.width);
        s.stream_clock[i] = random_range(0.0f, 1.0f);
    }
    for (int i = 0; i < kWeeds; ++i) {
        Weed& w = s.weeds[i];
        // Each weed gets its own slot of width/kWeeds and a random spot between 10% and 90% of it.
        // For a width of 1400, slots are 100 wide and weed 3 lands between 310 and 390.
        w.x = (static_cast<float>(i) + random_range(0.1f, 0.9f)) * static_cast<float>(s.width) /
              kWeeds;
        w.height = random_range(0.12f, 0.3f) * static_cast<float>(s.height);
        w.phase = random_range(0.0f, 2.0f * kPi);
    }
}

void make_gdi_objects(HDC window_dc) {
    Scene& s = g_scene;
    s.back_dc = CreateCompatibleDC(window_dc);
    // The bitmap takes s.width and s.height, so init_scene has to run before the window's
    // WM_CREATE reaches this function; run_saver keeps that order.
    s.back_bitmap = CreateCompatibleBitmap(window_dc, s.width, s.height);
    s.old_bitmap = SelectObject(s.back_dc, s.back_bitmap);
    for (int i = 0; i < kBands; ++i) {
        // Sunlit teal at the surface, deep blue at the bottom.
        int t = i * 255 / (kBands - 1);
        s.water[i] =
            CreateSolidBrush(RGB(24 - 20 * t / 255, 150 - 120 * t / 255, 215 - 125 * t / 255));
    }
    s.sand = CreateSolidBrush(RGB(200, 176, 118));
    s.pebble = CreateSolidBrush(RGB(150, 132, 100));
    s.rock = CreateSolidBrush(RGB(112, 116, 124));
    for (int i = 0; i < kFishColours; ++i) {
        s.fish_brush[i] = CreateSolidBrush(kFishColour[i]);
        s.fin_brush[i] = CreateSolidBrush(kFinColour[i]);
    }
    s.white = CreateSolidBrush(RGB(255, 255, 255));
    s.black = CreateSolidBrush(RGB(0, 0, 0));
    // The weed stroke scales with the screen height and is at least 2 pixels; a height of 1080
    // gives 12.
    int weed_width = s.height / 90 > 2 ? s.height / 90 : 2;
    s.weed_pen = CreatePen(PS_SOLID, weed_width, RGB(40, 170, 70));
    s.weed_dark_pen = CreatePen(PS_SOLID, weed_width, RGB(20, 110, 50));
    s.bubble_pen = CreatePen(PS_SOLID, 2, RGB(200, 235, 255));
    s.outline_pen = CreatePen(PS_SOLID, 1, RGB(20, 20, 40));
}

void free_gdi_objects() {
    Scene& s = g_scene;
    if (s.back_dc) {
        // The original bitmap is put back first, so the back bitmap is no longer selected into the
        // DC when it is deleted below.
        SelectObject(s.back_dc, s.old_bitmap);
        DeleteDC(s.back_dc);
        s.back_dc = nullptr;
    }
    HGDIOBJ objects[] = {s.back_bitmap, s.sand,     s.pebble,        s.rock,       s.white,
                         s.black,       s.weed_pen, s.weed_dark_pen, s.bubble_pen, s.outline_pen};
    // The null checks cover the run_saver path where window creation failed and no GDI object was
    // made.
    for (HGDIOBJ o : objects)
        if (o) DeleteObject(o);
    for (int i = 0; i < kBands; ++i)
        if (s.water[i]) DeleteObject(s.water[i]);
    for (int i = 0; i < kFishColours; ++i) {
        if (s.fish_brush[i]) DeleteObject(s.fish_brush[i]);
        if (s.fin_brush[i]) DeleteObject(s.fin_brush[i]);
    }
}

// dt is in seconds, and run_saver's timer handler caps it at 0.1. Movement is scaled by pace(),
// while the bubble wobble phase is not.
void step_scene(float dt) {
    Scene& s = g_scene;
    float p = pace();
    s.time += dt;
    for (int i = 0; i < s.settings.fish; ++i) {
        Fish& f = s.fish[i];
        f.x += f.vx * dt * p;
        f.phase += dt * 2.0f * p;
        // A fish is recycled only after it passes 3 body sizes beyond the edge it is heading
        // towards, so it has fully left the screen.
        if ((f.vx > 0 && f.x > static_cast<float>(s.width) + 3 * f.size) ||
            (f.vx < 0 && f.x < -3 * f.size))
            spawn_fish(f, false);
    }
    for (int i = 0; i < s.settings.bubbles; ++i) {
        // At pace 1 a stream's clock gains between 0.8 and 2.5 per second, so each stream releases
        // a bubble roughly every 0.4 to 1.25 seconds.
        s.stream_clock[i] += dt * p * random_range(0.8f, 2.5f);
        if (s.stream_clock[i] < 1.0f) continue;
        s.stream_clock[i] = 0.0f;
        // The first free slot among the kMaxBubbles is used; when every slot is alive, this
        // stream's bubble is skipped.
        for (Bubble& b : s.bubbles) {
            if (b.alive) continue;
            b.alive = true;
            b.x = s.stream_x[i];
            b.y = static_cast<float>(s.height) * 0.93f;
            b.r = random_range(0.004f, 0.012f) * static_cast<float>(s.height);
            b.vy = random_range(0.12f, 0.22f) * static_cast<float>(s.height);
            b.phase = random_range(0.0f, 2.0f * kPi);
            break;
        }
    }
    for (Bubble& b : s.bubbles) {
        if (!b.alive) continue;
        b.y -= b.vy * dt * p;
        b.phase += dt * 3.0f;
        // A bubble dies only once its whole radius is above the top edge.
        if (b.y < -b.r) b.alive = false;
    }
}

void draw_fish(HDC dc, const Fish& f) {
    Scene& s = g_scene;
    float dir = f.vx > 0 ? 1.0f : -1.0f;
    // The body bobs by up to 15% of its size, and the tail (wag) swings four times as fast as the
    // bob.
    int bob = static_cast<int>(std::sin(f.phase) * f.size * 0.15f);
    int cx = static_cast<int>(f.x), cy = static_cast<int>(f.y) + bob;
    int len = static_cast<int>(f.size * 1.1f), half = static_cast<int>(f.size * 0.5f);
    int wag = static_cast<int>(std::sin(f.phase * 4.0f) * f.size * 0.15f);

    SelectObject(dc, s.outline_pen);
    // Tail behind the body, wagging.
    SelectObject(dc, s.fin_brush[f.colour]);
    // dir mirrors every x offset, so fish swimming left are drawn facing left. The tail spans from
    // 0.85 to 1.6 body lengths behind the centre.
    int back = cx - static_cast<int>(dir * len * 0.85f);
    int tip = cx - static_cast<int>(dir * len * 1.6f);
    POINT tail[3] = {{back, cy}, {tip, cy - half + wag}, {tip, cy + half + wag}};
    Polygon(dc, tail, 3);
    // Dorsal fin.
    POINT fin[3] = {{cx - static_cast<int>(dir * len * 0.4f), cy - half + 2},
                    {cx + static_cast<int>(dir * len * 0.2f), cy - half + 2},
                    {cx - static_cast<int>(dir * len * 0.3f), cy - half - half / 2}};
    Polygon(dc, fin, 3);
    // Pectoral fin, under the body's front half.
    POINT side[3] = {{cx + static_cast<int>(dir * len * 0.1f), cy + half / 2},
                     {cx - static_cast<int>(dir * len * 0.3f), cy + half + half / 3 + wag / 2},
                     {cx - static_cast<int>(dir * len * 0.2f), cy + half / 3}};
    Polygon(dc, side, 3);
    // Body.
    SelectObject(dc, s.fish_brush[f.colour]);
    // The body is 2.2 sizes long and 1 size tall, since len is 1.1 sizes and half is 0.5 sizes.
    Ellipse(dc, cx - len, cy - half, cx + len, cy + half);
    if (f.colour == 0) {
        // Clownfish bands, kept inside the body's outline.
        SelectObject(dc, s.white);
        const float bands[2] = {0.3f, -0.3f};
        for (float at : bands) {
            int bx = cx + static_cast<int>(dir * len * at);
            int bh = static_cast<int>(static_cast<float>(half) * (at > 0 ? 0.85f : 0.9f));
            Ellipse(dc, bx - len / 8, cy - bh, bx + len / 8, cy + bh);
        }
    }
    // Gill: the half of a circle that bulges towards the head (arcs run
    // counterclockwise from the first point to the second).
    int gx = cx + static_cast<int>(dir * len * 0.25f);
    int top = cy - half, bottom = cy + half;
    // This uses the DC's default counterclockwise arc direction. With dir > 0 it runs from the
    // bottom through the right side to the top.
    Arc(dc, gx - half / 2, cy - half / 2, gx + half / 2, cy + half / 2, gx, dir > 0 ? bottom : top,
        gx, dir > 0 ? top : bottom);
    // Eye.
    int ex = cx + static_cast<int>(dir * len * 0.55f), ey = cy - half / 4;
    // The eye radius is at least 2 pixels and the pupil at least 1; the pupil is shifted towards
    // the front.
    int er = half / 4 > 2 ? half / 4 : 2;
    SelectObject(dc, s.white);
    Ellipse(dc, ex - er, ey - er, ex + er, ey + er);
    SelectObject(dc, s.black);
    int pr = er / 2 > 1 ? er / 2 : 1;
    int px = ex + static_cast<int>(dir * pr * 0.5f);
    Ellipse(dc, px - pr, ey - pr, px + pr, ey + pr);
}

// Later steps paint over earlier ones: water, sand, pebbles, rocks, weeds, fish, then bubbles.
void draw_scene(HDC dc) {
    Scene& s = g_scene;
    RECT band = {0, 0, s.width, 0};
    for (int i = 0; i < kBands; ++i) {
        // Each band's edges come from i and i+1 with the same formula, so neighbouring bands meet
        // without gaps even when the height is not a multiple of kBands.
        band.top = s.height * i / kBands;
        band.bottom = s.height * (i + 1) / kBands;
        FillRect(dc, &band, s.water[i]);
    }
    int sand_top = s.height * 92 / 100;
    RECT sand = {0, sand_top, s.width, s.height};
    FillRect(dc, &sand, s.sand);
    // The null pen lets the pebbles be drawn without an outline.
    SelectObject(dc, GetStockObject(NULL_PEN));
    SelectObject(dc, s.pebble);
    for (int i = 0; i < 40; ++i) {
        // Pebble positions depend only on the index, so they stay in the same place every frame.
        int x = (i * 7919) % (s.width > 0 ? s.width : 1);
        // The pebbles stay within the sand strip, 4 pixels below its top and at least 8 pixels
        // short of its full depth.
        int y = sand_top + 4 + (i * 37) % (s.height - sand_top > 8 ? s.height - sand_top - 8 : 1);
        int r = 2 + i % 4;
        Ellipse(dc, x - r, y - r / 2, x + r, y + r / 2);
    }
    // A few rocks.
    SelectObject(dc, s.outline_pen);
    SelectObject(dc, s.rock);
    for (int i = 0; i < 3; ++i) {
        int x = s.width * (18 + 31 * i) / 100, r = s.height / (14 + 4 * i);
        Ellipse(dc, x - r, sand_top - r / 2, x + r, sand_top + r / 2 + 4);
    }
    // Weeds sway from their root upwards.
    for (int i = 0; i < kWeeds; ++i) {
        const Weed& w = s.weeds[i];
        POINT pts[12];
        for (int k = 0; k < 12; ++k) {
            float up = static_cast<float>(k) / 11.0f;
            // The sway is multiplied by up, so the root point (k = 0) never moves and the tip
            // sways the most.
            float sway = std::sin(s.time * 1.3f + w.phase + up * 2.5f) * w.height * 0.12f * up;
            pts[k].x = static_cast<int>(w.x + sway);
            pts[k].y = sand_top + 6 - static_cast<int>(up * w.height);
        }
        SelectObject(dc, (i & 1) ? s.weed_pen : s.weed_dark_pen);
        Polyline(dc, pts, 12);
    }
    for (int i = 0; i < s.settings.fish; ++i) draw_fish(dc, s.fish[i]);
    SelectObject(dc, s.bubble_pen);
    // With the hollow brush each bubble is drawn as a ring.
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    for (const Bubble& b : s.bubbles) {
        if (!b.alive) continue;
        int x = static_cast<int>(b.x + std::sin(b.phase) * b.r);
        int y = static_cast<int>(b.y), r = static_cast<int>(b.r) + 1;
        Ellipse(dc, x - r, y - r, x + r, y + r);
    }
}

void close_saver(HWND hwnd) {
    // Several input messages can arrive before the window is gone; the flag makes sure
    // DestroyWindow runs only once.
    if (g_scene.closing) return;
    g_scene.closing = true;
    DestroyWindow(hwnd);
}

LRESULT CALLBACK saver_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Scene& s = g_scene;
    switch (msg) {
        case WM_CREATE: {
            HDC dc = GetDC(hwnd);
            make_gdi_objects(dc);
            ReleaseDC(hwnd, dc);
            GetCursorPos(&s.start_cursor);
            s.last_tick = GetTickCount();
            // Timer 1 fires about every 33 ms, roughly 30 frames a second; WM_DESTROY kills it.
            SetTimer(hwnd, 1, 33, nullptr);
            return 0;
        }
        case WM_TIMER: {
            DWORD now = GetTickCount();
            // Unsigned subtraction keeps dt correct across GetTickCount wraparound.
            float dt = static_cast<float>(now - s.last_tick) / 1000.0f;
            s.last_tick = now;
            // The cap of 0.1 s keeps fish and bubbles from jumping after a delayed timer.
            step_scene(dt > 0.1f ? 0.1f : dt);
            ++s.frames;
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            // The whole frame is drawn off-screen and copied in one blit. Together with
            // WM_ERASEBKGND returning 1, this avoids flicker.
            draw_scene(s.back_dc);
            BitBlt(dc, 0, 0, s.width, s.height, s.back_dc, 0, 0, SRCCOPY);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_SETCURSOR:
            // Hides the cursor while it is over the saver window.
            SetCursor(nullptr);
            return TRUE;
        case WM_MOUSEMOVE: {
            // The system sends a move when the window appears: only a real
            // movement away from where the cursor stood ends the saver.
            POINT p;
            GetCursorPos(&p);
            if (std::abs(p.x - s.start_cursor.x) > 4 || std::abs(p.y - s.start_cursor.y) > 4)
                close_saver(hwnd);
            return 0;
        }
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_LBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_RBUTTONDOWN:
            close_saver(hwnd);
            return 0;
        case WM_ACTIVATEAPP:
            // Another program took the foreground (after a short start-up grace).
            if (!wp && s.frames > 15) close_saver(hwnd);
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of wp are masked off as WM_SYSCOMMAND requires; a request to start
            // a screensaver is swallowed while this one runs.
            if ((wp & 0xFFF0) == SC_SCREENSAVE) return 0;
            break;
        case WM_DESTROY:
            KillTimer(hwnd, 1);
            // The quit message ends the GetMessageA loop in run_saver.
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

int run_saver(HINSTANCE inst) {
    g_scene.settings = read_settings();
    WNDCLASSA wc = {};
    wc.lpfnWndProc = saver_proc;
    wc.hInstance = inst;
    wc.hIcon = LoadIconA(inst, MAKEINTRESOURCEA(1));
    wc.lpszClassName = "AquariumSaver";
    if (!RegisterClassA(&wc)) return 1;
    // The virtual screen spans all monitors, and its origin can be negative.
    int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (w <= 0 || h <= 0) {
        x = y = 0;
        w = GetSystemMetrics(SM_CXSCREEN);
        h = GetSystemMetrics(SM_CYSCREEN);
    }
    init_scene(w, h);
    HWND hwnd = CreateWindowExA(WS_EX_TOPMOST, wc.lpszClassName, "Aquarium", WS_POPUP | WS_VISIBLE,
                                x, y, w, h, nullptr, nullptr, inst, nullptr);
    if (!hwnd) {
        free_gdi_objects();
        return 1;
    }
    SetForegroundWindow(hwnd);
    SetFocus(hwnd);
    MSG m;
    // The loop also ends when GetMessageA returns -1 on error.
    while (GetMessageA(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    free_gdi_objects();
    return 0;
}

// ---------------------------------------------------------------------------
// Settings

int show_settings(HWND owner) {
    Settings s = read_settings();
    char text[512];
    std::snprintf(text, sizeof text,
                  "Aquarium screensaver\n\n"
                  "Fish: %d\nSpeed: %d (50 is the normal pace)\nBubble streams: %d\n\n%s",
                  s.fish, s.speed, s.bubbles,
                  s.installed ? "These settings were chosen when the screensaver was installed."
                              : "This copy has not been installed: it shows the defaults.");
    MessageBoxA(owner, text, "Aquarium", MB_OK | MB_ICONINFORMATION);
    return 0;
}

// ---------------------------------------------------------------------------
// Uninstall: the names of examples/aquarium.toml; the screensaver file is
// whatever name this program was installed under.

int uninstall(bool quiet) {
    static const scrsaver_files files = {nullptr, "Aquarium.exe", nullptr, "AquaRT.dll"};
    // quiet is passed as 1 or 0, and the exit_code of the result becomes the process's exit code.
    return scrsaver_uninstall(&files, quiet ? 1 : 0).exit_code;
}

// ---------------------------------------------------------------------------
// Command line: the first switch decides; "/c:1234" and "/p 1234" carry a
// window handle.

const char* skip_program_name(const char* p) {
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != ' ' && *p != '\t') ++p;
    }
    return p;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The letter of the next switch at or after p, or 0; *rest points behind it.
char next_switch(const char* p, const char** rest) {
    while (*p) {
        // A switch needs a character after the '/' or '-'; a trailing lone '/' is passed over.
        if ((*p == '/' || *p == '-') && p[1]) {
            *rest = p + 2;
            return lower(p[1]);
        }
        ++p;
    }
    *rest = p;
    return 0;
}

HWND handle_after(const char* p) {
    while (*p == ':' || *p == ' ' || *p == '\t') ++p;
    // Text with no leading digits gives 0, a null handle. IsWindow rejects it, so show_settings
    // falls back to the foreground window.
    unsigned long v = std::strtoul(p, nullptr, 10);
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(v));
}

}  // namespace

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int) {
    const char* rest = nullptr;
    // Only the first switch counts: for example, "/s /c" runs the saver.
    char what = next_switch(skip_program_name(GetCommandLineA()), &rest);
    switch (what) {
        case 's':
            return run_saver(inst);
        case 'p':
        case 'l':
            return 0;
        case 'u': {
            const char* more = nullptr;
            bool quiet = false;
            // Scans every remaining switch for q, so both "/U /Q" and "-u -q" run quietly.
            for (char c = next_switch(rest, &more); c; c = next_switch(more, &more))
                if (c == 'q') quiet = true;
            return uninstall(quiet);
        }
        case 'c': {
            HWND owner = handle_after(rest);
            return show_settings(IsWindow(owner) ? owner : GetForegroundWindow());
        }
        default:
            // No switch, or an unrecognised one, shows the settings with no owner window.
            return show_settings(nullptr);
    }
}
