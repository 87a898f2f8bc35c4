// storage = "auto": an estimate of what compressing the entry's file saves,
// from samples of it, decides whether compressing pays. Already compressed
// data (a movie, an archive) shrinks by well under 2%, and compressing it
// would cost every build, verify and install the codec's time for nothing.
#include <algorithm>
#include <memory>
#include <vector>

#include "codec/codec.h"
#include "os/file.h"
#include "tools/scrpack/compress.h"

namespace {

const uint32_t kPiece = 32 * 1024;
// A part gets a piece per MiB, at least three and at most 32: a 2 GiB file costs the codec 1 MiB
// per part.
const uint64_t kPieceSpacing = 1024 * 1024;
const uint64_t kMinPieces = 3, kMaxPieces = 32;
const uint32_t kShrinkPercent = 2;

// Where the pieces of a part [start, end) begin: the whole of a small part,
// else one piece in the middle of each of equal stretches, so that each
// stands for the same share of the part.
std::vector<uint64_t> piece_starts(uint64_t start, uint64_t end) {
    uint64_t length = end - start;
    if (length <= kMinPieces * kPiece) return {start};
    uint64_t count = std::clamp<uint64_t>(length / kPieceSpacing, kMinPieces, kMaxPieces);
    std::vector<uint64_t> starts;
    for (uint64_t i = 0; i < count; i++)
        starts.push_back(start + (2 * i + 1) * length / (2 * count) - kPiece / 2);
    return starts;
}

}  // namespace

Trial compression_trial(const std::string& path, uint64_t size, const std::vector<uint64_t>& cuts) {
    if (size == 0) return Trial::DoesNotPay;  // nothing to gain
    FileHandle source = file_open_read(path.c_str());
    if (source == kFileInvalid) return Trial::NotRead;
    std::unique_ptr<CodecStateSpace> space(new CodecStateSpace());
    CodecState* state = codec_state_place(space.get(), sizeof *space);
    // Room for far more than the codec makes of the largest sample (noise
    // grows by under 1%): a failed run is a failed read.
    std::vector<uint8_t> out(2 * kPiece * kMinPieces);
    std::vector<uint64_t> bounds = {0};
    for (uint64_t cut : cuts)
        if (cut > bounds.back() && cut < size) bounds.push_back(cut);
    bounds.push_back(size);
    // Each part's saving, as its sample shrank, weighted by its size.
    double saved = 0;
    bool ok = true;
    for (size_t part = 0; ok && part + 1 < bounds.size(); part++) {
        uint64_t start = bounds[part], end = bounds[part + 1];
        std::vector<uint64_t> starts = piece_starts(start, end);
        uint64_t in_total = 0, out_total = 0;
        for (uint64_t at : starts) {
            uint32_t length = uint32_t(starts.size() == 1 ? end - start : kPiece);
            CodecIo io{};
            io.source = source;
            io.destination = kFileInvalid;
            io.memory = out.data();
            io.memory_room = uint32_t(out.size());
            if (!file_seek(source, uint32_t(at)) || !codec_compress(state, &io, length)) {
                ok = false;
                break;
            }
            in_total += length;
            out_total += codec_total_written(state);
        }
        if (ok && in_total > 0)
            saved += double(end - start) * (1.0 - double(out_total) / double(in_total));
    }
    file_close(source);
    if (!ok) return Trial::NotRead;
    return saved * 100 >= double(size) * kShrinkPercent ? Trial::Pays : Trial::DoesNotPay;
}
