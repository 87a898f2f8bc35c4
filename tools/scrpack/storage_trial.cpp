// storage = "auto": a trial on a sample of the entry's file decides whether
// compressing it pays. Already compressed data (a movie, an archive) shrinks
// by well under 2%, and compressing it would cost every build, verify and
// install the codec's time for nothing.
#include <algorithm>
#include <memory>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "os/file.h"
#include "tools/scrpack/scrpack.h"

namespace {

const uint32_t kPiece = 32 * 1024;  // three pieces: the start, the middle and the end
const uint32_t kShrinkPercent = 2;

}  // namespace

Trial compression_trial(const std::string& path, uint64_t size) {
    if (size == 0) return Trial::DoesNotPay;  // nothing to gain
    FileHandle source = file_open_read(path.c_str());
    if (source == kFileInvalid) return Trial::NotRead;
    std::unique_ptr<CodecState> state(new CodecState());
    // Room for far more than the codec makes of a piece (noise grows by
    // under 1%): a failed run is a failed read.
    std::vector<uint8_t> out(kPiece * 3);
    std::vector<uint64_t> starts;
    if (size <= 3 * uint64_t(kPiece)) {
        starts.push_back(0);
    } else {
        starts = {0, size / 2 - kPiece / 2, size - kPiece};
    }
    uint64_t in_total = 0, out_total = 0;
    bool ok = true;
    for (uint64_t start : starts) {
        uint32_t length = uint32_t(std::min<uint64_t>(size - start, starts.size() == 1 ? size : kPiece));
        codec_set_memory_destination(*state, out.data(), uint32_t(out.size()));
        if (!file_seek(source, uint32_t(start)) || !codec_compress(*state, source, kFileInvalid, length)) {
            ok = false;
            break;
        }
        in_total += length;
        out_total += codec_total_written(*state);
    }
    file_close(source);
    if (!ok) return Trial::NotRead;
    return out_total * 100 <= in_total * (100 - kShrinkPercent) ? Trial::Pays : Trial::DoesNotPay;
}
