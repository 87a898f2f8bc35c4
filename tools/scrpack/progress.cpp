// The progress bar drawn on a terminal's stderr while a large entry is
// compressed. The codec reports a tick per 1024 bytes that pass it, read or
// written, and the bytes it writes; their difference is the input consumed.
#include <iostream>
#include <string>

#include "tools/scrpack/compress.h"
#include "tools/scrpack/text.h"
#include "transfer/transfer.h"

namespace {

const uint64_t kWorthABar = 1 << 20;
const int kWidth = 30;

struct Bar {
    std::ostream* err;
    std::string label;
    uint64_t size;
    uint64_t ticks;
    uint64_t written;
    int shown;  // percent last drawn, -1 before the first
};
Bar g_bar;

void draw() {
    Bar& b = g_bar;
    uint64_t passed = b.ticks * 1024;
    uint64_t done = passed > b.written ? passed - b.written : 0;
    int percent = int(done >= b.size ? 100 : done * 100 / b.size);
    // Bytes written reach the count a block late: never step back.
    if (percent <= b.shown) return;
    b.shown = percent;
    int filled = percent * kWidth / 100;
    *b.err << '\r' << b.label << " [" << std::string(size_t(filled), '#')
           << std::string(size_t(kWidth - filled), '.') << "] " << percent << "%" << std::flush;
}

void on_tick(void*) {
    g_bar.ticks++;
    draw();
}

void on_written(void*, int32_t count) {
    if (count > 0) g_bar.written += uint64_t(count);
}

}  // namespace

void progress_begin(Console& console, const std::string& label, uint64_t size) {
    if (!console.terminal || console.quiet || size < kWorthABar) return;
    g_bar = Bar{&console.err, "compressing " + printable(label), size, 0, 0, -1};
    transfer_set_progress(on_written, on_tick, nullptr);
    draw();
}

void progress_update(uint64_t ticks, uint64_t written) {
    if (!g_bar.err) return;
    g_bar.ticks = ticks;
    g_bar.written = written;
    draw();
}

void progress_end() {
    if (!g_bar.err) return;
    *g_bar.err << '\r' << std::string(g_bar.label.size() + kWidth + 8, ' ') << '\r' << std::flush;
    g_bar.err = nullptr;
    transfer_set_progress(nullptr, nullptr, nullptr);
}
