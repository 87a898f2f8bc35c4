// Inside the codec: the adaptive Huffman model and the LZ coder that run under
// codec_compress / codec_expand, plus read-only views for the codec's tests.
// Nothing outside codec/ and tests/codec/ includes this header.
#pragma once

#include <cstdint>

enum {
    LZ_WINDOW = 4096,   // ring of the last bytes; positions wrap with & 4095
    LZ_MAX_MATCH = 60,  // longest match, also the look-ahead
    LZ_THRESHOLD = 2,   // matches of this length or shorter go as literals
    LZ_LOOKAHEAD_START = LZ_WINDOW - LZ_MAX_MATCH,  // 4036: first byte coded
    HUFFMAN_SYMBOLS = 314,  // 256 literals + lengths 3..60 (symbol 253 + length)
    HUFFMAN_NODES = 627,
    HUFFMAN_ROOT = 626,
    HUFFMAN_MAX_COUNT = 0x8000,  // the root's count that triggers the halving
};

// The model shared by both directions: start state, one update per coded
// symbol, and the halving rebuild (called by huffman_update only).
void huffman_start();
void huffman_update(int symbol);
void huffman_rebuild();

// Bodies of one compress / expand run; the stream state must be set up first
// (codec_compress and codec_expand do that). lz_expand returns the number of
// bytes it produced.
void lz_compress();
uint32_t lz_expand();

// ---- For tests ---------------------------------------------------------------

// node_freq (628 entries, the last the 0xFFFF sentinel), node_child (627),
// node_parent (941: 627 nodes, then the leaf of each symbol).
const uint16_t* huffman_counts();
const int16_t* huffman_children();
const int16_t* huffman_parents();

// The symbol's current code, root bit first, right-aligned in *code; returns
// its length in bits.
int huffman_code(int symbol, uint32_t* code);

// Called by the compressor for every symbol it codes, before the model
// update: the symbol, the match position (-1 for a literal) and the bits the
// step put into the stream (Huffman code plus position bits).
typedef void (*LzTrace)(int symbol, int position, int bits);
void lz_set_trace(LzTrace trace);

// Bytes of static state the whole codec holds (buffers, model, window, trees).
uint32_t codec_state_size();
