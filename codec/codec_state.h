// Inside the codec: the state that its parts share (stream framing, model,
// compressor, decompressor) and the per-byte paths that they all run, kept
// inline here so that splitting the codec into files costs nothing. Included
// only by the codec's own sources.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/codec.h"
#include "codec/codec_lz.h"

namespace codec_internal {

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
    kPathRow = kTableBits + 1,
    kNotTop = 0xFF,
    kFreqProbe = 4,  // count entries behind the last node, so that a run probe needs no bound
    kNoParent = HUFFMAN_NODES + HUFFMAN_SYMBOLS,  // node_parent entry that takes unwanted writes
    // Counted in place of the nodes above the root: its count may wrap, and
    // the 0xFFFF behind it keeps it from ever being exchanged.
    kPadNode = HUFFMAN_NODES + 1 + kFreqProbe,
};

struct HuffmanModel {
    uint16_t node_freq[kPadNode + 2];  // 0xFFFF from HUFFMAN_NODES on, but for kPadNode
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
    int16_t top_path[1 << kTableBits][kPathRow];  // the last entry pads a row to 16 bytes
    uint8_t top_depth[HUFFMAN_NODES];             // kNotTop for the nodes deeper down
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
extern CodecState g_codec;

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

// ---- Buffered byte stream (codec_stream.cpp) ---------------------------------------

// Refills the input buffer from the source and verifies the block; sets
// at_end or failed when there is nothing more.
void stream_fill_input();
// Hands the full output buffer to the destination and starts the next one.
void stream_flush_output();

inline void stream_tick() {
    if (g_codec.stream.codec_tick_callback) g_codec.stream.codec_tick_callback();
}

// Brings the ticks that tick_count holds beyond 1023.
void stream_tick_carry();

// Counts n bytes that passed; every 1024th brings a tick.
inline void stream_tick_bytes(uint32_t n) {
    CodecStream& s = g_codec.stream;
    s.tick_count += n;
    if (__builtin_expect(s.tick_count >= 1024, 0)) stream_tick_carry();
}

// The next input byte, or -1 at the end of input or after a failure.
inline int stream_read_byte() {
    CodecStream& s = g_codec.stream;
    if (s.in_ptr < s.in_end) {
        stream_tick_bytes(1);
        return *s.in_ptr++;
    }
    if (s.at_end || s.failed) return -1;
    stream_fill_input();
    if (s.in_ptr >= s.in_end) {  // failed, ended, or a block of a bare header
        if (!s.failed) s.at_end = true;
        return -1;
    }
    return *s.in_ptr++;
}

inline void stream_write_byte(int value) {
    CodecStream& s = g_codec.stream;
    *s.out_ptr++ = uint8_t(value);
    if (s.out_ptr >= s.out_end) {
        stream_flush_output();
        return;
    }
    stream_tick_bytes(1);
}

// ---- Model (huffman.cpp) ---------------------------------------------------------------

enum {
    kPathRoom = HUFFMAN_SYMBOLS,  // more than any tree of 314 leaves is deep
    kPathPads = 3,                // kPadNode entries in front of a path's root
    kPathArea = kPathPads + kPathRoom,  // a buffer for the pads and a path of any depth
};

// A code is the path from the root: walking up from the leaf gives its bits
// last first. A Huffman tree over counts that sum to at most 0x8000 is at most
// 21 levels deep, so 32 bits always hold it (16 would not). The path goes
// from path_end back to the root, with the pads in front of it: path_end is
// the last entry of a buffer of kPathArea.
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
    for (int i = 1; i <= kPathPads; i++) path_end[-n - i] = kPadNode;
    *code = c;
    return n;
}

// Counts the nodes of a path from the root (path[0]) down to a leaf
// (path[depth]), exchanging nodes as huffman_update does. path[-1] to
// path[-kPathPads] must hold kPadNode.
void huffman_count_path(const int16_t* path, int depth);

// huffman_update along the path that coding the symbol has just walked:
// path[0] is the root, path[depth] the symbol's leaf.
inline void huffman_update_along(int symbol, const int16_t* path, int depth) {
    if (g_codec.model.node_freq[HUFFMAN_ROOT] == HUFFMAN_MAX_COUNT)
        huffman_update(symbol);  // the rebuild moves every node
    else
        huffman_count_path(path, depth);
}

}  // namespace codec_internal
