#include "support/codec_runs.h"

namespace {
CodecStateSpace g_space;

CodecIo io_of(FileHandle source, FileHandle destination, uint8_t* memory, uint32_t room) {
    CodecIo io{};
    io.source = source;
    io.destination = destination;
    io.memory = memory;
    io.memory_room = room;
    return io;
}
}  // namespace

CodecState* shared_codec() {
    static CodecState* const state = codec_state_place(&g_space, sizeof g_space);
    return state;
}

int compress_file(FileHandle source, FileHandle destination, uint32_t length) {
    CodecIo io = io_of(source, destination, nullptr, 0);
    return codec_compress(shared_codec(), &io, length);
}

int expand_file(FileHandle source, FileHandle destination) {
    CodecIo io = io_of(source, destination, nullptr, 0);
    return codec_expand(shared_codec(), &io);
}

int compress_to_memory(FileHandle source, uint8_t* memory, uint32_t room, uint32_t length) {
    CodecIo io = io_of(source, kFileInvalid, memory, room);
    return codec_compress(shared_codec(), &io, length);
}

int expand_to_memory(FileHandle source, uint8_t* memory, uint32_t room) {
    CodecIo io = io_of(source, kFileInvalid, memory, room);
    return codec_expand(shared_codec(), &io);
}

uint32_t shared_codec_written() { return codec_total_written(shared_codec()); }
