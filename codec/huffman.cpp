// The adaptive Huffman model of the codec: the start state, the update after
// each symbol with its exchanges, the halving rebuild, and, while expanding,
// the table that decodes the top levels of the tree in one look-up.
#include <cstring>

#include "codec/codec_lz.h"
#include "codec/codec_state.h"

using namespace codec_internal;

namespace {

// Fills the top table below node, met after depth bits that read prefix;
// path holds the nodes passed so far.
void fill_top(int node, int depth, unsigned prefix, int16_t* path) {
    HuffmanModel& m = g_codec.model;
    if (depth > 0) path[depth - 1] = int16_t(node);
    int first = m.node_child[node];
    if (depth == kTableBits || first >= kLeaf) {
        if (depth < kTableBits) {
            m.top_depth[node] = uint8_t(depth);
            m.top_prefix[node] = uint8_t(prefix);
        }
        unsigned span = 1u << (kTableBits - depth);
        for (unsigned i = prefix * span; i < (prefix + 1) * span; i++) {
            m.top_table[i] = uint16_t(node | depth << 10);
            memcpy(m.top_path[i], path, sizeof m.top_path[i]);
        }
        return;
    }
    m.top_depth[node] = uint8_t(depth);
    m.top_prefix[node] = uint8_t(prefix);
    fill_top(first, depth + 1, prefix * 2, path);
    fill_top(first + 1, depth + 1, prefix * 2 + 1, path);
}

void build_top() {
    HuffmanModel& m = g_codec.model;
    memset(m.top_depth, kNotTop, sizeof m.top_depth);
    if (!m.top_on) return;
    int16_t path[kPathRow] = {};
    fill_top(HUFFMAN_ROOT, 0, 0, path);
}

// Clears the marks of the top nodes below node, whose places are about to
// change.
void unmark_below(int node) {
    HuffmanModel& m = g_codec.model;
    int first = m.node_child[node];
    if (first >= kLeaf) return;
    for (int x = first; x <= first + 1; x++) {
        if (m.top_depth[x] != kNotTop) {
            m.top_depth[x] = kNotTop;
            unmark_below(x);
        }
    }
}

// Around an exchange of c and l, one of them among the top nodes: before it,
// unmark what lies below them; after, re-fill the entries below them.
__attribute__((noinline)) void top_leave(int c, int l) {
    HuffmanModel& m = g_codec.model;
    if (m.top_depth[c] != kNotTop) unmark_below(c);
    if (m.top_depth[l] != kNotTop) unmark_below(l);
}

void refill_below(int node) {
    HuffmanModel& m = g_codec.model;
    int depth = m.top_depth[node];
    if (depth == kNotTop) return;
    unsigned prefix = m.top_prefix[node];
    int16_t path[kPathRow];
    memcpy(path, m.top_path[prefix << (kTableBits - depth)], sizeof path);  // the nodes above it
    fill_top(node, depth, prefix, path);
}

__attribute__((noinline)) void top_enter(int c, int l) {
    refill_below(c);
    refill_below(l);
}

// Node c, counted up to k, now outgrows the next node: exchange it with the
// last node of its old count's run, so that the counts stay in ascending
// order. Returns the position that holds c's subtree afterwards. The runs
// are one or two nodes long in practice (a table of run ends costs more to
// keep than it saves); the probe of four counts finds the end without
// branches, and a leaf's missing second child writes to a spare slot.
__attribute__((always_inline)) inline int exchange(int c, unsigned k) {
    HuffmanModel& m = g_codec.model;
    uint16_t* freq = m.node_freq;
    int16_t* child = m.node_child;
    int16_t* parent = m.node_parent;
    int l = c + 1 + (k > freq[c + 2]) + (k > freq[c + 3]) + (k > freq[c + 4]);
    if (k > freq[c + 5]) {
        while (k > freq[l + 1]) l++;
    }
    freq[c] = freq[l];
    freq[l] = uint16_t(k);
    bool top = (m.top_depth[c] & m.top_depth[l]) != kNotTop;
    if (top) top_leave(c, l);
    int i = child[c];
    parent[i] = int16_t(l);
    parent[i < kLeaf ? i + 1 : kNoParent] = int16_t(l);
    int j = child[l];
    child[l] = int16_t(i);
    parent[j] = int16_t(c);
    parent[j < kLeaf ? j + 1 : kNoParent] = int16_t(c);
    child[c] = int16_t(j);
    if (top) top_enter(c, l);
    return l;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(SS_NO_ASSEMBLY)
// On x86-64 the counting loops are written in assembly: around the rare
// exchange, the compiler keeps so much alive that a level costs half as many
// instructions again, and the loops that run for every symbol pay for it.
// SS_NO_ASSEMBLY (the CMake option SS_ASSEMBLY=OFF) keeps the C loops, which
// the 32-bit stub runs, so that the sanitizers check those.
#define COUNT_IN_ASSEMBLY 1

// Exchanges node c, which has just outgrown the next count, and returns the
// parent of the place that c's subtree has moved to. Out of line, so that
// the counting loops keep few values in registers.
__attribute__((noinline)) int exchange_up(int c) {
    return g_codec.model.node_parent[exchange(c, g_codec.model.node_freq[c])];
}
#endif

// Counts node c and every node above it.
void count_up_from(int c) {
    uint16_t* freq = g_codec.model.node_freq;
    const int16_t* parent = g_codec.model.node_parent;
#ifdef COUNT_IN_ASSEMBLY
    int64_t node = c;
    for (;;) {
        // Up the parents until the root's (0) or a count that outgrows the
        // next one, which leaves the carry set.
        bool outgrew;
        asm("1:\n\t"
            "movzwl (%[freq],%[node],2), %%edx\n\t"
            "addl $1, %%edx\n\t"
            "movw %%dx, (%[freq],%[node],2)\n\t"
            "cmpw %%dx, 2(%[freq],%[node],2)\n\t"
            "jb 2f\n\t"
            "movswq (%[parent],%[node],2), %[node]\n\t"
            "testq %[node], %[node]\n\t"
            "jnz 1b\n"
            "2:"
            : [node] "+r"(node), "=@ccb"(outgrew)
            : [freq] "r"(freq), [parent] "r"(parent)
            : "rdx", "memory");
        if (!outgrew) return;
        node = exchange_up(int(node));
        if (node == 0) return;
    }
#else
    do {
        unsigned k = ++freq[c];
        if (k > freq[c + 1]) c = exchange(c, k);
        c = parent[c];
    } while (c != 0);
#endif
}

}  // namespace

// Up to an exchange with a node of another parent the path names every next
// node without a look-up. The root, path[0], is counted in the same loop: the
// sentinel count behind it keeps it from being exchanged. The levels go four
// to a round, running on into the pads in front of the root: where a path
// ends is unpredictable, and a branch at every level mispredicts far more
// often than one at every fourth.
#ifdef COUNT_IN_ASSEMBLY
// Counts the node at[-n] and goes to the label if it now outgrows the next.
#define COUNT_LEVEL(n, label)                               \
    asm goto("movswq -2*" #n "(%[at]), %%rax\n\t"          \
             "movzwl (%[freq],%%rax,2), %%edx\n\t"         \
             "addl $1, %%edx\n\t"                          \
             "movw %%dx, (%[freq],%%rax,2)\n\t"            \
             "cmpw %%dx, 2(%[freq],%%rax,2)\n\t"           \
             "jb %l[" #label "]"                            \
             :                                              \
             : [at] "r"(at), [freq] "r"(freq)               \
             : "rax", "rdx", "cc", "memory"                 \
             : label)

void codec_internal::huffman_count_path(const int16_t* path, int depth) {
    uint16_t* freq = g_codec.model.node_freq;
    const int16_t* at = path + depth;
    for (;;) {
        COUNT_LEVEL(0, outgrew0);
        COUNT_LEVEL(1, outgrew1);
        COUNT_LEVEL(2, outgrew2);
        COUNT_LEVEL(3, outgrew3);
        at -= 4;
        if (at < path) return;
        continue;
    outgrew3:
        at--;
    outgrew2:
        at--;
    outgrew1:
        at--;
    outgrew0:
        // Neither the root nor a pad gets here, so the next round, from the
        // node above, starts at the root or below it.
        int up = exchange_up(*at);
        if (up != *--at) {
            count_up_from(up);
            return;
        }
    }
}
#undef COUNT_LEVEL
#else
void codec_internal::huffman_count_path(const int16_t* path, int depth) {
    HuffmanModel& m = g_codec.model;
    uint16_t* freq = m.node_freq;
    const int16_t* parent = m.node_parent;
    const int16_t* at = path + depth;
    for (;;) {
#pragma GCC unroll 4
        for (int j = 0; j <= kPathPads; j++, at--) {
            int c = *at;
            unsigned k = ++freq[c];
            if (__builtin_expect(k > freq[c + 1], 0)) {
                int up = parent[exchange(c, k)];
                if (up != at[-1]) {
                    count_up_from(up);
                    return;
                }
            }
        }
        if (at < path) return;
    }
}
#endif

void huffman_start() {
    HuffmanModel& m = g_codec.model;
    for (int s = 0; s < HUFFMAN_SYMBOLS; s++) {
        m.node_freq[s] = 1;
        m.node_child[s] = int16_t(s + kLeaf);
        m.node_parent[s + kLeaf] = int16_t(s);
    }
    for (int i = 0, j = HUFFMAN_SYMBOLS; j < HUFFMAN_NODES; i += 2, j++) {
        m.node_freq[j] = uint16_t(m.node_freq[i] + m.node_freq[i + 1]);
        m.node_child[j] = int16_t(i);
        m.node_parent[i] = m.node_parent[i + 1] = int16_t(j);
    }
    for (int i = HUFFMAN_NODES; i <= HUFFMAN_NODES + kFreqProbe; i++) m.node_freq[i] = 0xFFFF;
    m.node_freq[kPadNode + 1] = 0xFFFF;
    m.node_parent[HUFFMAN_ROOT] = 0;
    build_top();
}

void huffman_rebuild() {
    HuffmanModel& m = g_codec.model;
    uint16_t* freq = m.node_freq;
    int16_t* child = m.node_child;
    int j = 0;
    for (int i = 0; i < HUFFMAN_NODES; i++) {
        if (child[i] >= kLeaf) {
            freq[j] = uint16_t((freq[i] + 1) / 2);
            child[j] = child[i];
            j++;
        }
    }
    for (int i = 0, n = HUFFMAN_SYMBOLS; n < HUFFMAN_NODES; i += 2, n++) {
        unsigned f = unsigned(freq[i]) + freq[i + 1];
        // After every node whose count is at most f: the counts below n are
        // in ascending order, so a binary search finds the place.
        int k = 0;
        for (int high = n; k < high;) {
            int mid = (k + high) >> 1;
            if (freq[mid] <= f)
                k = mid + 1;
            else
                high = mid;
        }
        memmove(&freq[k + 1], &freq[k], sizeof freq[0] * unsigned(n - k));
        freq[k] = uint16_t(f);
        memmove(&child[k + 1], &child[k], sizeof child[0] * unsigned(n - k));
        child[k] = int16_t(i);
    }
    for (int i = 0; i < HUFFMAN_NODES; i++) {
        int k = child[i];
        if (k >= kLeaf)
            m.node_parent[k] = int16_t(i);
        else
            m.node_parent[k] = m.node_parent[k + 1] = int16_t(i);
    }
    build_top();
}

void huffman_update(int symbol) {
    HuffmanModel& m = g_codec.model;
    if (m.node_freq[HUFFMAN_ROOT] == HUFFMAN_MAX_COUNT) huffman_rebuild();
    count_up_from(m.node_parent[symbol + kLeaf]);
}

const uint16_t* huffman_counts() { return g_codec.model.node_freq; }
const int16_t* huffman_children() { return g_codec.model.node_child; }
const int16_t* huffman_parents() { return g_codec.model.node_parent; }

int huffman_code(int symbol, uint32_t* code) {
    int16_t path[kPathArea];
    return symbol_code(symbol, code, path + kPathArea - 1);
}
