// Compressing entries on every core: worker threads, each with a codec state
// of its own, compress entry files into temporary stream files and expand
// each stream once more to check it, while the writer appends the finished
// ones in order. The codec writes the same bytes on any state, so the
// installer is the same on one core or many.
#include <memory>
#include <utility>

#include "codec/codec.h"
#include "os/file.h"
#include "tools/scrpack/compress.h"
#include "tools/scrpack/inspect.h"

#ifdef _WIN32
const char* const kNullDevice = "NUL";
#else
const char* const kNullDevice = "/dev/null";
#endif

namespace {

// The progress counts of the job that a worker runs (the callbacks' context).
void count_tick(void* job) {
    static_cast<CompressJob*>(job)->ticks.fetch_add(1, std::memory_order_relaxed);
}

void count_written(void* job, int32_t count) {
    if (count > 0)
        static_cast<CompressJob*>(job)->written.fetch_add(uint64_t(count),
                                                          std::memory_order_relaxed);
}

// Compresses the job's file into its stream file; false when any part fails.
bool compress_file(CodecState* state, CompressJob& job) {
    FileHandle source = file_open_read(job.source.c_str());
    if (source == kFileInvalid) return false;
    int exists = 0;
    FileHandle stream = file_create(job.stream.c_str(), FILE_CREATE_NEW, &exists);
    bool ok = stream != kFileInvalid;
    job.stream_made = ok;
    if (ok) {
        codec_set_progress(state, count_tick, count_written, &job);
        CodecIo io{};
        io.source = source;
        io.destination = stream;
        ok = codec_compress(state, &io, job.size) && codec_total_written(state) > 0;
        codec_set_progress(state, nullptr, nullptr, nullptr);
    }
    file_close(stream);
    file_close(source);
    return ok;
}

// Expands the stream file into nothing: every block verifies and the
// stated length comes out.
bool check_stream(CodecState* state, const CompressJob& job) {
    CodecIo io{};
    io.source = file_open_read(job.stream.c_str());
    io.destination = file_create(kNullDevice, FILE_CREATE_ALWAYS, nullptr);
    FileHandle stream = io.source, sink = io.destination;
    bool ok = stream != kFileInvalid && sink != kFileInvalid && codec_expand(state, &io) &&
              codec_total_written(state) == job.size;
    file_close(sink);
    file_close(stream);
    return ok;
}

}  // namespace

CompressPool::CompressPool(unsigned workers) {
    if (workers == 0) workers = 1;
    for (unsigned i = 0; i < workers; i++) threads_.emplace_back([this] { work(); });
}

CompressPool::~CompressPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void CompressPool::add(CompressJob* job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(job);
    }
    wake_.notify_one();
}

bool CompressPool::wait(CompressJob& job, const std::function<void()>& while_waiting) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!job.done) {
        done_.wait_for(lock, std::chrono::milliseconds(100));
        if (while_waiting) {
            lock.unlock();
            while_waiting();
            lock.lock();
        }
    }
    return job.ok;
}

void CompressPool::work() {
    // One state per worker: all the memory that compressing takes.
    std::unique_ptr<CodecStateSpace> space(new CodecStateSpace());
    CodecState* state = codec_state_place(space.get(), sizeof *space);
    for (;;) {
        CompressJob* job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = queue_.front();
            queue_.pop_front();
        }
        bool ok = compress_file(state, *job) && check_stream(state, *job);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job->ok = ok;
            job->done = true;
        }
        done_.notify_all();
    }
}

unsigned default_jobs() {
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}
