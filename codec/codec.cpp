// The codec: checksummed block framing over file handles, the adaptive
// Huffman model, and the LZ compressor and decompressor. Everything lives in
// one translation unit so that the per-byte paths inline into the coders.
#include "codec/codec.h"

#include <cstring>

#include "codec/codec_lz.h"

namespace {

enum : int {
    kNil = LZ_WINDOW,         // "no node" in the search trees
    kAnchor = LZ_WINDOW + 1,  // right child of kAnchor + b: root of the tree for first byte b
    kRingSize = LZ_WINDOW + LZ_MAX_MATCH - 1,  // window + copy of positions 0..58
    kRingPad = 8,                              // 8-byte compares read up to 5 bytes past the copy
    kRingArea = kRingSize + kRingPad,
    kLeaf = HUFFMAN_NODES,  // node_child of a leaf: kLeaf + symbol
};

enum CodecMode { kCompress = 0, kExpand = 1 };

const int64_t kNoLimit = 0x7FFFFFFF;

struct CodecStream {
    int mode;
    FileHandle source;
    FileHandle destination;
    uint8_t* codec_memory_destination;
    uint32_t memory_room;  // bytes the memory destination can still take
    uint8_t* in_ptr;
    uint8_t* in_end;
    uint32_t read_size;
    // Wider than 32 bits so that lengths up to 4 GiB - 1 count down correctly.
    int64_t input_remaining;
    int64_t output_remaining;
    uint8_t* out_ptr;
    uint8_t* out_end;
    uint32_t codec_total_written;
    bool at_end;
    bool failed;
    bool last_block_read;  // a verified data block shorter than a full block
    uint32_t tick_count;
    uint32_t text_size;
    uint8_t codec_input_key;
    int codec_input_filter_on;
    int codec_output_filter_on;
    CodecFilter codec_filter_callback;
    CodecTick codec_tick_callback;
    CodecWritten codec_written_callback;
    uint8_t input_buffer[CODEC_BLOCK_SIZE];
};

enum {
    kTableBits = 7,
    kNotTop = 0xFF,
    kFreqProbe = 4,  // count entries behind the last node, so that a run probe needs no bound
    kNoParent = HUFFMAN_NODES + HUFFMAN_SYMBOLS,  // node_parent entry that takes unwanted writes
};

struct HuffmanModel {
    uint16_t node_freq[HUFFMAN_NODES + 1 + kFreqProbe];  // 0xFFFF from HUFFMAN_NODES on
    int16_t node_child[HUFFMAN_NODES];
    int16_t node_parent[HUFFMAN_NODES + HUFFMAN_SYMBOLS + 1];
    // For decoding: the node that the next seven bits lead to from the root
    // (or the leaf met before), with the bits that took, as node | bits << 10,
    // and the nodes passed on the way. It depends only on the children of the
    // nodes less than seven levels deep; each of those records its depth and
    // the bits that lead to it, so that an exchange that moves one re-fills
    // only the entries below it. Kept while expanding only. (Eight levels
    // decode a little faster but need twice the patching; six, more steps.)
    uint16_t top_table[1 << kTableBits];
    int16_t top_path[1 << kTableBits][kTableBits];
    uint8_t top_depth[HUFFMAN_NODES];  // kNotTop for the nodes deeper down
    uint8_t top_prefix[HUFFMAN_NODES];
    bool top_on;
};

struct LzCoder {
    // Search trees: tree_child[p][0] is p's left child, [1] its right one,
    // so that the side taken is an index rather than a branch.
    int16_t tree_child[LZ_WINDOW + 1 + 256][2];
    int16_t tree_parent[LZ_WINDOW + 1];
    int match_length;
    int match_position;
    // Bit output: the low put_count bits of put_buffer are not yet written.
    uint64_t put_buffer;
    int put_count;
    // Bit input: get_count bits, most significant first; the rest are 0.
    uint64_t get_buffer;
    int get_count;
    LzTrace trace;
};

struct CodecState {
    CodecStream stream;
    HuffmanModel model;
    LzCoder lz;
    // The compressor's window (ring_buffer) and, right behind it, the output
    // buffer. When expanding, the last 4096 bytes of the window area hold the
    // 4096 bytes expanded before the output buffer's, so that a match always
    // copies from a straight run of memory.
    uint8_t window_and_output[kRingArea + CODEC_BLOCK_SIZE];
};
CodecState g_codec;

inline uint8_t* ring_buffer() { return g_codec.window_and_output; }
inline uint8_t* output_buffer() { return g_codec.window_and_output + kRingArea; }
static_assert(int(kRingArea) >= int(LZ_WINDOW), "the window area holds the expanded window");

// ---- Position prefix code -----------------------------------------------------

// Lengths of the prefix code of a position's upper 6 bits; the code itself is
// canonical: each next code is the previous plus one, zero-extended when the
// length grows.
constexpr uint8_t position_length_of(int upper) {
    return upper < 1 ? 3 : upper < 4 ? 4 : upper < 12 ? 5 : upper < 24 ? 6 : upper < 48 ? 7 : 8;
}

struct PositionTables {
    uint8_t position_code_length[64];
    uint8_t position_code[64];  // left-aligned in 8 bits
    uint8_t position_upper[256];
    uint8_t position_prefix_length[256];
};

constexpr PositionTables make_position_tables() {
    PositionTables t{};
    unsigned code = 0;
    for (int u = 0; u < 64; u++) {
        unsigned n = position_length_of(u);
        if (u > 0) code = (code + 1) << (n - position_length_of(u - 1));
        t.position_code_length[u] = uint8_t(n);
        t.position_code[u] = uint8_t(code << (8 - n));
        for (unsigned b = 0; b < (1u << (8 - n)); b++) {
            t.position_upper[t.position_code[u] + b] = uint8_t(u);
            t.position_prefix_length[t.position_code[u] + b] = uint8_t(n);
        }
    }
    return t;
}

constexpr PositionTables kPositions = make_position_tables();
static_assert(kPositions.position_code[63] == 0xFF && kPositions.position_code[48] == 0xF0 &&
                  kPositions.position_code[1] == 0x20 && kPositions.position_code[4] == 0x50,
              "position code");

// ---- Stream framing ---------------------------------------------------------------

inline void tick() {
    if (g_codec.stream.codec_tick_callback) g_codec.stream.codec_tick_callback();
}

// Counts n bytes that passed; every 1024th brings a tick.
inline void tick_bytes(uint32_t n) {
    CodecStream& s = g_codec.stream;
    s.tick_count += n;
    while (s.tick_count >= 1024) {
        s.tick_count -= 1024;
        tick();
    }
}

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

bool verify_block(uint32_t got) {
    CodecStream& s = g_codec.stream;
    bool good = true;
    if (s.mode == kExpand) {
        const uint8_t* b = s.input_buffer;
        uint32_t length = get16(b + 4);
        good = get16(b) == CODEC_BLOCK_MAGIC && length >= CODEC_HEADER_SIZE && length <= got &&
               codec_block_checksum(b + CODEC_HEADER_SIZE, int32_t(length - CODEC_HEADER_SIZE)) ==
                   get16(b + 2);
    }
    tick();
    return good;
}

// Ends a run as failed: no more input, and the decompressor's loop stops.
void fail_run() {
    CodecStream& s = g_codec.stream;
    s.failed = true;
    s.input_remaining = s.output_remaining = 0;
    s.text_size = 0;
    s.in_ptr = s.in_end = s.input_buffer;
}

void fill_input() {
    CodecStream& s = g_codec.stream;
    bool expanding = s.mode == kExpand;
    // A read of nothing then leaves a magic that does not verify.
    if (expanding) {
        s.input_buffer[0] = 0x78;
        s.input_buffer[1] = 0x56;
        s.input_buffer[2] = 0x34;
        s.input_buffer[3] = 0x12;
    }
    s.in_ptr = s.in_end = s.input_buffer;
    // Every data block but the last is full, so after a short one the stream
    // is over: whatever follows it in the source is not ours to read.
    if (s.output_remaining <= 0 || s.input_remaining <= 0 || s.last_block_read) {
        s.at_end = true;
        return;
    }
    uint32_t got = 0;
    if (!file_read(s.source, s.input_buffer, s.read_size, &got) || got > s.read_size) got = 0;
    if (s.codec_input_key) {
        for (uint32_t i = 0; i < got; i++) s.input_buffer[i] ^= s.codec_input_key;
    }
    s.in_end = s.input_buffer + got;
    if (!expanding) {
        if (got > s.input_remaining) s.in_end = s.input_buffer + s.input_remaining;
        s.input_remaining -= got;
    }
    if (s.codec_input_filter_on && s.codec_filter_callback)
        s.codec_input_filter_on = s.codec_filter_callback(s.input_buffer, got);
    bool good = verify_block(got);
    // When compressing, nothing more while length bytes are still owed means a
    // short source: the stream would record bytes it does not hold.
    if (!good || got == 0) {
        fail_run();
        return;
    }
    if (expanding) {
        // Only the block's own bytes are code: what follows a short last
        // block in the source is not part of the stream, and decoding it
        // would let a stream that lacks code pass for a whole one.
        s.in_ptr += CODEC_HEADER_SIZE;
        s.in_end = s.input_buffer + get16(s.input_buffer + 4);
        if (s.read_size == CODEC_BLOCK_SIZE && get16(s.input_buffer + 4) < CODEC_BLOCK_SIZE)
            s.last_block_read = true;
    }
}

// The next input byte, or -1 at the end of input or after a failure.
inline int read_byte() {
    CodecStream& s = g_codec.stream;
    if (s.in_ptr < s.in_end) {
        tick_bytes(1);
        return *s.in_ptr++;
    }
    if (s.at_end || s.failed) return -1;
    fill_input();
    if (s.in_ptr >= s.in_end) {  // failed, ended, or a block of a bare header
        if (!s.failed) s.at_end = true;
        return -1;
    }
    return *s.in_ptr++;
}

void write_block() {
    CodecStream& s = g_codec.stream;
    uint32_t n = uint32_t(s.out_ptr - output_buffer());
    if (s.mode == kCompress) {
        put16(output_buffer(), CODEC_BLOCK_MAGIC);
        put16(output_buffer() + 2, codec_block_checksum(output_buffer() + CODEC_HEADER_SIZE,
                                                        int32_t(n - CODEC_HEADER_SIZE)));
        put16(output_buffer() + 4, n);
    }
    tick();
    if (s.codec_output_filter_on && s.codec_filter_callback)
        s.codec_output_filter_on = s.codec_filter_callback(output_buffer(), n);
    uint32_t wanted = n;
    if (s.codec_memory_destination) {
        if (n > s.memory_room) n = s.memory_room;
        memcpy(s.codec_memory_destination, output_buffer(), n);
        s.codec_memory_destination += n;
        s.memory_room -= n;
    } else {
        uint32_t moved = 0;
        if (!file_write(s.destination, output_buffer(), n, &moved) || moved > n) moved = 0;
        n = moved;
    }
    // Output that did not arrive whole (a full disk, a full memory area) must
    // never pass for a good run.
    if (n < wanted) fail_run();
    s.codec_total_written += n;
    if (s.codec_written_callback) s.codec_written_callback(int32_t(n));
}

void flush_output() {
    CodecStream& s = g_codec.stream;
    int64_t pending = s.out_ptr - output_buffer();
    // Keep the window for the matches to come, before the filter may change
    // the bytes in the buffer.
    if (s.mode == kExpand)
        memcpy(output_buffer() - LZ_WINDOW, output_buffer() + CODEC_BLOCK_SIZE - LZ_WINDOW,
               LZ_WINDOW);
    write_block();
    s.output_remaining -= pending;
    s.out_ptr = output_buffer() + (s.mode == kCompress ? CODEC_HEADER_SIZE : 0);
}

inline void write_byte(int value) {
    CodecStream& s = g_codec.stream;
    *s.out_ptr++ = uint8_t(value);
    if (s.out_ptr >= s.out_end) {
        flush_output();
        return;
    }
    tick_bytes(1);
}

void reset_run(int mode, FileHandle source, FileHandle destination) {
    CodecStream& s = g_codec.stream;
    LzCoder& lz = g_codec.lz;
    s.text_size = 0;
    lz.put_buffer = lz.get_buffer = 0;
    lz.put_count = lz.get_count = 0;
    s.output_remaining = kNoLimit;
    s.input_remaining = kNoLimit;
    s.codec_total_written = 0;
    s.source = source;
    s.destination = destination;
    s.mode = mode;
    s.read_size = CODEC_BLOCK_SIZE;
    s.in_ptr = s.in_end = s.input_buffer;
    s.failed = s.at_end = s.last_block_read = false;
    s.tick_count = 0;
}

void clear_run_options() {
    CodecStream& s = g_codec.stream;
    s.codec_input_filter_on = 0;
    s.codec_output_filter_on = 0;
    s.codec_input_key = 0;
    s.codec_memory_destination = nullptr;
    s.memory_room = 0;
    s.codec_filter_callback = nullptr;
}

// ---- Adaptive Huffman model ---------------------------------------------------------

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
    int16_t path[kTableBits] = {};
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
    int16_t path[kTableBits];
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

// Counts node c and every node above it.
void count_up_from(int c) {
    uint16_t* freq = g_codec.model.node_freq;
    const int16_t* parent = g_codec.model.node_parent;
    do {
        unsigned k = ++freq[c];
        if (k > freq[c + 1]) c = exchange(c, k);
        c = parent[c];
    } while (c != 0);
}

// huffman_update along the path that coding the symbol has just walked:
// path[0] is the root, path[depth] the symbol's leaf. Up to an exchange with
// a node of another parent the path names every next node without a
// look-up. The root is never exchanged (the sentinel count stops it).
void update_along(int symbol, const int16_t* path, int depth) {
    HuffmanModel& m = g_codec.model;
    uint16_t* freq = m.node_freq;
    const int16_t* parent = m.node_parent;
    if (freq[HUFFMAN_ROOT] == HUFFMAN_MAX_COUNT) {
        huffman_update(symbol);  // the rebuild moves every node
        return;
    }
    for (int j = depth; j > 0; j--) {
        int c = path[j];
        unsigned k = ++freq[c];
        if (k > freq[c + 1]) {
            int up = parent[exchange(c, k)];
            if (up != path[j - 1]) {
                count_up_from(up);
                return;
            }
        }
    }
    freq[HUFFMAN_ROOT]++;
}

// ---- LZ compressor ------------------------------------------------------------------

void put_bits(uint32_t code, int n) {
    LzCoder& lz = g_codec.lz;
    lz.put_buffer = lz.put_buffer << n | code;
    lz.put_count += n;
    while (lz.put_count >= 8) {
        lz.put_count -= 8;
        write_byte(uint8_t(lz.put_buffer >> lz.put_count));
    }
}

void flush_bits() {
    LzCoder& lz = g_codec.lz;
    if (lz.put_count > 0) write_byte(uint8_t(lz.put_buffer << (8 - lz.put_count)));
    lz.put_count = 0;
}

enum { kPathRoom = HUFFMAN_SYMBOLS };  // more than any tree of 314 leaves is deep

// A code is the path from the root: walking up from the leaf gives its bits
// last first. A Huffman tree over counts that sum to at most 0x8000 is at most
// 21 levels deep, so 32 bits always hold it (16 would not).
inline int symbol_code(int symbol, uint32_t* code, int16_t* path_end) {
    const int16_t* parent = g_codec.model.node_parent;
    uint32_t c = 0;
    int n = 0;
    int k = parent[symbol + kLeaf];
    do {
        path_end[-n] = int16_t(k);
        c |= uint32_t(k & 1) << n;
        n++;
        k = parent[k];
    } while (k != HUFFMAN_ROOT);
    path_end[-n] = HUFFMAN_ROOT;
    *code = c;
    return n;
}

void encode_symbol(int symbol, int position) {
    int16_t path[kPathRoom];
    int16_t* path_end = path + kPathRoom - 1;
    uint32_t code;
    int n = symbol_code(symbol, &code, path_end);
    put_bits(code, n);
    int bits = n;
    if (position >= 0) {
        int upper = position >> 6;
        int prefix = kPositions.position_code_length[upper];
        put_bits(uint32_t(kPositions.position_code[upper] >> (8 - prefix)) << 6 | (position & 0x3F),
                 prefix + 6);
        bits += prefix + 6;
    }
    if (g_codec.lz.trace) g_codec.lz.trace(symbol, position, bits);
    update_along(symbol, path_end - n, n);
}

void tree_init() {
    LzCoder& lz = g_codec.lz;
    for (int i = kAnchor; i < kAnchor + 256; i++) lz.tree_child[i][1] = kNil;
    for (int i = 0; i < LZ_WINDOW; i++) lz.tree_parent[i] = kNil;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// Eight bytes as a big-endian number: comparing two such numbers compares
// the bytes in order, and the leading zeros of their XOR find the first
// difference.
inline uint64_t load_be64(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return load64(p);
#else
    return __builtin_bswap64(load64(p));
#endif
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

// r takes the place of p, whose string equals its own; p leaves the tree.
__attribute__((noinline)) void tree_replace(int p, int r) {
    LzCoder& lz = g_codec.lz;
    int16_t(*child)[2] = lz.tree_child;
    int16_t* parent = lz.tree_parent;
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
void tree_insert(int r) {
    LzCoder& lz = g_codec.lz;
    const uint8_t* ring = ring_buffer() + 1;
    int16_t(*child)[2] = lz.tree_child;
    child[r][0] = child[r][1] = kNil;
    lz.match_length = 0;
    unsigned anchor = kAnchor + ring_buffer()[r];
    unsigned p = uint16_t(child[anchor][1]);
    if (p == kNil) {
        child[anchor][1] = int16_t(r);
        lz.tree_parent[r] = int16_t(anchor);
        return;
    }
    const uint64_t head = load_be64(ring + r);
    uint64_t other = load_be64(ring + p);
    // Best match so far as length << 12 | (4095 - position): the larger wins.
    unsigned best = 0;
    const unsigned far = unsigned(r) + LZ_WINDOW;  // far - p, kept to 12 bits: the distance
    for (;;) {
        unsigned left = uint16_t(child[p][0]), right = uint16_t(child[p][1]);
        // A missing child reads the bytes behind the window copy: harmless.
        uint64_t left_word = load_be64(ring + left), right_word = load_be64(ring + right);
        unsigned i, side;
        if (head != other) {
            i = 1 + unsigned(__builtin_clzll(head ^ other) >> 3);
            side = head > other;
        } else {
            i = unsigned(compare_tail(ring_buffer() + r, ring_buffer() + p, &side));
        }
        unsigned candidate =
            (i << 12 | (LZ_WINDOW - ((far - p) & (LZ_WINDOW - 1)))) & (0u - (i > LZ_THRESHOLD));
        best = candidate > best ? candidate : best;
        if (i >= LZ_MAX_MATCH) {
            tree_replace(int(p), r);
            break;
        }
        uint64_t keep = uint64_t(0) - side;
        unsigned next = (right & unsigned(keep)) | (left & ~unsigned(keep));
        if (next == kNil) {
            child[p][side] = int16_t(r);
            lz.tree_parent[r] = int16_t(p);
            break;
        }
        other = (right_word & keep) | (left_word & ~keep);
        p = next;
    }
    lz.match_length = int(best >> 12);
    if (best) lz.match_position = LZ_WINDOW - 1 - int(best & (LZ_WINDOW - 1));
}

void tree_delete(int p) {
    LzCoder& lz = g_codec.lz;
    int16_t(*child)[2] = lz.tree_child;
    int16_t* parent = lz.tree_parent;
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
void ring_start() {
    uint8_t* ring = ring_buffer();
    memset(ring, ' ', LZ_LOOKAHEAD_START);
    memset(ring + LZ_LOOKAHEAD_START, 0, kRingArea - LZ_LOOKAHEAD_START);
}

// ---- LZ decompressor ------------------------------------------------------------------

// Fills the bit input byte by byte through the framing, as far as it goes.
// Returns the bits that verified input backed when the input ended here (a
// block failed, or the stream's last block is used up), -1 otherwise. After
// the end of input, bytes read as 0.
int refill_slow() {
    LzCoder& lz = g_codec.lz;
    int valid = -1;
    bool ended_before = g_codec.stream.failed || g_codec.stream.at_end;
    while (lz.get_count <= 56) {
        int c = read_byte();
        if (c < 0) {
            if (!ended_before && valid < 0) valid = lz.get_count;
            c = 0;
        }
        lz.get_buffer |= uint64_t(c) << (56 - lz.get_count);
        lz.get_count += 8;
    }
    return valid;
}

// Tops the bit input up to at least 57 bits.
inline int refill() {
    LzCoder& lz = g_codec.lz;
    CodecStream& s = g_codec.stream;
    if (s.in_end - s.in_ptr >= 8) {
        uint64_t v = load_be64(s.in_ptr);
        int room = 64 - lz.get_count;
        int take = room >> 3;
        int spare = room - (take << 3);
        lz.get_buffer |= (v >> lz.get_count) & ~((uint64_t(1) << spare) - 1);
        lz.get_count += take << 3;
        s.in_ptr += take;
        tick_bytes(uint32_t(take));
        return -1;
    }
    return refill_slow();
}

}  // namespace

// ---- Model ---------------------------------------------------------------------------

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
        int k = n - 1;
        while (f < freq[k]) k--;
        k++;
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
    int16_t path[kPathRoom];
    return symbol_code(symbol, code, path + kPathRoom - 1);
}

void lz_set_trace(LzTrace trace) { g_codec.lz.trace = trace; }

uint32_t codec_state_size() { return uint32_t(sizeof g_codec); }

// ---- Compressor --------------------------------------------------------------------

void lz_compress() {
    LzCoder& lz = g_codec.lz;
    uint8_t* ring = ring_buffer();
    if (codec_write_length() == 0) return;
    g_codec.model.top_on = false;
    huffman_start();
    tree_init();
    ring_start();
    int s = 0;
    int r = LZ_LOOKAHEAD_START;
    int len = 0;
    int c;
    while (len < LZ_MAX_MATCH && (c = read_byte()) >= 0) ring[r + len++] = uint8_t(c);
    for (int i = 1; i <= LZ_MAX_MATCH; i++) tree_insert(r - i);
    tree_insert(r);
    do {
        if (lz.match_length > len) lz.match_length = len;
        if (lz.match_length <= LZ_THRESHOLD) {
            lz.match_length = 1;
            encode_symbol(ring[r], -1);
        } else {
            encode_symbol(255 - LZ_THRESHOLD + lz.match_length, lz.match_position);
        }
        int last = lz.match_length;
        int i = 0;
        for (; i < last && (c = read_byte()) >= 0; i++) {
            tree_delete(s);
            ring[s] = uint8_t(c);
            if (s < LZ_MAX_MATCH - 1) ring[s + LZ_WINDOW] = uint8_t(c);
            s = (s + 1) & (LZ_WINDOW - 1);
            r = (r + 1) & (LZ_WINDOW - 1);
            tree_insert(r);
        }
        for (; i < last; i++) {  // the source has ended: the look-ahead drains
            tree_delete(s);
            s = (s + 1) & (LZ_WINDOW - 1);
            r = (r + 1) & (LZ_WINDOW - 1);
            if (--len) tree_insert(r);
        }
    } while (len > 0);
    flush_bits();
}

// ---- Decompressor ------------------------------------------------------------------

uint32_t lz_expand() {
    CodecStream& st = g_codec.stream;
    LzCoder& lz = g_codec.lz;
    HuffmanModel& model = g_codec.model;
    const int16_t* child = model.node_child;
    uint32_t size = codec_read_length();
    st.text_size = size;
    if (size == 0) return 0;
    model.top_on = true;
    huffman_start();
    // The window before the first byte: 4036 spaces, preceded by 60 bytes
    // that a stream from the compressor never reads (zeros here).
    uint8_t* window_start = output_buffer() - LZ_WINDOW;
    memset(window_start, 0, LZ_MAX_MATCH);
    memset(window_start + LZ_MAX_MATCH, ' ', LZ_LOOKAHEAD_START);
    uint32_t count = 0;
    // Bits still backed by the stream: unlimited until its input ends (a block
    // fails, or the last one is used up); then the symbol that runs past them
    // is the last one.
    int64_t backed = INT64_MAX;
    int16_t path[kPathRoom];
    path[0] = HUFFMAN_ROOT;
    uint64_t window = lz.get_buffer;  // the bit input, kept local between refills
    int held = lz.get_count;
    while (count < size && backed > 0) {
        if (held < 40) {
            lz.get_buffer = window;
            lz.get_count = held;
            int valid = refill();
            if (valid >= 0) backed = valid;
            window = lz.get_buffer;
            held = lz.get_count;
        }
        unsigned top = unsigned(window >> (64 - kTableBits));
        unsigned entry = model.top_table[top];
        int node = int(entry & 1023);
        int used = int(entry >> 10);
        memcpy(path + 1, model.top_path[top], sizeof model.top_path[top]);
        uint64_t bits = window << used;
        int first;
        while ((first = child[node]) < kLeaf) {
            node = first + int(bits >> 63);
            bits <<= 1;
            path[++used] = int16_t(node);
        }
        int symbol = first - kLeaf;
        update_along(symbol, path, used);
        // Whole symbols go straight into the output buffer while it has room
        // for the longest and 8 bytes more; the last ones of each buffer go
        // byte by byte.
        uint8_t* out = st.out_ptr;
        bool room = st.out_end - out > LZ_MAX_MATCH + 8;
        if (symbol < 256) {
            count++;
            if (room) {
                *out = uint8_t(symbol);
                st.out_ptr = out + 1;
                tick_bytes(1);
            } else {
                write_byte(symbol);
            }
        } else {
            unsigned head = unsigned(bits >> 56);
            int prefix = kPositions.position_prefix_length[head];
            unsigned position =
                kPositions.position_upper[head] << 6 | unsigned(bits >> (58 - prefix) & 0x3F);
            used += prefix + 6;
            unsigned len = unsigned(symbol - (255 - LZ_THRESHOLD));
            // A stream that claims more than its length gets cut there.
            if (len > size - count) len = size - count;
            count += len;
            unsigned distance = position + 1;
            if (room && distance >= 8) {
                // Eight bytes at a time, each read from bytes already final;
                // the last piece may run past the match into free room.
                const uint8_t* from = out - distance;
                for (unsigned k = 0; k < len; k += 8) {
                    uint64_t v = load64(from + k);
                    memcpy(out + k, &v, 8);
                }
                st.out_ptr = out + len;
                tick_bytes(len);
            } else if (room) {
                for (unsigned k = 0; k < len; k++) out[k] = out[int(k) - int(distance)];
                st.out_ptr = out + len;
                tick_bytes(len);
            } else {
                for (unsigned k = 0; k < len; k++) write_byte(st.out_ptr[-int(distance)]);
            }
        }
        window <<= used;
        held -= used;
        backed -= used;
    }
    lz.get_buffer = window;
    lz.get_count = held;
    // Code that ran out before the stated length: a stream with a block
    // missing or cut short, never a whole one.
    if (count < size) st.failed = true;
    return count;
}

// ---- Stream ------------------------------------------------------------------------

uint16_t codec_block_checksum(const uint8_t* data, int32_t count) {
    uint32_t sum = CODEC_CHECKSUM_SEED;
    for (int32_t i = 0; i < count; i++) sum += data[i];
    return uint16_t(sum);
}

int16_t codec_read_byte() { return int16_t(read_byte()); }

void codec_write_byte(int value) { write_byte(value); }

uint32_t codec_write_length() {
    CodecStream& s = g_codec.stream;
    for (int i = 0; i < 4; i++) write_byte(int(s.text_size >> (8 * i) & 0xFF));
    s.out_end = output_buffer() + CODEC_BLOCK_SIZE;
    return s.text_size;
}

uint32_t codec_read_length() {
    CodecStream& s = g_codec.stream;
    uint32_t length = 0;
    for (int i = 0; i < 4; i++) {
        int c = read_byte();
        if (c < 0) {  // block 0 without its four length bytes: not a stream
            s.failed = true;
            break;
        }
        length |= uint32_t(c) << (8 * i);
    }
    if (s.failed) length = 0;
    s.read_size = CODEC_BLOCK_SIZE;
    s.output_remaining = length;
    return length;
}

int codec_compress(FileHandle source, FileHandle destination, uint32_t length) {
    CodecStream& s = g_codec.stream;
    reset_run(kCompress, source, destination);
    s.input_remaining = length;
    s.text_size = length;
    s.out_ptr = output_buffer() + CODEC_HEADER_SIZE;
    s.out_end = output_buffer() + CODEC_HEADER_SIZE + 4;
    s.codec_output_filter_on = 0;
    lz_compress();
    write_block();
    clear_run_options();
    return s.failed ? 0 : 1;
}

int codec_expand(FileHandle source, FileHandle destination) {
    CodecStream& s = g_codec.stream;
    reset_run(kExpand, source, destination);
    s.out_ptr = output_buffer();
    s.out_end = output_buffer() + CODEC_BLOCK_SIZE;
    s.read_size = CODEC_HEADER_SIZE + 4;
    s.codec_input_filter_on = 0;
    lz_expand();
    write_block();
    clear_run_options();
    return s.failed ? 0 : 1;
}

uint32_t codec_total_written() { return g_codec.stream.codec_total_written; }

void codec_set_memory_destination(uint8_t* destination, uint32_t limit) {
    g_codec.stream.codec_memory_destination = destination;
    g_codec.stream.memory_room = destination ? limit : 0;
}

void codec_set_input_key(uint8_t key) { g_codec.stream.codec_input_key = key; }
void codec_set_input_filter_on(int on) { g_codec.stream.codec_input_filter_on = on; }
void codec_set_output_filter_on(int on) { g_codec.stream.codec_output_filter_on = on; }
void codec_set_filter_callback(CodecFilter filter) {
    g_codec.stream.codec_filter_callback = filter;
}
void codec_set_tick_callback(CodecTick tick) { g_codec.stream.codec_tick_callback = tick; }
void codec_set_written_callback(CodecWritten written) {
    g_codec.stream.codec_written_callback = written;
}
