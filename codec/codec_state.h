// Inside the codec: the state that its parts share (stream framing, model,
// compressor, decompressor) and the per-byte paths that they all run, kept
// inline here so that splitting the codec into files costs nothing. Included
// only by the codec's own sources.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/codec_lz.h"

namespace codec_internal {

inline uint8_t* ring_buffer(CodecState& c) { return c.window; }
inline uint8_t* output_buffer(CodecState& c) { return c.output.bytes; }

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

// inline: one copy in the program, not one per source that reads it.
inline constexpr PositionTables kPositions = make_position_tables();
static_assert(kPositions.position_code[63] == 0xFF && kPositions.position_code[48] == 0xF0 &&
                  kPositions.position_code[1] == 0x20 && kPositions.position_code[4] == 0x50,
              "position code");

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

// The model and the coders on a state.
void huffman_start(CodecState& c);
void huffman_update(CodecState& c, int symbol);
void huffman_rebuild(CodecState& c);
void lz_compress(CodecState& c);
// Out of line: the stub, optimised as one program, is smaller with the
// expander apart from its one caller than inlined into it.
__attribute__((noinline)) uint32_t lz_expand(CodecState& c);
// Block 0: the expanded length, written or read.
uint32_t stream_write_length(CodecState& c);
uint32_t stream_read_length(CodecState& c);

// ---- Buffered byte stream (codec_stream.cpp) ---------------------------------------

// Refills the input buffer from the source and verifies the block; sets
// at_end or failed when there is nothing more.
void stream_fill_input(CodecState& c);
// Hands the full output buffer to the destination and starts the next one.
void stream_flush_output(CodecState& c);
// Hands the output buffer's bytes to the destination as they are (the last
// block of a run).
void stream_write_block(CodecState& c);

inline void stream_tick(CodecState& c) {
    if (c.stream.tick) c.stream.tick(c.stream.progress_context);
}

// Brings the ticks that tick_count holds beyond 1023.
void stream_tick_carry(CodecState& c);

// Counts n bytes that passed; every 1024th brings a tick.
inline void stream_tick_bytes(CodecState& c, uint32_t n) {
    CodecStream& s = c.stream;
    s.tick_count += n;
    if (__builtin_expect(s.tick_count >= 1024, 0)) stream_tick_carry(c);
}

// The next input byte, or -1 at the end of input or after a failure.
inline int stream_read_byte(CodecState& c) {
    CodecStream& s = c.stream;
    if (s.in_ptr < s.in_end) {
        stream_tick_bytes(c, 1);
        return *s.in_ptr++;
    }
    if (s.at_end || s.failed) return -1;
    stream_fill_input(c);
    if (s.in_ptr >= s.in_end) {  // failed, ended, or a block of a bare header
        if (!s.failed) s.at_end = true;
        return -1;
    }
    return *s.in_ptr++;
}

inline void stream_write_byte(CodecState& c, int value) {
    CodecStream& s = c.stream;
    *s.out_ptr++ = uint8_t(value);
    if (s.out_ptr >= s.out_end) {
        stream_flush_output(c);
        return;
    }
    stream_tick_bytes(c, 1);
}

// ---- Model (huffman.cpp) ---------------------------------------------------------------

enum {
    kPathRoom = HUFFMAN_SYMBOLS,        // more than any tree of 314 leaves is deep
    kPathPads = 3,                      // kPadNode entries in front of a path's root
    kPathArea = kPathPads + kPathRoom,  // a buffer for the pads and a path of any depth
};

// A code is the path from the root: walking up from the leaf gives its bits
// last first. A Huffman tree over counts that sum to at most 0x8000 is at most
// 21 levels deep, so 32 bits always hold it (16 would not). The path goes
// from path_end back to the root, with the pads in front of it: path_end is
// the last entry of a buffer of kPathArea.
inline int symbol_code(CodecState& c, int symbol, uint32_t* code, int16_t* path_end) {
    const int16_t* parent = c.model.node_parent;
    uint32_t bits = 0;
    int n = 0;
    int k = parent[symbol + kLeaf];
    do {
        path_end[-n] = int16_t(k);
        bits |= uint32_t(k & 1) << n;
        n++;
        k = parent[k];
    } while (k != HUFFMAN_ROOT);
    path_end[-n] = HUFFMAN_ROOT;
    for (int i = 1; i <= kPathPads; i++) path_end[-n - i] = kPadNode;
    *code = bits;
    return n;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(SS_NO_ASSEMBLY)
// On x86-64 the counting loops are written in assembly: around the rare
// exchange, the compiler keeps so much alive that a level costs half as many
// instructions again, and the loops that run for every symbol pay for it.
// SS_NO_ASSEMBLY (the CMake option SS_ASSEMBLY=OFF) keeps the C loops, which
// the 32-bit stub runs, so that the sanitizers check those.
#define SS_COUNT_IN_ASSEMBLY 1
#endif

// Exchanges node c, which has just outgrown the next count, and returns the
// parent of the place that c's subtree has moved to.
int huffman_exchange_up(HuffmanModel& m, int c);
// Counts node c and every node above it.
void huffman_count_up_from(HuffmanModel& m, int c);

// Counts the nodes of a path from at up to the root, path[0], and returns
// nullptr; or stops at the first node that now outgrows the next count and
// returns its entry, the node counted but not yet exchanged. at[-1] down to
// path[-kPathPads] must name nodes or hold kPadNode. It makes no call, so
// that the decoder keeps its values in registers around it; rarely an
// exchange then ends the decoder's fast loop (huffman_count_on).
//
// Up to an exchange with a node of another parent the path names every next
// node without a look-up. The root is counted in the same loop: the sentinel
// count behind it keeps it from being exchanged. The levels go four to a
// round, running on into the pads in front of the root: where a path ends is
// unpredictable, and a branch at every level mispredicts far more often than
// one at every fourth.
#ifdef SS_COUNT_IN_ASSEMBLY
// Counts the node at[-n] and goes to the label if it now outgrows the next.
#define SS_COUNT_LEVEL(n, label)                   \
    asm goto("movswq -2*" #n                       \
             "(%[at]), %%rax\n\t"                  \
             "movzwl (%[freq],%%rax,2), %%edx\n\t" \
             "addl $1, %%edx\n\t"                  \
             "movw %%dx, (%[freq],%%rax,2)\n\t"    \
             "cmpw %%dx, 2(%[freq],%%rax,2)\n\t"   \
             "jb %l[" #label "]"                   \
             :                                     \
             : [at] "r"(at), [freq] "r"(freq)      \
             : "rax", "rdx", "cc", "memory"        \
             : label)

inline const int16_t* huffman_count_until_outgrown(uint16_t* freq, const int16_t* at,
                                                   const int16_t* path) {
    for (;;) {
        SS_COUNT_LEVEL(0, outgrew0);
        SS_COUNT_LEVEL(1, outgrew1);
        SS_COUNT_LEVEL(2, outgrew2);
        SS_COUNT_LEVEL(3, outgrew3);
        at -= 4;
        if (at < path) return nullptr;
    }
outgrew3:
    at--;
outgrew2:
    at--;
outgrew1:
    at--;
outgrew0:
    return at;
}
#undef SS_COUNT_LEVEL
#else
inline const int16_t* huffman_count_until_outgrown(uint16_t* freq, const int16_t* at,
                                                   const int16_t* path) {
    for (;;) {
#pragma GCC unroll 4
        for (int j = 0; j <= kPathPads; j++, at--) {
            int c = *at;
            unsigned k = ++freq[c];
            if (__builtin_expect(k > freq[c + 1], 0)) return at;
        }
        if (at < path) return nullptr;
    }
}
#endif

// Goes on from where huffman_count_until_outgrown stopped: exchanges the
// node, then counts on up the path, or up the parents where the exchange
// has moved the path away. Neither the root nor a pad stops the count, so
// the node above is the root or below it.
void huffman_count_on(HuffmanModel& m, const int16_t* at, const int16_t* path);

// Counts the nodes of a path from the root (path[0]) down to a leaf
// (path[depth]), exchanging nodes as huffman_update does. path[-1] to
// path[-kPathPads] must hold kPadNode.
inline void huffman_count_path(CodecState& c, const int16_t* path, int depth) {
    const int16_t* at = huffman_count_until_outgrown(c.model.node_freq, path + depth, path);
    if (__builtin_expect(at != nullptr, 0)) huffman_count_on(c.model, at, path);
}

// huffman_update along the path that coding the symbol has just walked:
// path[0] is the root, path[depth] the symbol's leaf.
inline void huffman_update_along(CodecState& c, int symbol, const int16_t* path, int depth) {
    if (c.model.node_freq[HUFFMAN_ROOT] == HUFFMAN_MAX_COUNT)
        huffman_update(c, symbol);  // the rebuild moves every node
    else
        huffman_count_path(c, path, depth);
}

}  // namespace codec_internal
