// The codec's stream: checksummed block framing over file handles and the
// buffered byte input and output under the coders.
#include <cstring>

#include "codec/codec.h"
#include "codec/codec_state.h"
#include "format/little_endian.h"

using namespace codec_internal;

namespace {

bool verify_block(CodecState& c, uint32_t got) {
    CodecStream& s = c.stream;
    bool good = true;
    if (s.mode == kExpand) {
        uint32_t length = 0;
        good = codec_check_block(s.input_buffer, got, &length) == CODEC_BLOCK_SOUND;
    }
    stream_tick(c);
    return good;
}

// Ends a run as failed: no more input, and the decompressor's loop stops.
void fail_run(CodecState& c) {
    CodecStream& s = c.stream;
    s.failed = true;
    s.input_remaining = s.output_remaining = 0;
    s.text_size = 0;
    s.in_ptr = s.in_end = s.input_buffer;
}

}  // namespace

namespace {

// The block that ends at out_ptr is complete: it is sealed (compressing) or
// filtered (expanding), and ticked. When deliver is set, the whole output
// area then goes to the destination in one write, and the written callback
// learns each block's share of what arrived.
void hand_on_block(CodecState& c, bool deliver) {
    CodecStream& s = c.stream;
    uint8_t* output = output_buffer(c);
    uint8_t* block = s.out_end - CODEC_BLOCK_SIZE;
    if (s.mode == kCompress) {
        uint32_t n = uint32_t(s.out_ptr - output);
        store_le16(output, CODEC_BLOCK_MAGIC);
        store_le16(output + 2,
                   codec_block_checksum(output + CODEC_HEADER_SIZE, int32_t(n - CODEC_HEADER_SIZE)));
        store_le16(output + 4, n);
    }
    stream_tick(c);
    if (s.mode == kExpand && s.filter_on)
        s.filter_on = s.io.filter(s.io.filter_context, block, uint32_t(s.out_ptr - block)) != 0;
    if (!deliver) return;
    uint32_t wanted = uint32_t(s.out_ptr - output);
    uint32_t n = wanted;
    if (s.io.memory) {
        if (n > s.memory_room) n = s.memory_room;
        memcpy(s.io.memory, output, n);
        s.io.memory += n;
        s.memory_room -= n;
    } else {
        uint32_t moved = 0;
        if (!file_write(s.io.destination, output, n, &moved) || moved > n) moved = 0;
        n = moved;
    }
    // Output that did not arrive whole (a full disk, a full memory area) must
    // never pass for a good run.
    if (n < wanted) fail_run(c);
    s.total_written += n;
    if (!s.written) return;
    for (block = output;; block += CODEC_BLOCK_SIZE) {
        uint32_t share = n < uint32_t(CODEC_BLOCK_SIZE) ? n : uint32_t(CODEC_BLOCK_SIZE);
        s.written(s.progress_context, int32_t(share));
        n -= share;
        if (s.out_ptr - block <= CODEC_BLOCK_SIZE) break;
    }
}

}  // namespace

void codec_internal::stream_write_block(CodecState& c) { hand_on_block(c, true); }

void codec_internal::stream_fill_input(CodecState& c) {
    CodecStream& s = c.stream;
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
    if (!file_read(s.io.source, s.input_buffer, s.read_size, &got) || got > s.read_size) got = 0;
    if (s.io.input_key) {
        for (uint32_t i = 0; i < got; i++) s.input_buffer[i] ^= s.io.input_key;
    }
    s.in_end = s.input_buffer + got;
    if (!expanding) {
        if (got > s.input_remaining) s.in_end = s.input_buffer + s.input_remaining;
        s.input_remaining -= got;
    }
    if (!expanding && s.filter_on)
        s.filter_on = s.io.filter(s.io.filter_context, s.input_buffer, got) != 0;
    bool good = verify_block(c, got);
    // When compressing, nothing more while length bytes are still owed means a
    // short source: the stream would record bytes it does not hold.
    if (!good || got == 0) {
        fail_run(c);
        return;
    }
    if (expanding) {
        // Only the block's own bytes are code: what follows a short last
        // block in the source is not part of the stream, and decoding it
        // would let a stream that lacks code pass for a whole one.
        s.in_ptr += CODEC_HEADER_SIZE;
        s.in_end = s.input_buffer + load_le16(s.input_buffer + 4);
        if (s.read_size == CODEC_BLOCK_SIZE && load_le16(s.input_buffer + 4) < CODEC_BLOCK_SIZE)
            s.last_block_read = true;
    }
}

void codec_internal::stream_flush_output(CodecState& c) {
    CodecStream& s = c.stream;
    uint8_t* output = output_buffer(c);
    if (s.mode == kCompress) {
        s.output_remaining -= s.out_ptr - output;
        stream_write_block(c);
        s.out_ptr = output + CODEC_HEADER_SIZE;
        return;
    }
    // Expanded blocks wait in the output area until it is full, but go out
    // one by one while a filter may change them: the matches to come read
    // the bytes as they were expanded.
    bool deliver = s.filter_on || s.out_end == output + kExpandBlocks * CODEC_BLOCK_SIZE;
    if (deliver) memcpy(output - LZ_WINDOW, s.out_end - LZ_WINDOW, LZ_WINDOW);
    hand_on_block(c, deliver);
    s.output_remaining -= CODEC_BLOCK_SIZE;
    if (deliver) s.out_ptr = s.out_end = output;
    s.out_end += CODEC_BLOCK_SIZE;
}

void codec_internal::stream_tick_carry(CodecState& c) {
    CodecStream& s = c.stream;
    while (s.tick_count >= 1024) {
        s.tick_count -= 1024;
        stream_tick(c);
    }
}

// ---- Stream ------------------------------------------------------------------------

uint16_t codec_block_checksum(const uint8_t* data, int32_t count) {
    uint32_t sum = CODEC_CHECKSUM_SEED;
    int32_t i = 0;
#if UINTPTR_MAX > 0xFFFFFFFFu
    // Eight bytes at a time: the bytes are summed in four 16-bit lanes of
    // pairs, which cannot overflow within 128 words (128 * 2 * 255 < 65536).
    // (Not on 32-bit targets: there the lanes take register pairs, and the
    // 32-bit stub keeps its code small.)
    while (count - i >= 8) {
        int32_t words = (count - i) >> 3;
        if (words > 128) words = 128;
        uint64_t lanes = 0;
        for (int32_t w = 0; w < words; w++, i += 8) {
            uint64_t v = load64(data + i);
            lanes += (v & 0x00FF00FF00FF00FFull) + (v >> 8 & 0x00FF00FF00FF00FFull);
        }
        lanes = (lanes & 0x0000FFFF0000FFFFull) + (lanes >> 16 & 0x0000FFFF0000FFFFull);
        sum += uint32_t(lanes) + uint32_t(lanes >> 32);
    }
#endif
    for (; i < count; i++) sum += data[i];
    return uint16_t(sum);
}

CodecBlockCheck codec_check_block_header(const uint8_t* block, uint32_t got, uint32_t* length) {
    *length = got >= CODEC_HEADER_SIZE ? load_le16(block + 4) : 0;
    if (got < CODEC_HEADER_SIZE || load_le16(block) != CODEC_BLOCK_MAGIC ||
        *length < CODEC_HEADER_SIZE || *length > got)
        return CODEC_BLOCK_BAD_HEADER;
    return CODEC_BLOCK_SOUND;
}

CodecBlockCheck codec_check_block(const uint8_t* block, uint32_t got, uint32_t* length) {
    if (codec_check_block_header(block, got, length) != CODEC_BLOCK_SOUND)
        return CODEC_BLOCK_BAD_HEADER;
    if (codec_block_checksum(block + CODEC_HEADER_SIZE, int32_t(*length - CODEC_HEADER_SIZE)) !=
        load_le16(block + 2))
        return CODEC_BLOCK_BAD_CHECKSUM;
    return CODEC_BLOCK_SOUND;
}

uint32_t codec_internal::stream_write_length(CodecState& c) {
    CodecStream& s = c.stream;
    for (int i = 0; i < 4; i++) stream_write_byte(c, int(s.text_size >> (8 * i) & 0xFF));
    s.out_end = output_buffer(c) + CODEC_BLOCK_SIZE;
    return s.text_size;
}

uint32_t codec_internal::stream_read_length(CodecState& c) {
    CodecStream& s = c.stream;
    uint32_t length = 0;
    for (int i = 0; i < 4; i++) {
        int b = stream_read_byte(c);
        if (b < 0) {  // block 0 without its four length bytes: not a stream
            s.failed = true;
            break;
        }
        length |= uint32_t(b) << (8 * i);
    }
    if (s.failed) length = 0;
    s.read_size = CODEC_BLOCK_SIZE;
    s.output_remaining = length;
    return length;
}
