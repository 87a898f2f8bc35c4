// Installs run in-process under Wine: an installer built by scrpack (with the
// stub it carries) from a small package, and the install sequence or the
// whole install flow pointed at it, with scratch folders standing in for the
// Windows directory and the temporary directory, and message boxes recorded.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "os/file.h"
#include "support/test_files.h"

struct InstallOutcome {
    int succeeded = 0;
    int exit_code = -1;                    // the program's exit code (flow runs only)
    uint32_t reads = 0, writes = 0;        // file-layer calls the run made
    std::vector<std::string> boxes;        // the texts shown, in order
    std::map<std::string, Bytes> windows;  // the Windows directory's files
    std::map<std::string, Bytes> temp;  // the temporary directory's files, its subfolders' by name
};

class InstallBench {
  public:
    InstallBench();
    ~InstallBench();

    // Writes the package's files (name, bytes) and the manifest beside them,
    // builds the installer with scrpack in-process; false on failure.
    bool build(const std::string& manifest, const std::map<std::string, Bytes>& files);
    const std::string& installer() const { return installer_; }
    const Bytes& installer_bytes() const { return installer_bytes_; }
    // The configuration as the installer reads it once descrambled, and where
    // its scrambled block lies in the installer file.
    const ConfigBlock& plain_config() const { return plain_; }
    size_t config_offset() const { return config_offset_; }
    std::string work_file(const std::string& name) const { return work_.file(name); }
    const std::string& windows_folder() const { return windows_.path(); }
    // Runs once in the next run, after the folders are emptied, before the
    // install starts.
    void before_next_run(std::function<void()> prepare) { prepare_ = prepare; }
    // The temporary directory that the runs report; empty (the default): the
    // bench's own folder.
    void set_temporary_directory(const std::string& directory) { temp_as_ = directory; }

    // The install sequence over file with the configuration given (plain),
    // with the nth call of op failing or coming short; the Windows and
    // temporary folders are emptied first.
    InstallOutcome run_sequence(const std::string& file, const ConfigBlock& plain,
                                FileOp op = FILE_OP_READ, uint32_t nth = 0,
                                FileFault fault = FILE_FAULT_NONE);
    // The whole install flow, as the program runs it: the configuration block
    // (scrambled, as stored in the file) is descrambled by the flow. Questions
    // are answered Yes.
    InstallOutcome run_flow(const std::string& file, const ConfigBlock& stored);

  private:
    void empty_folders();
    InstallOutcome collect(int succeeded);

    ScratchDir work_, windows_, temp_;
    std::string installer_;
    Bytes installer_bytes_;
    ConfigBlock plain_{};
    size_t config_offset_ = 0;
    std::function<void()> prepare_;
    std::string temp_as_;
};

// 0 while a run of the bench's is under way, else 1.
int install_finished();

// Files of a folder by name (no subfolders, nor the folders themselves).
std::map<std::string, Bytes> folder_files(const std::string& folder);

// ---- The package that the install tests share ---------------------------------

extern const char* const kHardeningFailure;  // its failure message

// Every step of the sequence: a patched, compressed main entry, two content
// entries sharing their data, an extra file, a player from STUB + PROJECTOR +
// SWFTERM, a runtime library, a preview, and with open_readme the README in
// the temporary directory (post-install action 3; else none).
std::string hardening_manifest(bool open_readme);
std::map<std::string, Bytes> hardening_files();

// The files in the order the sequence writes them: folder (w: Windows, t:
// temporary) and name.
struct Step {
    char folder;
    const char* name;
};
extern const Step kSteps[6];
enum { SCR, EXTRA, PLAYER, RUNTIME, PREVIEW, README, STEPS };
const Bytes* file_of(const InstallOutcome& o, const Step& step);

// Checks a failed install of the package against the sequence's failure
// rules, given a clean install; returns which rule applied, or with *broken
// set, how it broke them.
std::string failure_rule(const InstallOutcome& got, const InstallOutcome& clean, bool* broken);
