// Shared by the hardening tests: a scratch folder with a small package's
// files and manifest, scrpack run in-process, and outcome counts.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/config_block.h"
#include "os/file.h"
#include "support/test_archives.h"
#include "support/test_files.h"
#include "support/test_package.h"

struct ScrpackResult {
    int status;
    std::string out;
    std::string err;
};

// scrpack's whole command line, in-process.
ScrpackResult run_scrpack(std::vector<std::string> args);

// A folder of its own (removed at the end) holding a small package: a
// stand-in stub with a PE header (stand_in_pe_stub), a screensaver with the settings
// marker, a player, a movie, an extra file, a runtime library, a README and the manifest m.toml
// naming them with every storage (compressed, stored with a key byte, inline, an alias, and one
// left to the storage trial).
class SmallPackage {
  public:
    explicit SmallPackage(const std::string& name);
    ~SmallPackage();
    SmallPackage(const SmallPackage&) = delete;
    SmallPackage& operator=(const SmallPackage&) = delete;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void put(const std::string& name, const Bytes& bytes) const;
    Bytes get(const std::string& name) const;
    // scrpack build of m.toml with the stand-in stub into out.
    ScrpackResult build(const std::string& out = "out.exe") const;
    // The entries of m.toml and the files they were made from.
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

  private:
    std::string dir_;
    std::vector<std::pair<std::string, std::string>> entries_;
};

// A test of the small package built into out.exe: SetUp builds it, keeps its
// bytes (good_) and its record count, and calls read_back() while its
// archive is open for reading.
class BuiltPackageTest : public ::testing::Test {
  protected:
    // entry: one whose data offset the test needs (entry_offset_), or nullptr.
    explicit BuiltPackageTest(const std::string& name, const char* entry = nullptr)
        : package_(name), entry_(entry) {}
    void SetUp() override;
    // Reads what the test needs of the installer, open in in.
    virtual void read_back(const ArchiveReader* in) { (void)in; }

    SmallPackage package_;
    Bytes good_;
    int records_ = 0;
    const char* entry_;
    size_t entry_offset_ = 0;
};

// Where the data of entry lies in the archive open in in.
size_t data_offset_of(const ArchiveReader* in, const char* entry);

// One run per read and per write of the file layer failing, then coming
// short, in turn: the nth call for nth from 1 to one past the calls a clean
// run made (calls, indexed by FileOp). run_case takes the fault and its label
// and says whether the run failed; with each_kind_fails, every kind of fault
// must fail some run. Returns the number of runs.
typedef std::function<bool(FileOp op, uint32_t nth, FileFault fault, const std::string& label)>
    FaultCase;
int sweep_faults(const uint32_t calls[2], bool each_kind_fails, const FaultCase& run_case);

// Outcome counts, printed as one line per outcome.
typedef std::map<std::string, int> Tally;
std::string tally_text(const Tally& tally);

// The archive file with its directory of `records` records descrambled,
// edited in place (records in file order, newest first; the last one holds
// the count) and scrambled again.
Bytes edit_directory(Bytes file, int records, const std::function<void(uint8_t* plain)>& edit);
// The record of name in a descrambled directory of `records` records.
uint8_t* record_named(uint8_t* plain, int records, const char* name);
void put_le32(uint8_t* p, uint32_t v);
// A stored (scrambled) configuration as an older build wrote it: without the
// mark that says its installer was sealed.
ConfigBlock without_seal_mark(ConfigBlock stored);
// The sealed archive file as an older build wrote it: the same bytes, its
// directory of `records` records less the seal, and the configuration at
// config_at (the first entry is stored at offset 0) without the seal mark.
Bytes without_seal(const Bytes& file, int records, size_t config_at = kStandInConfig);
