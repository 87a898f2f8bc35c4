// Text helpers: the installer's 8-bit texts, TOML strings, entry names, the
// records of the entry of texts as written.
#include "tools/scrpack/text.h"

#include <cstdio>
#include <cstring>

namespace {

// Windows-1252 bytes 0x80..0x9F; the five unassigned ones map to the C1
// controls of the same value, as Windows itself maps them.
const uint16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Only bytes 0x80..0x9F go through the table; every other byte is its own code point, because
// Windows-1252 matches Latin-1 there (0xE9 gives U+00E9).
uint32_t byte_to_code_point(uint8_t b) { return b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b; }

// This reverses byte_to_code_point. ASCII and U+00A0..U+00FF map straight back, and any other code
// point gets a byte only if it is one of the table's 32 entries, found by a linear search. -1
// means Windows-1252 has no byte for it.
int code_point_to_byte(uint32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return int(cp);
    for (int i = 0; i < 32; i++) {
        if (kHigh[i] == cp) return 0x80 + i;
    }
    return -1;
}

// The byte count follows the range: one byte below 0x80, two below 0x800, three below 0x10000,
// else four. For example, U+00E9 gives 0xC0|3 = C3 and then 0x80|0x29 = A9.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Next code point of UTF-8 text at *i, or 0xFFFFFFFF when malformed.
uint32_t next_code_point(const std::string& s, size_t* i) {
    // The lead byte's top bits give how many continuation bytes follow, and its remaining low bits
    // start the code point.
    uint8_t b = uint8_t(s[*i]);
    int extra;
    uint32_t cp;
    if (b < 0x80) {
        extra = 0, cp = b;
    } else if ((b & 0xE0) == 0xC0) {
        extra = 1, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, cp = b & 0x07;
    } else {
        return 0xFFFFFFFF;
    }
    for (int k = 1; k <= extra; k++) {
        // A sequence cut short by the end of the string is malformed. *i moves only on success, so
        // every caller stops at the first 0xFFFFFFFF.
        if (*i + size_t(k) >= s.size()) return 0xFFFFFFFF;
        uint8_t c = uint8_t(s[*i + size_t(k)]);
        if ((c & 0xC0) != 0x80) return 0xFFFFFFFF;
        // Each continuation byte adds six bits: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
        cp = cp << 6 | (c & 0x3F);
    }
    *i += size_t(extra) + 1;
    return cp;
}

// Only ASCII letters are folded, by subtracting 32; bytes from 0x80 up must match exactly.
bool upper_equal(char a, char b) {
    if (a >= 'a' && a <= 'z') a = char(a - 32);
    if (b >= 'a' && b <= 'z') b = char(b - 32);
    return a == b;
}

}  // namespace

// The first unconvertible code point ends the conversion, and *out keeps the bytes converted
// before it. Malformed text sets *bad to 0xFFFFFFFF, because code_point_to_byte is then skipped.
bool utf8_to_cp1252(const std::string& text, std::string* out, uint32_t* bad) {
    out->clear();
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = next_code_point(text, &i);
        int b = cp == 0xFFFFFFFF ? -1 : code_point_to_byte(cp);
        if (b < 0) {
            *bad = cp;
            return false;
        }
        *out += char(b);
    }
    return true;
}

std::string utf8_to_cp1252_lossy(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = next_code_point(text, &i);
        if (cp == 0xFFFFFFFF) break;  // not for malformed text
        int b = code_point_to_byte(cp);
        // A code point outside Windows-1252, such as U+2713, becomes a single '?', so the output
        // has one byte per code point.
        out += b < 0 ? '?' : char(b);
    }
    return out;
}

bool utf8_to_utf16(const std::string& text, std::u16string* out) {
    out->clear();
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = next_code_point(text, &i);
        // Malformed text, code points past U+10FFFF and surrogate code points are refused, since
        // UTF-16 cannot carry these as themselves.
        if (cp == 0xFFFFFFFF || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
        // Above U+FFFF a surrogate pair is written: for U+1F600, 0xF600 >> 10 = 0x3D gives 0xD83D,
        // and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
        if (cp >= 0x10000) {
            *out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
            *out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            *out += char16_t(cp);
        }
    }
    return true;
}

std::string utf16_to_utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t cp = text[i];
        // A high surrogate followed by a low one combines into one code point; the ++i consumes
        // the low unit so it is not visited again.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;  // a lone surrogate
        }
        append_utf8(out, cp);
    }
    return out;
}

std::string cp1252_to_utf8(const std::string& text) {
    std::string out;
    // Every byte maps to exactly one code point, so this conversion accepts any input and cannot
    // fail.
    for (char c : text) append_utf8(out, byte_to_code_point(uint8_t(c)));
    return out;
}

namespace {

// In double quotes, with quotes and backslashes escaped and control
// characters as \uXXXX, which TOML and JSON both read; named: \n, \t and \r
// by their names (TOML's habit).
std::string quoted(const std::string& utf8, bool named) {
    std::string out = "\"";
    for (char c : utf8) {
        uint8_t b = uint8_t(c);
        const char* name = !named      ? nullptr
                           : c == '\n' ? "\\n"
                           : c == '\t' ? "\\t"
                           : c == '\r' ? "\\r"
                                       : nullptr;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (name) {
            out += name;
        } else if (b < 0x20 || b == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\u%04X", unsigned(b));
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string toml_quote(const std::string& utf8) { return quoted(utf8, true); }

std::string json_quote(const std::string& utf8) { return quoted(utf8, false); }

std::string printable(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        uint8_t b = uint8_t(c);
        // A backslash is escaped as well, as \x5C, so every backslash in the output starts an
        // escape.
        if (b >= 0x20 && b < 0x7F && c != '\\') {
            out += c;
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", unsigned(b));
            out += hex;
        }
    }
    return out;
}

// The lengths must match first, then each byte is compared through upper_equal, so "Readme.TXT"
// equals "README.txt".
bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (!upper_equal(a[i], b[i])) return false;
    }
    return true;
}

// Any value not listed, the sound name among them, returns nullptr.
const char* file_name_problem_text(FileNameProblem problem) {
    switch (problem) {
        case NAME_SEPARATOR:
            return "it contains a path separator";
        case NAME_DRIVE_OR_STREAM:
            return "it names a drive or a stream (':')";
        case NAME_CONTROL:
            return "it contains a control character";
        case NAME_DOTS:
            return "it contains \"..\"";
        case NAME_TRAILING_DOT_OR_SPACE:
            return "it ends in a dot or a space";
        case NAME_DEVICE:
            return "it is a reserved device name";
        default:
            return nullptr;
    }
}

// The checks run in order, and only the first problem found is reported.
const char* entry_name_problem(const std::string& name) {
    if (name.empty()) return "the name is empty";
    // A NUL would end the name early for the rule below.
    if (name.find('\0') != std::string::npos) return file_name_problem_text(NAME_CONTROL);
    if (const char* problem = file_name_problem_text(file_name_problem(name.c_str())))
        return problem;
    for (char c : name) {
        if (uint8_t(c) >= 0x80) return "it is not plain ASCII";
        // This check relies on NULs being refused above, because strchr would match its own
        // terminator for c == '\0'.
        if (strchr("<>\"|?*", c)) return "it contains a character Windows forbids in file names";
    }
    return nullptr;
}

TextRecords text_records(const std::vector<uint8_t>& entry) {
    TextRecords records;
    // The bytes are read as little-endian 16-bit units; an odd trailing byte is dropped.
    std::vector<uint16_t> units(entry.size() / 2);
    for (size_t i = 0; i < units.size(); i++) units[i] = uint16_t(load_le16(entry.data() + 2 * i));
    uint32_t at = 0;
    uint16_t id = 0;
    // next_text_record advances at and sets id for each record it returns; a null result ends the
    // loop.
    while (const uint16_t* text =
               next_text_record(units.data(), uint32_t(units.size()), &at, &id)) {
        std::u16string written;
        // A record's text runs up to its 0 unit, which is not copied.
        for (const uint16_t* u = text; *u; u++) written += char16_t(*u);
        records.emplace_back(id, utf16_to_utf8(written));
    }
    return records;
}

// A linear search in which the first record carrying the id wins.
const std::string* text_record(const TextRecords& records, uint16_t id) {
    for (const auto& r : records) {
        if (r.first == id) return &r.second;
    }
    return nullptr;
}

const std::string* value_record(const TextRecords& records, const char* name) {
    // A value is a name record followed by its data record, so the loop stops one short of the
    // end. For example, a "NoModify" name record followed by a record holding "1" yields "1".
    for (size_t i = 0; i + 1 < records.size(); i++) {
        if (records[i].first == TEXT_VALUE_NAME && records[i].second == name)
            return &records[i + 1].second;
    }
    return nullptr;
}
