// Compressing entries for build: worker threads that compress entry files
// into stream files (compress_pool.cpp), the trial that decides storage =
// "auto" (storage_trial.cpp), and the progress bar drawn meanwhile
// (progress.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/scrpack/scrpack.h"

// One entry file to compress into a stream file of its own (created new), and
// to expand once more from there as a check. The fields below the line are
// the worker's: read them once wait() has returned (the counts any time).
struct CompressJob {
    std::string source;
    uint32_t size = 0;
    std::string stream;
    // ----
    std::atomic<uint64_t> ticks{0};  // the codec's ticks: one per 1024 bytes passed, and per block
    std::atomic<uint64_t> written{0};  // stream bytes written
    bool stream_made = false;          // the stream file exists: the caller deletes it
    bool ok = false;
    bool done = false;
};

// Worker threads that take jobs first come, first served. Memory: one codec
// state per worker (codec_state_size(): under 60 KB); the streams go to files.
class CompressPool {
  public:
    explicit CompressPool(unsigned workers);
    ~CompressPool();             // drops the jobs not started, finishes the others
    void add(CompressJob* job);  // the job must outlive the pool or its wait()
    // Blocks until the job is done, calling while_waiting every 100 ms; its outcome.
    bool wait(CompressJob& job, const std::function<void()>& while_waiting = nullptr);

  private:
    void work();
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<CompressJob*> queue_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// The cores this machine has (at least 1): the default of build --jobs.
unsigned default_jobs();

// storage = "auto": whether compressing the file pays: when the estimated
// saving over the whole file is 2% or more. The file is cut at cuts into
// parts judged apart (a player's program and its movie); each part is
// sampled by 32 KiB pieces spread through it (one per MiB, 3 to 32, or the
// whole of a small part), and its saving weighted by its size. NotRead when
// the file could not be read.
enum class Trial { Pays, DoesNotPay, NotRead };
Trial compression_trial(const std::string& path, uint64_t size,
                        const std::vector<uint64_t>& cuts = {});

// ---- Progress bar ----------------------------------------------------------
// Draws on err while an entry of size bytes is compressed, when err is a
// terminal, not quiet, and the entry is large enough to be worth it.
void progress_begin(Console& console, const std::string& label, uint64_t size);
// For an entry compressed on a worker (no callbacks of the program's codec):
// the codec's tick and written counts so far.
void progress_update(uint64_t ticks, uint64_t written);
void progress_end();
