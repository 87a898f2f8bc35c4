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

struct CodecState;

// ---- For tests ---------------------------------------------------------------

// The model on a state: start state, one update per coded symbol.
void huffman_start(CodecState* state);
void huffman_update(CodecState* state, int symbol);

// node_freq (628 entries, the last the 0xFFFF sentinel), node_child (627),
// node_parent (941: 627 nodes, then the leaf of each symbol).
const uint16_t* huffman_counts(const CodecState* state);
const int16_t* huffman_children(const CodecState* state);
const int16_t* huffman_parents(const CodecState* state);

// The symbol's current code, root bit first, right-aligned in *code; returns
// its length in bits.
int huffman_code(CodecState* state, int symbol, uint32_t* code);

// Called by the compressor for every symbol it codes, before the model
// update: the symbol, the match position (-1 for a literal) and the bits the
// step put into the stream (Huffman code plus position bits).
typedef void (*LzTrace)(void* context, int symbol, int position, int bits);
void lz_set_trace(CodecState* state, LzTrace trace, void* context);
