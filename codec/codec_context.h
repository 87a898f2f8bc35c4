// The layout of the codec's state for one run at a time: stream framing,
// model, compressor and decompressor. Callers see the state only as an
// opaque CodecState of codec_state_size() bytes; only the codec's own
// sources include this header.
#pragma once

#include <cstdint>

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
    CodecIo io;            // the run's source and sink, key and filter
    uint32_t memory_room;  // bytes the memory destination can still take
    uint8_t* in_ptr;
    uint8_t* in_end;
    uint32_t read_size;
    // Wider than 32 bits so that lengths up to 4 GiB - 1 count down correctly.
    int64_t input_remaining;
    int64_t output_remaining;
    uint8_t* out_ptr;
    uint8_t* out_end;  // the end of the block being filled
    uint32_t total_written;
    bool at_end;
    bool failed;
    bool last_block_read;  // a verified data block shorter than a full block
    bool filter_on;        // the filter wants more buffers
    uint32_t tick_count;
    uint32_t text_size;
    CodecTick tick;
    CodecWritten written;
    void* progress_context;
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
    int match_length;
    int match_position;
    // Bit output: the low put_count bits of put_buffer are not yet written.
    uint64_t put_buffer;
    int put_count;
    // Bit input: get_count bits, most significant first; the rest are 0.
    uint64_t get_buffer;
    int get_count;
    LzTrace trace;
    void* trace_context;
};

enum { kExpandBlocks = 3 };

// The compressor's search trees: tree_child[p][0] is p's left child, [1] its
// right one, so that the side taken is an index rather than a branch.
struct SearchTrees {
    int16_t tree_child[LZ_WINDOW + 1 + 256][2];
    int16_t tree_parent[LZ_WINDOW + 1];
};

// The output area, right behind the window. Compressing: the block being
// coded, then the search trees.
// Expanding: several blocks, handed over one at a time but written out
// together (fewer, larger writes); the last 4096 bytes of the window hold the
// 4096 bytes expanded before the area's, so that a match always copies from a
// straight run of memory.
union OutputArea {
    uint8_t bytes[kExpandBlocks * CODEC_BLOCK_SIZE];
    struct {
        uint8_t block[CODEC_BLOCK_SIZE];
        SearchTrees trees;
    } compressing;
};

static_assert(sizeof(OutputArea::bytes) <= sizeof(OutputArea::compressing),
              "expanding needs no more room than compressing");

}  // namespace codec_internal

struct CodecState {
    codec_internal::CodecStream stream;
    codec_internal::HuffmanModel model;
    codec_internal::LzCoder lz;
    uint8_t window[codec_internal::kRingArea];  // the compressor's ring
    codec_internal::OutputArea output;
};
