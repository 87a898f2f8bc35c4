#include "install_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "archive/archive.h"
#include "tools/scrpack/scrpack.h"

namespace {

// The temporary directory as GetTempPathA reports it, through TMP.
class TemporaryDirectoryAs {
  public:
    explicit TemporaryDirectoryAs(const std::string& directory) {
        had_ = GetEnvironmentVariableA("TMP", old_, sizeof old_) > 0;
        SetEnvironmentVariableA("TMP", directory.c_str());
    }
    ~TemporaryDirectoryAs() { SetEnvironmentVariableA("TMP", had_ ? old_ : nullptr); }

  private:
    char old_[MAX_PATH] = {};
    bool had_ = false;
};

void empty_folder(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        std::string path = folder + "\\" + name;
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

}  // namespace

std::map<std::string, Bytes> folder_files(const std::string& folder) {
    std::map<std::string, Bytes> files;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return files;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        files[name] = read_file((folder + "\\" + name).c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return files;
}

InstallBench::InstallBench() {}

InstallBench::~InstallBench() {
    set_input_archive_path(nullptr);
    archive_reset_errors(1);
}

bool InstallBench::build(const std::string& manifest, const std::map<std::string, Bytes>& files) {
    for (const auto& [name, bytes] : files) write_file(work_.file(name).c_str(), bytes);
    write_file(work_.file("package.toml").c_str(), bytes_of(manifest.c_str()));
    installer_ = work_.file("package.exe");
    std::ostringstream out, err;
    Console console{out, err, true, false};
    if (command_build(work_.file("package.toml"), installer_, "", console) != 0) {
        ADD_FAILURE() << "scrpack build: " << err.str();
        return false;
    }
    installer_bytes_ = read_file(installer_.c_str());
    if (!open_input_archive(installer_, console) || !read_installer_config(&plain_)) {
        ADD_FAILURE() << "the installer's configuration does not read back";
        return false;
    }
    const ArchiveEntry* first = archive_entry_at(0);
    config_offset_ = size_t(entry_data_offset(first) + entry_marker_position(first));
    archive_close(archive_input_handle());
    archive_reset_errors(1);
    return true;
}

void InstallBench::empty_folders() {
    empty_folder(windows_.path());
    empty_folder(temp_.path());
}

InstallOutcome InstallBench::collect() {
    InstallOutcome outcome;
    outcome.succeeded = install_succeeded();
    outcome.windows = folder_files(windows_.path());
    outcome.temp = folder_files(temp_.path());
    return outcome;
}

InstallOutcome InstallBench::run_sequence(const std::string& file, const ConfigBlock& plain,
                                          FileOp op, uint32_t nth, FileFault fault) {
    empty_folders();
    WindowsDirectoryAs windows(windows_.path());
    TemporaryDirectoryAs temp(temp_.path());
    reset_app_for_test();
    *installer_config() = plain;
    set_input_archive_path(file.c_str());
    probe_runtime(config_runtime_file_name(&plain));
    MessageBoxRecorder boxes;
    file_fault_clear();
    if (fault != FILE_FAULT_NONE) file_fault_inject(op, nth, fault);
    run_install_sequence();
    uint32_t reads = file_op_count(FILE_OP_READ), writes = file_op_count(FILE_OP_WRITE);
    file_fault_clear();
    InstallOutcome outcome = collect();
    outcome.reads = reads;
    outcome.writes = writes;
    for (const RecordedBox& box : boxes.boxes()) outcome.boxes.push_back(box.text);
    set_input_archive_path(nullptr);
    return outcome;
}

InstallOutcome InstallBench::run_flow(const std::string& file, const ConfigBlock& stored) {
    empty_folders();
    WindowsDirectoryAs windows(windows_.path());
    TemporaryDirectoryAs temp(temp_.path());
    reset_app_for_test();
    *installer_config() = stored;
    set_input_archive_path(file.c_str());
    MessageBoxRecorder boxes({IDYES});
    run_install_flow();
    drain_messages();
    InstallOutcome outcome = collect();
    for (const RecordedBox& box : boxes.boxes()) outcome.boxes.push_back(box.text);
    set_input_archive_path(nullptr);
    return outcome;
}
