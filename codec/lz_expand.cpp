// The codec's LZ decompressor: decodes literals and matches with the
// adaptive Huffman model (the top levels of the tree through one table
// look-up) and writes whole symbols straight into the output buffer, whose
// last 4096 bytes of history sit right in front of it.
#include <climits>
#include <cstring>

#include "codec/codec_lz.h"
#include "codec/codec_state.h"

using namespace codec_internal;

namespace {

// Fills the bit input byte by byte through the framing, as far as it goes,
// to 56 bits or more (63 at most). Returns the bits that verified input
// backed when the input ended here (a block failed, or the stream's last
// block is used up), -1 otherwise. After the end of input, bytes read as 0.
// Bits below get_count are either 0 or the stream's own next bits, so that
// OR-ing a byte in again changes nothing.
int refill_slow(CodecState& state) {
    LzCoder& lz = state.lz;
    int valid = -1;
    bool ended_before = state.stream.failed || state.stream.at_end;
    while (lz.get_count <= 55) {
        int c = stream_read_byte(state);
        if (c < 0) {
            if (!ended_before && valid < 0) valid = lz.get_count;
            c = 0;
        }
        lz.get_buffer |= uint64_t(c) << (56 - lz.get_count);
        lz.get_count += 8;
    }
    return valid;
}

}  // namespace

namespace {

// Why the fast loop of lz_expand stopped: what it needs a call for.
enum Stop {
    kStopRefill,      // the input buffer is nearly used up: refill, then decode
    kStopSlowOutput,  // the symbol ends near the output block's end: byte by byte
    kStopRebuild,     // the model halves its counts before this symbol's update
    kStopCountOn,     // a node of the path outgrew the next: exchange, count on
    kStopTick,        // 1024 bytes have passed
    kStopEnd,         // the stated length came out, or the input ran out
};

}  // namespace

uint32_t codec_internal::lz_expand(CodecState& state) {
    CodecStream& st = state.stream;
    LzCoder& lz = state.lz;
    HuffmanModel& model = state.model;
    const int16_t* child = model.node_child;
    uint32_t size = stream_read_length(state);
    st.text_size = size;
    if (size == 0) return 0;
    model.top_on = true;
    huffman_start(state);
    // The window before the first byte: 4036 spaces, preceded by 60 bytes
    // that a stream from the compressor never reads (zeros here).
    uint8_t* window_start = output_buffer(state) - LZ_WINDOW;
    memset(window_start, 0, LZ_MAX_MATCH);
    memset(window_start + LZ_MAX_MATCH, ' ', LZ_LOOKAHEAD_START);
    uint32_t remaining = size;
    // The loop ends once held is at or below end_at: the bits at the bottom
    // of the window that no input backs, none until the input ends (a block
    // fails, or the last one is used up), then the zeros read in their place,
    // so that the symbol that runs into them is the last; or every bit, once
    // the stated length is out. (Kept apart from the window's bits, and one
    // test for both ends, so that a symbol costs no more.)
    const int kNoFiller = INT_MIN, kLengthOut = INT_MAX;
    int end_at = kNoFiller;
    int16_t path_area[kPathArea];
    for (int i = 0; i < kPathPads; i++) path_area[i] = kPadNode;
    int16_t* path = path_area + kPathPads;
    path[0] = HUFFMAN_ROOT;
    for (;;) {
        // The fast loop makes no call, so that the bit input and the buffer
        // pointers stay in registers: none of them lives across a call. What
        // needs one stops it; the state takes the values back, the call is
        // made, and the loop starts again.
        uint64_t window = lz.get_buffer;
        int held = lz.get_count;
        uint8_t* in = st.in_ptr;
        uint8_t* const in_end = st.in_end;
        uint8_t* out = st.out_ptr;
        uint8_t* const out_end = st.out_end;
        // The tick count grows by the bytes taken from the input and put
        // out, so the loop follows both pointers' sum rather than the count.
        const uintptr_t ticked_at = uintptr_t(in) + uintptr_t(out);
        const uintptr_t tick_due = ticked_at + 1024 - st.tick_count;
        Stop stop;
        int symbol, depth;
        unsigned len, distance;
        const int16_t* outgrown = nullptr;
        for (;;) {
            if (in_end - in >= 8) {
                // Tops the bits up to 56 or more on every symbol, without a
                // branch on how many are left: the bytes only partly taken
                // come in again, to the same places, next time.
                window |= load_be64(in) >> held;
                unsigned taken = unsigned(63 - held) >> 3;
                in += taken;
                held += int(taken << 3);
            } else if (held < 40) {
                stop = kStopRefill;
                break;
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
            symbol = first - kLeaf;
            // A code shorter than the table's bits is counted from the
            // table's last level on, through the pads of its row: every such
            // code takes the same two rounds of the counting loop, so that
            // its end is predicted rather than missed on one symbol in two.
            depth = used < kTableBits ? kTableBits : used;
            // Literals and matches take one path, without a branch on which
            // it is (one missed about as often as not): the position is
            // decoded from the bits behind either, and taken only for a
            // match; a literal is one byte "copied" as a match from 16 back
            // would be, then put in place.
            unsigned is_match = 0u - unsigned(symbol >= 256);  // all ones for a match
            unsigned head = unsigned(bits >> 56);
            int prefix = kPositions.position_prefix_length[head];
            unsigned position =
                kPositions.position_upper[head] << 6 | unsigned(bits >> (58 - prefix) & 0x3F);
            used += int(unsigned(prefix + 6) & is_match);
            len = 1 + ((unsigned(symbol) - (256 - LZ_THRESHOLD)) & is_match);
            distance = ((position + 1 - 16) & is_match) + 16;
            if (__builtin_expect(len >= remaining, 0)) {
                // A stream that claims more than its length gets cut there.
                len = remaining;
                end_at = kLengthOut;
            }
            remaining -= len;
            window <<= used;
            held -= used;
            // Whole symbols go straight into the output buffer while it has
            // room for the longest and 8 bytes more; the last ones of each
            // block go byte by byte.
            if (out_end - out <= LZ_MAX_MATCH + 8) {
                stop = kStopSlowOutput;
                break;
            }
            if (distance >= 16) {
                // Sixteen bytes at a time (most matches take one piece),
                // each read from bytes already final; the last piece may run
                // past the match into free room.
                const uint8_t* from = out - distance;
                uint8_t first = uint8_t((from[0] & is_match) | (unsigned(symbol) & ~is_match));
                unsigned k = 0;
                do {
                    uint64_t low = load64(from + k), high = load64(from + k + 8);
                    memcpy(out + k, &low, 8);
                    memcpy(out + k + 8, &high, 8);
                    k += 16;
                } while (k < len);
                out[0] = first;
            } else if (distance >= 8) {
                const uint8_t* from = out - distance;
                for (unsigned k = 0; k < len; k += 8) {
                    uint64_t v = load64(from + k);
                    memcpy(out + k, &v, 8);
                }
            } else {
                for (unsigned k = 0; k < len; k++) out[k] = out[int(k) - int(distance)];
            }
            out += len;
            if (model.node_freq[HUFFMAN_ROOT] == HUFFMAN_MAX_COUNT) {
                stop = kStopRebuild;  // the rebuild moves every node
                break;
            }
            outgrown = huffman_count_until_outgrown(model.node_freq, path + depth, path);
            if (__builtin_expect(outgrown != nullptr, 0)) {
                stop = kStopCountOn;
                break;
            }
            if (__builtin_expect(uintptr_t(in) + uintptr_t(out) >= tick_due, 0)) {
                stop = kStopTick;
                break;
            }
            if (held <= end_at) {
                stop = kStopEnd;
                break;
            }
        }
        st.tick_count += uint32_t(uintptr_t(in) + uintptr_t(out) - ticked_at);
        st.in_ptr = in;
        st.out_ptr = out;
        lz.get_buffer = window;
        lz.get_count = held;
        // The stops by how often they come: an exchange on one symbol in ten.
        if (stop == kStopCountOn) {
            huffman_count_on(model, outgrown, path);
        } else if (stop == kStopRefill) {
            int valid = refill_slow(state);
            int gained = lz.get_count - held;
            if (valid >= 0)
                end_at = lz.get_count - valid;
            else if (end_at != kNoFiller)
                end_at += gained;
            continue;  // and decode the symbol
        } else if (stop == kStopSlowOutput) {
            if (symbol < 256) {
                stream_write_byte(state, symbol);
            } else {
                for (unsigned k = 0; k < len; k++)
                    stream_write_byte(state, st.out_ptr[-int(distance)]);
            }
            huffman_update_along(state, symbol, path, depth);
        } else if (stop == kStopRebuild) {
            huffman_update(state, symbol);
        } else if (stop == kStopEnd) {
            break;
        }
        if (st.tick_count >= 1024) stream_tick_carry(state);
        if (lz.get_count <= end_at) break;
    }
    // Code that ran out before the stated length: a stream with a block
    // missing or cut short, never a whole one.
    if (remaining > 0) st.failed = true;
    return size - remaining;
}
