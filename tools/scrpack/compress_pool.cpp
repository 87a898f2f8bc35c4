// Compressing entries on every core: worker threads, each with a codec state
// of its own, compress entry files into temporary stream files and expand
// each stream once more to check it, while the writer appends the finished
// ones in order. The codec writes the same bytes on any state, so the
// installer is the same on one core or many.
#include <memory>
#include <utility>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "os/file.h"
#include "tools/scrpack/scrpack.h"

#ifdef _WIN32
const char* const kNullDevice = "NUL";
#else
const char* const kNullDevice = "/dev/null";
#endif

namespace {

thread_local CompressJob* t_job = nullptr;  // the job this worker runs, for the progress counts

void count_tick() {
    if (t_job) t_job->ticks.fetch_add(1, std::memory_order_relaxed);
}

void count_written(int32_t count) {
    if (t_job && count > 0) t_job->written.fetch_add(uint64_t(count), std::memory_order_relaxed);
}

// Compresses the job's file into its stream file; false when any part fails.
bool compress_file(CodecState& state, CompressJob& job) {
    FileHandle source = file_open_read(job.source.c_str());
    if (source == kFileInvalid) return false;
    int exists = 0;
    FileHandle stream = file_create(job.stream.c_str(), FILE_CREATE_NEW, &exists);
    bool ok = stream != kFileInvalid;
    job.stream_made = ok;
    if (ok) {
        codec_set_progress_callbacks(state, count_tick, count_written);
        ok = codec_compress(state, source, stream, job.size) && codec_total_written(state) > 0;
        codec_set_progress_callbacks(state, nullptr, nullptr);
    }
    file_close(stream);
    file_close(source);
    return ok;
}

// Expands the stream file into nothing: every block verifies and the
// stated length comes out.
bool check_stream(CodecState& state, const CompressJob& job) {
    FileHandle stream = file_open_read(job.stream.c_str());
    FileHandle sink = file_create(kNullDevice, FILE_CREATE_ALWAYS, nullptr);
    bool ok = stream != kFileInvalid && sink != kFileInvalid && codec_expand(state, stream, sink) &&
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
    // About 100 KB per worker: all the memory that compressing takes.
    std::unique_ptr<CodecState> state(new CodecState());
    for (;;) {
        CompressJob* job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = queue_.front();
            queue_.pop_front();
        }
        t_job = job;
        bool ok = compress_file(*state, *job) && check_stream(*state, *job);
        t_job = nullptr;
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
