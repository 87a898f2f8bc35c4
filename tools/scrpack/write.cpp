// scrpack build, writing: the stub with its configuration patched in, then
// the entries, then the directory; and reading the result back. Compressed
// entries are compressed on worker threads into stream files beside the
// output while the writer appends the finished ones in order.
#include <memory>

#include "archive/archive.h"
#include "tools/scrpack/build.h"
#include "tools/scrpack/compress.h"
#include "tools/scrpack/inspect.h"
#include "transfer/transfer.h"

namespace build {

namespace {

int refuse_to_replace(const char*) { return 0; }

typedef std::vector<std::unique_ptr<CompressJob>> Jobs;

// The entries compressed on the workers: every compressed one.
Jobs plan_jobs(const std::string& path, const Manifest& m) {
    Jobs jobs(m.entries.size());
    for (size_t i = 0; i < m.entries.size(); i++) {
        const Entry& e = m.entries[i];
        if (e.same_as >= 0 || e.storage != Storage::Compressed) continue;
        auto job = std::make_unique<CompressJob>();
        job->source = e.path.string();
        job->size = uint32_t(e.size);
        job->stream = path + "." + std::to_string(i);
        std::error_code ec;
        fs::remove(job->stream,
                   ec);  // left by a build that was killed; a link goes, not its target
        jobs[i] = std::move(job);
    }
    return jobs;
}

// Waits for the entry's stream, with a progress bar, and appends it. The
// main entry's record keeps where its marker is, which the installer patches
// as it expands it.
int add_from_job(ArchiveWriter* out, CompressPool& pool, CompressJob& job, const Entry& e,
                 Console& console, bool* checked) {
    progress_begin(console, e.name, uint64_t(e.size));
    bool made = pool.wait(job, [&job] { progress_update(job.ticks, job.written); });
    progress_update(job.ticks, job.written);
    progress_end();
    *checked = made;
    int32_t marker = e.scan ? int32_t(first_marker(e.bytes)) : 0;
    int ok = made && archive_add_compressed_stream(out, job.stream.c_str(), e.name.c_str(),
                                                   int32_t(e.size), marker);
    std::error_code ec;
    if (job.stream_made && fs::remove(job.stream, ec)) job.stream_made = false;
    return ok;
}

// path (OUT.part) is created exclusively, so that nothing standing there is
// written through: a leftover or planted OUT.part (a link, say) loses its
// name first, and whatever it named stays as it is.
bool write_entries(const std::string& path, Manifest& m, const std::vector<uint8_t>& stub,
                   Console& console, std::string* failed_at, CompressPool& pool, Jobs& jobs,
                   std::vector<bool>* expanded) {
    std::unique_ptr<TransferWorkspace> workspace(
        new TransferWorkspace());  // large: not on the stack
    ArchiveWriter writer;
    ArchiveWriter* out = &writer;
    archive_writer_init(out, workspace.get(), nullptr);
    file_delete(path.c_str());
    const ArchiveHooks refuse = {nullptr, nullptr, refuse_to_replace};
    if (archive_open_write(out, path.c_str(), &refuse) == kFileInvalid) {
        *failed_at = "creating the file";
        return false;
    }
    ConfigBlock block = m.block;
    const TransferPatch config = {config_data_bytes(&block), CONFIG_DATA_SIZE, PATCH_SCRAMBLE};
    if (!archive_add_memory(out, stub.data(), uint32_t(stub.size()), kInstallerEntryName, 0,
                            &config)) {
        *failed_at = "adding the installer program";
    }
    for (size_t i = 0; i < m.entries.size(); i++) {
        Entry& e = m.entries[i];
        if (archive_error(out)) break;
        int ok = 0;
        if (e.same_as >= 0) {
            ok = archive_add_alias(out, e.name.c_str(), m.entries[size_t(e.same_as)].name.c_str());
        } else if (e.storage == Storage::Inline) {
            ok = archive_add_inline(out, e.name.c_str(), e.bytes.data(), int(e.bytes.size()));
        } else if (jobs[i]) {
            bool checked = false;
            ok = add_from_job(out, pool, *jobs[i], e, console, &checked);
            (*expanded)[i + 1] = checked;  // record 0 is the stub
        } else {
            // Stored; the main entry's record keeps where its marker is.
            int32_t marker = e.scan ? int32_t(first_marker(e.bytes)) : 0;
            ok = archive_add_stored_file(out, e.path.string().c_str(), e.name.c_str(), e.key,
                                         marker);
        }
        if (!ok) {
            *failed_at = "adding entry '" + e.name + "' from " + e.file;
            archive_close(out);
            return false;
        }
    }
    if (!archive_error(out)) {
        std::vector<uint8_t> texts = text_entry(m);
        if (!archive_add_memory(out, texts.data(), uint32_t(texts.size()), kTextEntryName))
            *failed_at = "adding the texts as written";
    }
    // Signing tools pad a file to a multiple of 8 bytes before they append
    // their certificate table; the directory (40-byte records) must end where
    // that table starts, so the data end on a multiple of 8.
    if (!archive_error(out) && !archive_pad_output(out, 8)) *failed_at = "padding the data";
    // Last: the seal covers every byte in front of the directory, the padding too.
    if (!archive_error(out) && !archive_add_seal(out)) *failed_at = "sealing it";
    bool ok = !archive_error(out);
    archive_close(out);
    if (!ok && failed_at->empty()) *failed_at = "writing";
    return ok;
}

}  // namespace

bool write_installer(const std::string& path, Manifest& m, const std::vector<uint8_t>& stub,
                     unsigned jobs, Console& console, std::string* failed_at,
                     std::vector<bool>* expanded) {
    expanded->assign(m.entries.size() + 1, false);
    Jobs work = plan_jobs(path, m);
    bool ok;
    {
        CompressPool pool(jobs ? jobs : default_jobs());
        for (auto& job : work) {
            if (job) pool.add(job.get());
        }
        ok = write_entries(path, m, stub, console, failed_at, pool, work, expanded);
    }  // the workers have stopped: their files can go
    std::error_code ec;
    for (auto& job : work) {
        if (job && job->stream_made) fs::remove(job->stream, ec);
    }
    return ok;
}

// Read everything back: the codec does not report a failed write, and an
// installer is no use unless each entry reads through.
bool read_back(const std::string& path, size_t entries, const std::vector<bool>& expanded,
               std::string* failed_at, ArchiveEnd* end) {
    InputArchive input;
    ArchiveReader* in = &input.reader;
    FileHandle file = archive_open_read(in, path.c_str());
    if (end) *end = *archive_input_end(in);
    bool ok = file != kFileInvalid && archive_entry_count(in) == int(entries + kBuiltRecords);
    std::string problem;
    if (ok && archive_check_seal(in, archive_input_end(in)->end, 1, nullptr) != ARCHIVE_SEAL_SOUND)
        problem = "its seal does not match its bytes";
    if (ok && problem.empty()) problem = first_entry_problem(in, expanded);
    archive_close(in);
    if (!ok || !problem.empty()) {
        *failed_at = "reading it back" + (problem.empty() ? std::string() : ": " + problem);
        return false;
    }
    return true;
}

}  // namespace build
