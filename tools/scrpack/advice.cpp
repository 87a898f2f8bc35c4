// scrpack build, advice: where the main entry's marker lies in the program,
// and warnings about what builds but will not do what the author meant.
#include <cstring>
#include <fstream>

#include "tools/scrpack/build.h"
#include "tools/scrpack/pe.h"
#include "tools/scrpack/text.h"

namespace build {

namespace {

// Appended to every marker-place error in check_marker_place, so each one names what to change.
const char* const kFixMarker =
    "keep the marker only in the program's writable initialised data: define the settings place "
    "with sdk/scrsaver_settings.h (SCRSAVER_SETTINGS_DEFINE in one file) and never write the "
    "marker as a literal anywhere else (a comparison such as memcmp(p, \"1ULG2ULG\", 8) puts it "
    "into the code)";

// The entries the installer reads: every step of its plan, and the optional
// entries the plan asked about.
std::vector<std::string> used_entries(const Manifest& m) {
    // Steps and asked entries with a null entry name are skipped.
    InstallPlan plan = plan_of(m);
    std::vector<std::string> used;
    for (int i = 0; i < plan.count; i++)
        if (plan.steps[i].entry) used.push_back(plan.steps[i].entry);
    for (int i = 0; i < plan.asked_count; i++)
        if (plan.asked[i].step.entry) used.push_back(plan.asked[i].step.entry);
    return used;
}

// Pixel widths of the printable ASCII characters in an 8-point sans-serif
// dialog font (96 dots per inch), from ' ' to '~'.
const uint8_t kGlyphWidth[95] = {
    3, 3, 4, 7, 5, 10, 6, 2, 4, 4, 5, 7, 3, 4, 3, 4,  // ' ' to '/'
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 3, 3, 7, 7, 7, 4,   // '0' to '?'
    9, 6, 6, 6, 7, 6, 5, 7, 7, 4, 4, 6, 5, 8, 7, 7,   // '@' to 'O'
    6, 7, 6, 6, 5, 7, 6, 9, 6, 6, 5, 4, 4, 4, 7, 5,   // 'P' to '_'
    5, 5, 5, 4, 5, 5, 3, 5, 5, 2, 3, 5, 2, 8, 5, 5,   // '`' to 'o'
    5, 5, 3, 4, 3, 5, 5, 7, 5, 5, 4, 5, 4, 5, 7,      // 'p' to '~'
};

// East Asian wide and full-width characters take about an em of the 8-point
// font, 11 pixels; other letters beyond ASCII about an average one.
int glyph_width(char32_t c) {
    // Table index is the code point minus 0x20: 'A' (0x41) is index 33, width 6.
    if (c >= 0x20 && c < 0x7F) return kGlyphWidth[c - 0x20];
    // The ranges cover Hangul jamo and syllables, the CJK blocks, compatibility ideographs,
    // vertical and full-width forms, and every code point from 0x20000 up.
    bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x20000;
    return wide ? 11 : 6;
}

}  // namespace

// When the file cannot be opened, is shorter than the trailer, or cannot be read at size -
// PLAYER_TRAILER_SIZE, the default MovieTrailer comes back; size is taken as given, not measured.
MovieTrailer read_movie_trailer(const fs::path& player, int64_t size) {
    MovieTrailer found;
    std::ifstream in(player, std::ios::binary);
    uint8_t trailer[PLAYER_TRAILER_SIZE];
    if (!in || size < PLAYER_TRAILER_SIZE || !in.seekg(size - PLAYER_TRAILER_SIZE) ||
        !in.read(reinterpret_cast<char*>(trailer), PLAYER_TRAILER_SIZE))
        return found;
    // The trailer's first four bytes must equal the magic; the next four, read as signed, give the
    // stated movie length.
    found.found = load_le32(trailer) == PLAYER_TRAILER_MAGIC;
    found.stated = int32_t(load_le32(trailer + 4));
    found.movie = player_movie_length(trailer, size);
    return found;
}

int progress_text_width(const std::string& text) {
    // A dialog unit across is a quarter of the font's average letter width.
    int letters = 0;
    // Sums the widths of the 52 letters A-Z and a-z: 160 + 118 = 278 pixels, an average of 278/52
    // per letter.
    for (char c = 'A'; c <= 'Z'; c++)
        letters += glyph_width(char32_t(c)) + glyph_width(char32_t(c + 32));
    int pixels = 0;
    std::u16string units;
    utf8_to_utf16(text, &units);
    for (size_t i = 0; i < units.size(); i++) {
        char32_t c = units[i];
        // A high surrogate counts as one wide glyph at 0x20000, 11 pixels, and the i++ skips its
        // low surrogate.
        if (c >= 0xD800 && c < 0xDC00) c = 0x20000, i++;  // a pair: beyond the BMP, wide enough
        pixels += glyph_width(c);
    }
    // Quarter-average units rounded up: "Hi" is 7 + 2 = 9 pixels, (9*208 + 277)/278 = 7 dialog
    // units.
    return (pixels * 4 * 52 + letters - 1) / letters;
}

// An empty text gives 0 lines; a trailing '\n' adds none, since the loop stops at the end, but
// each inner empty line counts as 1.
int progress_text_lines(const std::string& text) {
    int lines = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        int width = progress_text_width(line);
        // Lines wider than kProgressTextPlace wrap: a width 2.5 places wide counts as 3 lines.
        lines += width > kProgressTextPlace ? (width + kProgressTextPlace - 1) / kProgressTextPlace : 1;
        start = end + 1;
    }
    return lines;
}

void check_marker_place(const Entry& main, Diagnostics& d) {
    // Only entries that look like a PE image are checked; a read_pe failure is reported as an
    // error and ends the check.
    if (!looks_like_pe(main.bytes)) return;
    std::string what = "main entry " + in_quotes(main.name) + " (" + main.file + ")";
    PeImage image;
    if (const char* problem = read_pe(main.bytes, &image)) {
        return d.error(main.line, what + " starts like a Windows program (MZ) but " + problem +
                                      "; the installer could not tell where it patches");
    }
    // Only the first marker matters here, as the installer patches only that one.
    std::vector<int64_t> offsets = marker_offsets(main.bytes);
    if (offsets.empty()) return;
    int64_t first = offsets[0];
    const PeSection* holder = section_holding(image, uint64_t(first), SETTINGS_PATCH_SIZE);
    // The whole SETTINGS_PATCH_SIZE bytes from the first marker must lie inside one section that
    // is writable initialised data.
    if (!holder || !writable_initialised(*holder)) {
        std::string where;
        if (holder) {
            where = "in section " + in_quotes(holder->name) + " (" + section_kind(*holder) + ")";
        } else if (const PeSection* part = section_touching(image, uint64_t(first))) {
            where = "at the end of section " + in_quotes(part->name) + ", with no room for the " +
                    std::to_string(SETTINGS_PATCH_SIZE) + " bytes the installer writes";
        } else {
            // The headers end at the smallest raw offset of any section with raw data, or at the
            // file's end when there is none.
            uint64_t headers = main.bytes.size();
            for (const PeSection& s : image.sections) {
                if (s.raw_size && s.raw_offset < headers) headers = s.raw_offset;
            }
            where = uint64_t(first) < headers ? "in the program's headers"
                                              : "outside every section (in data appended to the program)";
        }
        d.error(main.line, what + ": its first settings marker, at offset " + std::to_string(first) +
                               ", lies " + where +
                               ", so the installer would write its settings over it there; " +
                               kFixMarker);
    }
}

// Reports warnings only: repeated markers in the main entry, entries the plan never reads, a
// preview that cannot be made, and progress text problems.
void advise(const Manifest& m, Diagnostics& d) {
    const ConfigBlock* b = &m.block;
    const char* main_name = config_main_entry(b);
    const Entry* main = nullptr;
    // No break, so when several entries match, the last one wins; inline entries and empty ones
    // are passed over.
    for (const Entry& e : m.entries) {
        if (same_name(e.name, main_name) && e.storage != Storage::Inline && !e.bytes.empty()) main = &e;
    }
    if (main && !config_no_patch(b)) {
        std::vector<int64_t> offsets = marker_offsets(main->bytes);
        if (offsets.size() > 1) {
            std::string list;
            // Lists the later offsets, indices 1 to 4, and adds ", ..." when there are more than
            // five markers.
            for (size_t i = 1; i < offsets.size() && i < 5; i++)
                list += (i > 1 ? ", " : "") + std::to_string(offsets[i]);
            if (offsets.size() > 5) list += ", ...";
            d.warning(main->line, "main entry " + in_quotes(main->name) + " holds the settings marker " +
                                      std::to_string(offsets.size()) + " times; the installer patches only the first, at offset " +
                                      std::to_string(offsets[0]) + ", and leaves the others (at " + list +
                                      ") as they are");
        }
    }

    std::vector<std::string> used = used_entries(m);
    std::vector<std::string> reserved = {kProjectorEntryName, kStubEntryName, kTerminatorEntryName,
                                         kPreviewEntryName, kReadmeEntryName};
    for (const Entry& e : m.entries) {
        if (e.name.empty()) continue;
        bool is_used = false;
        // Empty names in the used list never match an entry.
        for (const std::string& u : used) is_used = is_used || (!u.empty() && same_name(u, e.name));
        if (is_used) continue;
        std::string close = closest_name(e.name, reserved);
        // A hint is given only when some reserved name is close and is not the entry's own name.
        std::string hint = close.empty() || same_name(close, e.name) ? "" : "; did you mean '" + close + "'?";
        std::string why;
        if (same_name(e.name, kTerminatorEntryName)) why = " (SWFTERM ends the player only with a STUB entry)";
        else if (same_name(e.name, kPreviewEntryName)) why = " (it is the preview only with make_preview = true)";
        else if (same_name(e.name, kReadmeEntryName)) why = " (it is opened only with post_install_action = \"open-readme\")";
        d.warning(e.line, "entry " + in_quotes(e.name) +
                              " is never used by the configuration: the installer does not read it" + why +
                              (hint.empty() ? "; name it in main_entry, content_entry_1, content_entry_2, "
                                              "extra_entry or runtime_entry, or remove it"
                                            : hint));
    }

    // Checked only when neither a preview entry nor a stub entry already supplies the preview.
    if (config_make_preview(b) && !data_entry(m, kPreviewEntryName) &&
        !data_entry(m, kStubEntryName)) {
        const Entry* player = data_entry(m, kProjectorEntryName);
        MovieTrailer trailer = player && player->size >= 0
                                   ? read_movie_trailer(player->path, player->size)
                                   : MovieTrailer{};
        std::string what =
            player ? "the player " + in_quotes(player->name) + " (" + player->file + ")" : "";
        const char* no_preview = ": the installer will make no preview; ";
        // With a size below zero no trailer is read and neither warning is given.
        if (player && player->size >= 0 && !trailer.found) {
            d.warning(
                m.line_of("make_preview"),
                "make_preview is set, but " + what +
                    " ends in no movie trailer (the magic 0xFA123456 and the movie's length, "
                    "behind the movie)" +
                    no_preview +
                    "append the movie and its trailer to the player, or add a PREVIEWSWF entry");
        } else if (player && player->size >= 0 && trailer.movie == 0) {
            // Bytes in front of the movie: a stated 600-byte movie with 392 bytes before it gets
            // the second message, as the program is the smaller part.
            int64_t before = player->size - PLAYER_TRAILER_SIZE - trailer.stated;
            std::string why =
                trailer.stated <= 0 || before < 0
                    ? "states a movie of " + std::to_string(trailer.stated) + " bytes, which the " +
                          std::to_string(player->size) + "-byte file cannot hold"
                    : "states a movie of " + std::to_string(trailer.stated) +
                          " bytes, not smaller than the " + std::to_string(before) +
                          " bytes of the program in front of it, and the installer cuts a preview "
                          "only out of a player whose program is the larger part";
            d.warning(m.line_of("make_preview"), "make_preview is set, but the movie trailer of " +
                                                     what + " " + why + no_preview +
                                                     "add the movie as a PREVIEWSWF entry");
        }
    }

    if (config_show_progress(b) && !*config_progress_text(b)) {
        d.warning(m.line_of("show_progress"),
                  "show_progress is set, but 'progress_text' is empty: the installer shows no "
                  "progress dialog without a text");
    }
    // A text written in the manifest's texts takes the place of the configured progress text for
    // the line count.
    auto written = m.texts.find(TEXT_PROGRESS);
    std::string text = written != m.texts.end() ? written->second : config_progress_text(b);
    int lines = progress_text_lines(text);
    if (lines > kProgressTextLines) {
        d.warning(m.line_of("progress_text"),
                  "'progress_text' fills about " + std::to_string(lines) +
                      " lines of the progress dialog, which grows to show " +
                      std::to_string(kProgressTextLines) +
                      " on a small screen: the end may be cut off; shorten it");
    }
}

}  // namespace build
