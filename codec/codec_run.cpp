// The codec's two runs, codec_compress and codec_expand, on a state that the
// caller places: each sets the stream up for its direction, runs the coder
// and hands the last block on.
#include <cstring>

#include "codec/codec.h"
#include "codec/codec_state.h"

using namespace codec_internal;

namespace {

// Resets every per-run field but tick, written and progress_context, so progress callbacks set
// earlier carry over. Both limits start at kNoLimit; compressing then sets input_remaining to
// length, and expanding sets output_remaining from block 0.
void start_run(CodecState& c, int mode, const CodecIo& io) {
    CodecStream& s = c.stream;
    LzCoder& lz = c.lz;
    s.io = io;
    s.memory_room = io.memory ? io.memory_room : 0;
    s.filter_on = io.filter != nullptr;
    s.text_size = 0;
    lz.put_buffer = lz.get_buffer = 0;
    lz.put_count = lz.get_count = 0;
    s.output_remaining = kNoLimit;
    s.input_remaining = kNoLimit;
    s.total_written = 0;
    s.mode = mode;
    s.read_size = CODEC_BLOCK_SIZE;
    s.in_ptr = s.in_end = s.input_buffer;
    s.failed = s.at_end = s.last_block_read = false;
    s.tick_count = 0;
}

// The run is over: the state keeps nothing of the caller's but its progress.
int end_run(CodecState& c) {
    // The last, possibly partial block goes out before failed is read, so a short write of it
    // still fails the run.
    stream_write_block(c);
    c.stream.io = CodecIo{};
    c.stream.memory_room = 0;
    return c.stream.failed ? 0 : 1;
}

}  // namespace

static_assert(sizeof(CodecState) <= CODEC_STATE_BYTES, "CODEC_STATE_BYTES holds a state");
static_assert(alignof(CodecState) <= alignof(CodecStateSpace), "a CodecStateSpace aligns a state");

uint32_t codec_state_size() { return uint32_t(sizeof(CodecState)); }

CodecState* codec_state_place(void* memory, uint32_t size) {
    if (!memory || size < sizeof(CodecState) ||
        reinterpret_cast<uintptr_t>(memory) % alignof(CodecState) != 0)
        return nullptr;
    // Zeroing leaves tick and written null: no progress callbacks until codec_set_progress.
    memset(memory, 0, sizeof(CodecState));
    return static_cast<CodecState*>(memory);
}

int codec_compress(CodecState* state, const CodecIo* io, uint32_t length) {
    CodecState& c = *state;
    CodecStream& s = c.stream;
    start_run(c, kCompress, *io);
    s.input_remaining = length;
    s.text_size = length;
    s.out_ptr = output_buffer(c) + CODEC_HEADER_SIZE;
    // Block 0 ends after four bytes, so stream_write_length's fourth byte flushes it as header
    // plus length alone; that call then widens out_end to a full block.
    s.out_end = output_buffer(c) + CODEC_HEADER_SIZE + 4;
    lz_compress(c);
    return end_run(c);
}

int codec_expand(CodecState* state, const CodecIo* io) {
    CodecState& c = *state;
    CodecStream& s = c.stream;
    start_run(c, kExpand, *io);
    s.out_ptr = output_buffer(c);
    // One block at first; stream_flush_output grows out_end up to kExpandBlocks blocks before
    // delivering them together.
    s.out_end = output_buffer(c) + CODEC_BLOCK_SIZE;
    // Reads block 0 alone (header plus four length bytes); stream_read_length then returns
    // read_size to full blocks.
    s.read_size = CODEC_HEADER_SIZE + 4;
    lz_expand(c);
    return end_run(c);
}

uint32_t codec_total_written(const CodecState* state) { return state->stream.total_written; }

void codec_set_progress(CodecState* state, CodecTick tick, CodecWritten written, void* context) {
    state->stream.tick = tick;
    state->stream.written = written;
    state->stream.progress_context = context;
}
