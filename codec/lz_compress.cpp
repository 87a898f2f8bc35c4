// The codec's LZ compressor: one binary search tree of window positions per
// first byte finds the longest, nearest earlier match for the bytes ahead;
// literals and match lengths go out in the adaptive Huffman code, match
// positions in a fixed prefix code plus six plain bits.
#include <cstring>

#include "codec/codec_lz.h"
#include "codec/codec_state.h"

using namespace codec_internal;

namespace {

void put_bits(CodecState& c, uint32_t code, int n) {
    LzCoder& lz = c.lz;
    lz.put_buffer = lz.put_buffer << n | code;
    lz.put_count += n;
    while (lz.put_count >= 8) {
        lz.put_count -= 8;
        stream_write_byte(c, uint8_t(lz.put_buffer >> lz.put_count));
    }
}

void flush_bits(CodecState& c) {
    LzCoder& lz = c.lz;
    if (lz.put_count > 0) stream_write_byte(c, uint8_t(lz.put_buffer << (8 - lz.put_count)));
    lz.put_count = 0;
}

void encode_symbol(CodecState& c, int symbol, int position) {
    int16_t path[kPathArea];
    int16_t* path_end = path + kPathArea - 1;
    uint32_t code;
    int n = symbol_code(c, symbol, &code, path_end);
    put_bits(c, code, n);
    int bits = n;
    if (position >= 0) {
        int upper = position >> 6;
        int prefix = kPositions.position_code_length[upper];
        put_bits(c,
                 uint32_t(kPositions.position_code[upper] >> (8 - prefix)) << 6 | (position & 0x3F),
                 prefix + 6);
        bits += prefix + 6;
    }
    if (c.lz.trace) c.lz.trace(c.lz.trace_context, symbol, position, bits);
    huffman_update_along(c, symbol, path_end - n, n);
}

void tree_init(SearchTrees& trees) {
    for (int i = kAnchor; i < kAnchor + 256; i++) trees.tree_child[i][1] = kNil;
    for (int i = 0; i < LZ_WINDOW; i++) trees.tree_parent[i] = kNil;
}

// Compares the strings at a and b from byte 9 up to byte 59 (bytes 0 to 8
// are equal). Returns the count of equal leading bytes, 60 when all are;
// *greater gets whether a sorts after b.
__attribute__((noinline)) int compare_tail(const uint8_t* a, const uint8_t* b, unsigned* greater) {
    for (int i = 9; i < LZ_MAX_MATCH; i += 8) {
        uint64_t x = load_be64(a + i), y = load_be64(b + i);
        if (x != y) {
            int at = i + (__builtin_clzll(x ^ y) >> 3);
            if (at >= LZ_MAX_MATCH) break;
            *greater = x > y;
            return at;
        }
    }
    return LZ_MAX_MATCH;
}

// *a = b and *x = y when first > second (unsigned), by conditional moves:
// the outcome is unpredictable, and left to itself the compiler makes it a
// branch or a longer chain of mask arithmetic.
inline void take_if_above(uint64_t first, uint64_t second, unsigned* a, unsigned b, uint64_t* x,
                          uint64_t y) {
#if defined(__x86_64__)
    __asm__(
        "cmp %[second], %[first]\n\t"
        "cmova %[b], %[a]\n\t"
        "cmova %[y], %[x]"
        : [a] "+r"(*a), [x] "+r"(*x)
        : [first] "r"(first), [second] "r"(second), [b] "r"(b), [y] "r"(y)
        : "cc");
#else
    uint64_t keep = uint64_t(0) - (first > second);
    *a ^= (*a ^ b) & unsigned(keep);
    *x ^= (*x ^ y) & keep;
#endif
}

// r takes the place of p, whose string equals its own; p leaves the tree.
__attribute__((noinline)) void tree_replace(SearchTrees& trees, int p, int r) {
    int16_t(*child)[2] = trees.tree_child;
    int16_t* parent = trees.tree_parent;
    int up = parent[p];
    parent[r] = int16_t(up);
    child[r][0] = child[p][0];
    child[r][1] = child[p][1];
    parent[child[p][0]] = int16_t(r);
    parent[child[p][1]] = int16_t(r);
    child[up][child[up][1] == p] = int16_t(r);
    parent[p] = kNil;
}

// Inserts the string at r into its tree and finds the longest match for it:
// the longest wins, among equal lengths the nearest, except that the walk
// stops at the first 60-byte match and takes that one.
//
// The walk fetches both children of a node and the first bytes of both
// their strings while the node itself is still being compared, then keeps
// one of each without a branch: the side taken is unpredictable.
void tree_insert(CodecState& c, int r) {
    LzCoder& lz = c.lz;
    SearchTrees& trees = c.output.compressing.trees;
    const uint8_t* ring = ring_buffer(c) + 1;
    int16_t(*child)[2] = trees.tree_child;
    child[r][0] = child[r][1] = kNil;
    lz.match_length = 0;
    unsigned anchor = kAnchor + ring_buffer(c)[r];
    unsigned p = uint16_t(child[anchor][1]);
    if (p == kNil) {
        child[anchor][1] = int16_t(r);
        trees.tree_parent[r] = int16_t(anchor);
        return;
    }
    const uint64_t head = load_be64(ring + r);
    uint64_t other = load_be64(ring + p);
    // Best match so far as length << 12 | (p - r) & 4095, which grows as p
    // nears r: the larger wins. Lengths 1 and 2 may win too; they code as
    // literals all the same.
    unsigned best = 0;
    for (;;) {
        unsigned left = uint16_t(child[p][0]), right = uint16_t(child[p][1]);
        // A missing child reads the bytes behind the window copy: harmless.
        uint64_t left_word = load_be64(ring + left), right_word = load_be64(ring + right);
        unsigned i, side = 0, next = left;
        uint64_t next_word = left_word;
        if (__builtin_expect(head != other, 1)) {
            i = 1 + unsigned(__builtin_clzll(head ^ other) >> 3);
            take_if_above(head, other, &next, right, &next_word, right_word);
        } else {
            i = unsigned(compare_tail(ring_buffer(c) + r, ring_buffer(c) + p, &side));
            if (side) {
                next = right;
                next_word = right_word;
            }
        }
        unsigned candidate = i << 12 | ((p - unsigned(r)) & (LZ_WINDOW - 1));
        best = candidate > best ? candidate : best;
        if (i >= LZ_MAX_MATCH) {
            tree_replace(trees, int(p), r);
            break;
        }
        if (next == kNil) {
            if (head != other) side = head > other;
            child[p][side] = int16_t(r);
            trees.tree_parent[r] = int16_t(p);
            break;
        }
        other = next_word;
        p = next;
    }
    lz.match_length = int(best >> 12);
    if (best) lz.match_position = LZ_WINDOW - 1 - int(best & (LZ_WINDOW - 1));
}

void tree_delete(SearchTrees& trees, int p) {
    int16_t(*child)[2] = trees.tree_child;
    int16_t* parent = trees.tree_parent;
    if (parent[p] == kNil) return;
    int q;
    if (child[p][1] == kNil) {
        q = child[p][0];
    } else if (child[p][0] == kNil) {
        q = child[p][1];
    } else {
        // The rightmost node of p's left subtree takes p's place.
        q = child[p][0];
        if (child[q][1] != kNil) {
            do q = child[q][1];
            while (child[q][1] != kNil);
            child[parent[q]][1] = child[q][0];
            parent[child[q][0]] = parent[q];
            child[q][0] = child[p][0];
            parent[child[p][0]] = int16_t(q);
        }
        child[q][1] = child[p][1];
        parent[child[p][1]] = int16_t(q);
    }
    int up = parent[p];
    parent[q] = int16_t(up);
    child[up][child[up][1] == p] = int16_t(q);
    parent[p] = kNil;
}

// The window starts as spaces; the look-ahead and the copy behind the window
// start as zeros on every run, so that short inputs code the same every time.
void ring_start(CodecState& c) {
    uint8_t* ring = ring_buffer(c);
    memset(ring, ' ', LZ_LOOKAHEAD_START);
    memset(ring + LZ_LOOKAHEAD_START, 0, kRingArea - LZ_LOOKAHEAD_START);
}

}  // namespace

void lz_set_trace(CodecState* state, LzTrace trace, void* context) {
    state->lz.trace = trace;
    state->lz.trace_context = context;
}

void codec_internal::lz_compress(CodecState& state) {
    LzCoder& lz = state.lz;
    SearchTrees& trees = state.output.compressing.trees;
    uint8_t* ring = ring_buffer(state);
    if (stream_write_length(state) == 0) return;
    state.model.top_on = false;
    huffman_start(state);
    tree_init(trees);
    ring_start(state);
    int s = 0;
    int r = LZ_LOOKAHEAD_START;
    int len = 0;
    int c;
    while (len < LZ_MAX_MATCH && (c = stream_read_byte(state)) >= 0) ring[r + len++] = uint8_t(c);
    for (int i = 1; i <= LZ_MAX_MATCH; i++) tree_insert(state, r - i);
    tree_insert(state, r);
    do {
        if (lz.match_length > len) lz.match_length = len;
        if (lz.match_length <= LZ_THRESHOLD) {
            lz.match_length = 1;
            encode_symbol(state, ring[r], -1);
        } else {
            encode_symbol(state, 255 - LZ_THRESHOLD + lz.match_length, lz.match_position);
        }
        int last = lz.match_length;
        int i = 0;
        for (; i < last && (c = stream_read_byte(state)) >= 0; i++) {
            tree_delete(trees, s);
            ring[s] = uint8_t(c);
            if (s < LZ_MAX_MATCH - 1) ring[s + LZ_WINDOW] = uint8_t(c);
            s = (s + 1) & (LZ_WINDOW - 1);
            r = (r + 1) & (LZ_WINDOW - 1);
            tree_insert(state, r);
        }
        for (; i < last; i++) {  // the source has ended: the look-ahead drains
            tree_delete(trees, s);
            s = (s + 1) & (LZ_WINDOW - 1);
            r = (r + 1) & (LZ_WINDOW - 1);
            if (--len) tree_insert(state, r);
        }
    } while (len > 0);
    flush_bits(state);
}
