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
// are equal). Returns the count of equal leading bytes, 60 when all are,
// plus kGreater when a sorts after b (in the result, not through a
// pointer, so that the walks keep their values in registers).
enum { kGreater = 0x100 };
__attribute__((noinline)) unsigned compare_tail(const uint8_t* a, const uint8_t* b) {
    for (int i = 9; i < LZ_MAX_MATCH; i += 8) {
        uint64_t x = load_be64(a + i), y = load_be64(b + i);
        if (x != y) {
            unsigned at = unsigned(i) + unsigned(__builtin_clzll(x ^ y) >> 3);
            if (at >= LZ_MAX_MATCH) break;
            return at | (x > y ? unsigned(kGreater) : 0u);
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

// One insertion's walk down its tree: the string at r goes into the tree of
// its first byte, and the walk finds the longest match for it on the way: the
// longest wins, among equal lengths the nearest, except that the walk stops
// at the first 60-byte match and takes that one.
//
// Each level fetches both children of a node and the first bytes of both
// their strings while the node itself is still being compared, then keeps
// one of each without a branch: the side taken is unpredictable. A level
// waits on two loads in a row; two walks in different trees take turns
// (tree_insert_two) so that each one's loads overlap the other's.
struct TreeWalk {
    unsigned r, p;
    uint64_t head, other;  // bytes 1 to 8 of r's string and of p's (byte 0 is the tree's)
    // Best match so far as length << 12 | (p - r) & 4095, which grows as p
    // nears r: the larger wins. Lengths 1 and 2 may win too; they code as
    // literals all the same.
    unsigned best;
};

// Starts the walk of r; returns 0 when r's tree was empty and r is now its
// root.
inline int walk_start(TreeWalk& w, SearchTrees& trees, const uint8_t* ring, int r) {
    int16_t(*child)[2] = trees.tree_child;
    child[r][0] = child[r][1] = kNil;
    w.r = unsigned(r);
    w.best = 0;
    w.head = w.other = 0;
    unsigned anchor = kAnchor + ring[r];
    w.p = uint16_t(child[anchor][1]);
    if (w.p == kNil) {
        child[anchor][1] = int16_t(r);
        trees.tree_parent[r] = int16_t(anchor);
        return 0;
    }
    w.head = load_be64(ring + 1 + r);
    w.other = load_be64(ring + 1 + w.p);
    return 1;
}

// Compares r's string with the node's and goes one level down; returns 0
// once r has its place (as a leaf, or in the place of a node whose 60 bytes
// equal its own).
__attribute__((always_inline)) inline int walk_step(TreeWalk& w, SearchTrees& trees,
                                                    const uint8_t* ring) {
    int16_t(*child)[2] = trees.tree_child;
    const unsigned p = w.p, r = w.r;
    unsigned left = uint16_t(child[p][0]), right = uint16_t(child[p][1]);
    // A missing child reads the bytes behind the window copy: harmless.
    uint64_t left_word = load_be64(ring + 1 + left), right_word = load_be64(ring + 1 + right);
    unsigned i, side = 0, next = left;
    uint64_t next_word = left_word;
    if (__builtin_expect(w.head != w.other, 1)) {
        i = 1 + unsigned(__builtin_clzll(w.head ^ w.other) >> 3);
        take_if_above(w.head, w.other, &next, right, &next_word, right_word);
    } else {
        i = compare_tail(ring + r, ring + p);
        side = i >> 8;
        i &= kGreater - 1;
        if (side) {
            next = right;
            next_word = right_word;
        }
    }
    unsigned candidate = i << 12 | ((p - r) & (LZ_WINDOW - 1));
    w.best = candidate > w.best ? candidate : w.best;
    if (i >= LZ_MAX_MATCH) {
        tree_replace(trees, int(p), int(r));
        return 0;
    }
    if (next == kNil) {
        if (w.head != w.other) side = w.head > w.other;
        child[p][side] = int16_t(r);
        trees.tree_parent[r] = int16_t(p);
        return 0;
    }
    w.other = next_word;
    w.p = next;
    return 1;
}

// The walk's match becomes the coder's.
void take_match(LzCoder& lz, const TreeWalk& w) {
    lz.match_length = int(w.best >> 12);
    if (w.best) lz.match_position = LZ_WINDOW - 1 - int(w.best & (LZ_WINDOW - 1));
}

// Inserts the string at r into its tree; its longest match becomes the
// coder's.
void tree_insert(CodecState& c, int r) {
    SearchTrees& trees = c.output.compressing.trees;
    const uint8_t* ring = ring_buffer(c);
    TreeWalk w;
    if (walk_start(w, trees, ring, r))
        while (walk_step(w, trees, ring)) {
        }
    take_match(c.lz, w);
}

// Inserts the strings at a and then b, whose first bytes differ, so that
// neither walk meets the other's tree: the two take turns level by level.
// b's match becomes the coder's.
void tree_insert_two(CodecState& c, int a, int b) {
    SearchTrees& trees = c.output.compressing.trees;
    const uint8_t* ring = ring_buffer(c);
    TreeWalk wa, wb;
    int on_a = walk_start(wa, trees, ring, a), on_b = walk_start(wb, trees, ring, b);
    while (on_a && on_b) {
        on_a = walk_step(wa, trees, ring);
        on_b = walk_step(wb, trees, ring);
    }
    while (on_a && walk_step(wa, trees, ring)) {
    }
    while (on_b && walk_step(wb, trees, ring)) {
    }
    take_match(c.lz, wb);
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

// The byte at s of the window, and of its copy behind the window.
inline void ring_put(uint8_t* ring, int s, int c) {
    ring[s] = uint8_t(c);
    if (s < LZ_MAX_MATCH - 1) ring[s + LZ_WINDOW] = uint8_t(c);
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
        // The bytes that the symbol took in, two a round where that changes
        // nothing: each insertion finds its match before the next deletion
        // and insertion, so two insertions can walk at once when their trees
        // differ from each other and from the tree of the deletion between.
        while (i < last && (c = stream_read_byte(state)) >= 0) {
            tree_delete(trees, s);
            ring_put(ring, s, c);
            s = (s + 1) & (LZ_WINDOW - 1);
            r = (r + 1) & (LZ_WINDOW - 1);
            i++;
            int d;
            if (i == last || (d = stream_read_byte(state)) < 0) {
                tree_insert(state, r);
                continue;
            }
            int r2 = (r + 1) & (LZ_WINDOW - 1);
            bool apart = ring[r] != ring[r2] && ring[r] != ring[s];
            if (!apart) tree_insert(state, r);
            tree_delete(trees, s);
            ring_put(ring, s, d);
            s = (s + 1) & (LZ_WINDOW - 1);
            if (apart)
                tree_insert_two(state, r, r2);
            else
                tree_insert(state, r2);
            r = r2;
            i++;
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
