/*
 * Runs the codec on one state, placed once in static storage and shared by every call.
 * File-to-file runs pass no memory, and memory runs pass kFileInvalid as the destination. The byte
 * count of whichever run came last is read back from that same state. scan_copy instead sends
 * bytes from a temporary file through a transfer job into another temporary file.
 */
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
    // Placed on the first call only; every later call returns the same pointer into g_space.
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

ScanRun scan_copy(const Bytes& source, const TransferPatch* patch) {
    TempFile in_path("scan_in"), out_path("scan_out");
    write_file(in_path.path(), source);
    FileHandle in = file_open_read(in_path.path());
    FileHandle out = file_create(out_path.path(), FILE_CREATE_ALWAYS, nullptr);
    // One workspace, kept across calls and kept out of the stack frame.
    static TransferWorkspace workspace;
    TransferJob job =
        transfer_job(transfer_from_file(in), transfer_to_file(out), uint32_t(source.size()));
    job.patch = patch;
    ScanRun run;
    run.ok = transfer_run(&job, &workspace);
    run.outcome = job.outcome;
    // Both handles are closed before the output is read back. The two TempFiles then remove their
    // files when the function returns.
    file_close(in);
    file_close(out);
    run.out = read_file(out_path.path());
    return run;
}
