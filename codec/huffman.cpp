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
void fill_top(HuffmanModel& m, int node, int depth, unsigned prefix, int16_t* path) {
    if (depth > 0) path[depth - 1] = int16_t(node);
    int first = m.node_child[node];
    if (depth == kTableBits || first >= kLeaf) {
        if (depth < kTableBits) {
            m.top_depth[node] = uint8_t(depth);
            m.top_prefix[node] = uint8_t(prefix);
            // The levels that a shorter code lacks: the decoder counts them
            // as pads (see lz_expand).
            for (int k = depth; k < kPathRow; k++) path[k] = kPadNode;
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
    fill_top(m, first, depth + 1, prefix * 2, path);
    fill_top(m, first + 1, depth + 1, prefix * 2 + 1, path);
}

void build_top(HuffmanModel& m) {
    memset(m.top_depth, kNotTop, sizeof m.top_depth);
    if (!m.top_on) return;
    int16_t path[kPathRow] = {};
    fill_top(m, HUFFMAN_ROOT, 0, 0, path);
}

// Clears the marks of the top nodes below node, whose places are about to
// change.
void unmark_below(HuffmanModel& m, int node) {
    int first = m.node_child[node];
    if (first >= kLeaf) return;
    for (int x = first; x <= first + 1; x++) {
        if (m.top_depth[x] != kNotTop) {
            m.top_depth[x] = kNotTop;
            unmark_below(m, x);
        }
    }
}

// Around an exchange of c and l, one of them among the top nodes: before it,
// unmark what lies below them; after, re-fill the entries below them.
__attribute__((noinline)) void top_leave(HuffmanModel& m, int c, int l) {
    if (m.top_depth[c] != kNotTop) unmark_below(m, c);
    if (m.top_depth[l] != kNotTop) unmark_below(m, l);
}

void refill_below(HuffmanModel& m, int node) {
    int depth = m.top_depth[node];
    if (depth == kNotTop) return;
    unsigned prefix = m.top_prefix[node];
    int16_t path[kPathRow];
    memcpy(path, m.top_path[prefix << (kTableBits - depth)], sizeof path);  // the nodes above it
    fill_top(m, node, depth, prefix, path);
}

__attribute__((noinline)) void top_enter(HuffmanModel& m, int c, int l) {
    refill_below(m, c);
    refill_below(m, l);
}

// Node c, counted up to k, now outgrows the next node: exchange it with the
// last node of its old count's run, so that the counts stay in ascending
// order. Returns the position that holds c's subtree afterwards. The runs
// are one or two nodes long in practice (a table of run ends costs more to
// keep than it saves); the probe of four counts finds the end without
// branches, and a leaf's missing second child writes to a spare slot.
__attribute__((always_inline)) inline int exchange(HuffmanModel& m, int c, unsigned k) {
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
    if (top) top_leave(m, c, l);
    int i = child[c];
    parent[i] = int16_t(l);
    parent[i < kLeaf ? i + 1 : kNoParent] = int16_t(l);
    int j = child[l];
    child[l] = int16_t(i);
    parent[j] = int16_t(c);
    parent[j < kLeaf ? j + 1 : kNoParent] = int16_t(c);
    child[c] = int16_t(j);
    if (top) top_enter(m, c, l);
    return l;
}

}  // namespace

// Out of line, so that the counting loops keep few values in registers.
int codec_internal::huffman_exchange_up(HuffmanModel& m, int c) {
    return m.node_parent[exchange(m, c, m.node_freq[c])];
}

void codec_internal::huffman_count_on(HuffmanModel& m, const int16_t* at, const int16_t* path) {
    do {
        int up = huffman_exchange_up(m, *at);
        if (up != *--at) {
            huffman_count_up_from(m, up);
            return;
        }
        at = huffman_count_until_outgrown(m.node_freq, at, path);
    } while (at);
}

void codec_internal::huffman_count_up_from(HuffmanModel& m, int c) {
    uint16_t* freq = m.node_freq;
    const int16_t* parent = m.node_parent;
#ifdef SS_COUNT_IN_ASSEMBLY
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
        node = huffman_exchange_up(m, int(node));
        if (node == 0) return;
    }
#else
    do {
        unsigned k = ++freq[c];
        c = k > freq[c + 1] ? huffman_exchange_up(m, c) : parent[c];
    } while (c != 0);
#endif
}

void codec_internal::huffman_start(CodecState& c) {
    HuffmanModel& m = c.model;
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
    build_top(m);
}

void codec_internal::huffman_rebuild(CodecState& c) {
    HuffmanModel& m = c.model;
    uint16_t* freq = m.node_freq;
    int16_t* child = m.node_child;
    // The leaves, halved, in their order, which stays ascending.
    uint16_t leaf_freq[HUFFMAN_SYMBOLS];
    int16_t leaf_child[HUFFMAN_SYMBOLS];
    int leaves = 0;
    for (int i = 0; i < HUFFMAN_NODES && leaves < HUFFMAN_SYMBOLS; i++) {
        if (child[i] >= kLeaf) {
            leaf_freq[leaves] = uint16_t((freq[i] + 1) / 2);
            leaf_child[leaves] = child[i];
            leaves++;
        }
    }
    // The tree anew: the b-th inner node joins the nodes at 2b and 2b + 1 and
    // goes after every node whose count is at most its own. Its count is
    // never below the one before, so the nodes come out as the merge of the
    // ascending leaves with the inner nodes in the order they are made, a
    // leaf first where the counts are equal; a node's children always lie
    // before it.
    int next_leaf = 0, next_inner = 0;
    for (int n = 0; n < HUFFMAN_NODES; n++) {
        bool inner_ready = 2 * next_inner + 1 < n;
        unsigned inner =
            inner_ready ? unsigned(freq[2 * next_inner]) + freq[2 * next_inner + 1] : 0;
        if (next_leaf < leaves && (!inner_ready || leaf_freq[next_leaf] <= inner)) {
            freq[n] = leaf_freq[next_leaf];
            child[n] = leaf_child[next_leaf++];
        } else {
            freq[n] = uint16_t(inner);
            child[n] = int16_t(2 * next_inner++);
        }
    }
    for (int i = 0; i < HUFFMAN_NODES; i++) {
        int k = child[i];
        if (k >= kLeaf)
            m.node_parent[k] = int16_t(i);
        else
            m.node_parent[k] = m.node_parent[k + 1] = int16_t(i);
    }
    build_top(m);
}

void codec_internal::huffman_update(CodecState& c, int symbol) {
    HuffmanModel& m = c.model;
    if (m.node_freq[HUFFMAN_ROOT] == HUFFMAN_MAX_COUNT) huffman_rebuild(c);
    huffman_count_up_from(m, m.node_parent[symbol + kLeaf]);
}

void huffman_start(CodecState* state) { codec_internal::huffman_start(*state); }
void huffman_update(CodecState* state, int symbol) {
    codec_internal::huffman_update(*state, symbol);
}

const uint16_t* huffman_counts(const CodecState* state) { return state->model.node_freq; }
const int16_t* huffman_children(const CodecState* state) { return state->model.node_child; }
const int16_t* huffman_parents(const CodecState* state) { return state->model.node_parent; }

int huffman_code(CodecState* state, int symbol, uint32_t* code) {
    int16_t path[kPathArea];
    return symbol_code(*state, symbol, code, path + kPathArea - 1);
}
