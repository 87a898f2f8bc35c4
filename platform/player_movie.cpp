// Copying the movie out of a player file into a preview file of its own; the
// player's trailer (config/installer_description.h) says where it lies.
#include <cstring>

#include "config/installer_description.h"
#include "os/file.h"
#include "platform/platform.h"
#include "transfer/transfer.h"

namespace {

// Reads the trailer and gives the movie's offset and length when it names one.
bool read_trailer(FileHandle player, uint32_t* offset, uint32_t* length) {
    int64_t size = file_size(player);
    if (size < PLAYER_TRAILER_SIZE || size > int64_t(0xFFFFFFFFu)) return false;
    uint8_t trailer[PLAYER_TRAILER_SIZE];
    uint32_t got = 0;
    if (!file_seek(player, uint32_t(size - PLAYER_TRAILER_SIZE)) ||
        !file_read(player, trailer, PLAYER_TRAILER_SIZE, &got) || got != PLAYER_TRAILER_SIZE)
        return false;
    int64_t movie = player_movie_length(trailer, size);
    if (movie == 0) return false;
    *offset = uint32_t(size - PLAYER_TRAILER_SIZE - movie);
    *length = uint32_t(movie);
    return true;
}

// A plain copy through the transfer pipeline, in its chunks: it succeeds
// only when every chunk moved whole.
bool copy_bytes(FileHandle from, FileHandle to, uint32_t length, TransferWorkspace* workspace,
                const TransferProgress* progress) {
    TransferJob job{};  // file to file
    job.source.file = from;
    job.sink.file = to;
    job.length = length;
    job.progress = progress;
    return transfer_run(&job, workspace);
}

}  // namespace

void extract_player_movie(const char* player_file_name, const char* preview_file_name,
                          TransferWorkspace* workspace, const TransferProgress* progress) {
    const char* player_path = windows_path(player_file_name);
    if (player_path[0] == 0) return;
    FileHandle player = file_open_read(player_path);
    if (player == kFileInvalid) return;
    uint32_t offset = 0;
    uint32_t length = 0;
    if (read_trailer(player, &offset, &length) && file_seek(player, offset)) {
        const char* preview_path = windows_path(preview_file_name);
        FileHandle preview =
            preview_path[0] ? file_create(preview_path, FILE_CREATE_ALWAYS, nullptr) : kFileInvalid;
        if (preview != kFileInvalid) {
            bool copied = copy_bytes(player, preview, length, workspace, progress);
            file_close(preview);
            if (!copied) file_delete(windows_path(preview_file_name));
        }
    }
    file_close(player);
}
