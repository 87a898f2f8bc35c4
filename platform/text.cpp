// Bounded text building and the case-blind search shared by the integration.
#include <cstring>

#include "platform/platform.h"
#include "platform/platform_internal.h"

// Stops at max, so a buffer with no NUL in its first max bytes yields max; text_append treats that
// as full and fails.
uint32_t text_length(const char* text, uint32_t max) {
    uint32_t length = 0;
    while (length < max && text[length]) length++;
    return length;
}

int text_copy(char* out, uint32_t size, const char* text) {
    size_t length = strlen(text);
    // Room is needed for the NUL too: with size 8, a 7-character text fits and an 8-character one
    // fails.
    if (length >= size) return 0;
    memcpy(out, text, length + 1);
    return 1;
}

int text_append(char* out, uint32_t size, const char* text) {
    size_t used = text_length(out, size);
    if (used >= size) return 0;
    return text_copy(out + used, uint32_t(size - used), text);
}

int text_append_path(char* out, uint32_t size, const char* path) {
    bool quote = strchr(path, ' ') != nullptr && path[0] != '"';
    if (!quote) return text_append(out, size, path);
    size_t used = text_length(out, size);
    // Checked up front, counting both quotes and the NUL, so the three appends below cannot fail
    // and their results are not checked.
    if (used + strlen(path) + 2 >= size) return 0;
    text_append(out, size, "\"");
    text_append(out, size, path);
    text_append(out, size, "\"");
    return 1;
}

int build_command_line(char* out, uint32_t size, const char* program, const char* arguments) {
    if (size == 0) return 0;
    out[0] = 0;
    bool fits = program[0] != 0 && text_append_path(out, size, program);
    if (fits && arguments && arguments[0])
        fits = text_append(out, size, " ") && text_append(out, size, arguments);
    // Unlike the helpers above, failure empties out rather than leaving it as it was.
    if (!fits) out[0] = 0;
    return fits;
}

namespace {
unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
}  // namespace

int find_nocase(const char* text, const char* pattern) {
    size_t text_length = strlen(text);
    size_t pattern_length = strlen(pattern);
    if (pattern_length > text_length) return 0;
    size_t last = text_length - pattern_length;
    for (size_t start = 0; start <= last; start++) {
        size_t i = 0;
        while (i < pattern_length &&
               fold((unsigned char)text[start + i]) == fold((unsigned char)pattern[i]))
            i++;
        // The position is 1-based so that 0 can mean "not found"; callers subtract 1. An empty
        // pattern gives 1.
        if (i == pattern_length) return int(start + 1);
    }
    return 0;
}

int widen(const char* text, WCHAR* out, uint32_t size) {
    // The length -1 converts the NUL as well; the result is 0 when out is too small.
    return MultiByteToWideChar(CP_ACP, 0, text, -1, out, int(size)) > 0;
}
