// What scrpack's tests share: the fixture that runs scrpack in-process
// through its command line in a folder of its own, with a stand-in stub and
// entry files, and the sample manifest.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tools/scrpack/scrpack.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "archive/archive.h"
#include "codec/codec.h"
#include "format/little_endian.h"
#include "support/archive_fixture.h"
#include "support/pe_fixture.h"
#include "support/test_archives.h"
#include "support/test_files.h"
#include "support/test_package.h"
#include "tools/scrpack/fields.h"
#include "tools/scrpack/inspect.h"
#include "tools/scrpack/text.h"
#include "transfer/transfer.h"

namespace fs = std::filesystem;

// Holds what one in-process run of scrpack returned: its exit status and everything it wrote to
// standard output and to standard error.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// A stand-in for the installer program.
inline Bytes fake_stub() { return stand_in_stub(5000); }

// Copies the characters of the string with no terminating zero, so "Read me.\r\n" gives exactly 10
// bytes.
inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Compressible content of the given size.
inline Bytes saver_bytes(size_t size) {
    Bytes b(size);
    // The 20-character phrase repeats, and each byte is XORed with the number of its 4096-byte
    // block: bytes 0 to 4095 hold the plain phrase, bytes 4096 to 8191 are XORed with 1, and so
    // on. The conversion to uint8_t keeps only the low 8 bits of the result.
    for (size_t i = 0; i < size; i++) b[i] = uint8_t("screensaver program "[i % 20] ^ (i / 4096));
    return b;
}

inline const char* const kMinimal = kMinimalManifest;

class Scrpack : public ::testing::Test {
  public:
    void SetUp() override {
        // Each test gets a folder named after itself, relative to the working directory, so tests
        // never read each other's files.
        dir_ = std::string("sp_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::error_code ec;
        // Clears anything left in the folder by an earlier run; the error_code overload keeps a
        // missing folder from throwing.
        fs::remove_all(dir_, ec);
        fs::create_directories(dir_);
        // All the files the sample manifests name are written fresh for every test, before the
        // test body runs.
        put("stub.bin", fake_stub());
        put("saver.scr", with_marker(saver_bytes(42000), 20000));
        put("player.exe", pattern_bytes(30000, 5));
        put("movie.swf", saver_bytes(25000));
        put("readme.txt", text_bytes("Read me.\r\n"));
    }
    void TearDown() override {
        std::error_code ec;
        // Uses the non-throwing overload so that a folder that is already gone does not fail the
        // test.
        fs::remove_all(dir_, ec);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void put(const std::string& name, const Bytes& bytes) { write_file(path(name).c_str(), bytes); }
    void manifest(const std::string& text) { put("m.toml", text_bytes(text)); }
    Bytes get(const std::string& name) const { return read_file(path(name).c_str()); }

    // argv[0] is set to the program name as a real command line would have it. The argv pointers
    // point into args, which lives until the call returns.
    Result run(std::vector<std::string> args) {
        args.insert(args.begin(), "scrpack");
        std::vector<const char*> argv;
        for (auto& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        int status = scrpack_main(int(argv.size()), argv.data(), out, err, false);
        return {status, out.str(), err.str()};
    }
    // The test must call manifest() first, because this always reads m.toml from the test's
    // folder.
    Result build(const std::string& output = "out.exe") {
        return run({"build", path("m.toml"), "--stub", path("stub.bin"), "-o", path(output)});
    }
    // The configuration as the installer will read it.
    ConfigBlock config_of(const std::string& file) {
        // Zero-initialised, so a failed open or read still returns an all-zero block.
        ConfigBlock block{};
        std::ostringstream out, err;
        Console console{out, err, true, false};
        InputArchive input;
        // The reader is part of input, so it is used and closed only within this call.
        ArchiveReader* in = &input.reader;
        // EXPECT rather than ASSERT lets the method still return a block, and the error stream is
        // attached to the failure message.
        EXPECT_TRUE(open_input_archive(in, path(file), console)) << err.str();
        EXPECT_TRUE(read_installer_config(in, &block));
        archive_close(in);
        return block;
    }

    std::string dir_;
};

// The configuration of an installer, kept while a field is read from it.
struct ConfigRef {
    // The block is held by value, so the pointer from the conversion below stays valid for as long
    // as this object exists.
    ConfigBlock block;
    ConfigRef(Scrpack* test, const char* file);
    // The implicit conversion lets a ConfigRef be passed wherever a const ConfigBlock* is
    // expected.
    operator const ConfigBlock*() const { return &block; }
};

inline ConfigRef::ConfigRef(Scrpack* test, const char* file) : block(test->config_of(file)) {}

// The sample manifest with every kind of entry.
inline const std::string kFull = test_manifest(R"(scr_file_name = "Aquarium.scr"
player_file_name = "Aquarium.exe"
question_text = "Install the Aquarium screensaver? Très joli."
final_message = "Done."
show_progress = true
progress_text = "Installing the Aquarium..."
post_install_action = "open-readme"
readme_file_name = "aquarium.txt"
patch_value_a = 1
patch_value_b = 2
)" + std::string(kContentEntryLines),
                                               {{"SAVER", "saver.scr"},
                                                {"MOVIE", "movie.swf"},
                                                {"MOVIE2", "./movie.swf"},
                                                {"PROJECTOR", "player.exe", "stored", 0x5A},
                                                {"README", "readme.txt", "inline"}});

// Little-endian fields written into test images (format/little_endian.h).
inline void put_le16(Bytes& b, size_t at, uint16_t v) { store_le16(b.data() + at, v); }
// The caller must keep at + 4 within b.size(); b is not resized.
inline void put_le32(Bytes& b, size_t at, uint32_t v) { store_le32(b.data() + at, v); }
