// The rows of the bad-input table that the other tests do not show: what
// scrpack says of oversized counts and lengths in an archive, of a disk that
// fills up while it extracts, and (on Windows) of a locked output file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "archive/archive.h"
#include "codec/codec.h"
#include "hardening_support.h"
#include "os/file.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// entry_offset_: where the movie's data lie.
class BadInput : public BuiltPackageTest {
  protected:
    BadInput() : BuiltPackageTest("bad_input", "MOVIE") {}
};

TEST_F(BadInput, OversizedCountsAndLengthsAreReportedNotFollowed) {
    const std::string bad = package_.path("bad.exe");
    const std::string no_directory =
        "scrpack: " + bad +
        ": no archive directory at its end: not an installer or screensaver "
        "file, or damaged\n";
    // The stream of MOVIE claiming 4 GiB, its block 0 sealed again.
    Bytes huge = good_;
    put_le32(&huge[entry_offset_ + 6], 0xFFFFFFF0u);
    huge[entry_offset_ + 2] = uint8_t(codec_block_checksum(&huge[entry_offset_ + 6], 4));
    huge[entry_offset_ + 3] = uint8_t(codec_block_checksum(&huge[entry_offset_ + 6], 4) >> 8);
    Bytes huge_recorded = edit_directory(huge, records_, [&](uint8_t* plain) {
        put_le32(record_named(plain, records_, "MOVIE") + 27, 0x7FFFFFF0u);
    });
    struct Case {
        const char* what;
        Bytes file;
        std::string verify_out;  // empty: verify finds no directory
    } cases[] = {
        {"a count of 200 records",
         edit_directory(good_, records_, [&](uint8_t* plain) { plain[40 * (records_ - 1)] = 200; }),
         ""},
        {"a count of 0",
         edit_directory(good_, records_, [&](uint8_t* plain) { plain[40 * (records_ - 1)] = 0; }),
         ""},
        {"a data size of 2 GiB",
         edit_directory(good_, records_,
                        [&](uint8_t* plain) {
                            put_le32(record_named(plain, records_, "EXTRA") + 23, 0x7FFFFFFFu);
                        }),
         "EXTRA            DAMAGED: its data (2147483647 bytes at "},
        {"a negative data offset",
         edit_directory(good_, records_,
                        [&](uint8_t* plain) {
                            put_le32(record_named(plain, records_, "RT") + 19, 0x80000000u);
                        }),
         "RT               DAMAGED: its record is damaged: a negative offset or size"},
        {"an inline length of 200",
         edit_directory(good_, records_,
                        [&](uint8_t* plain) { record_named(plain, records_, "README")[0] = 200; }),
         "README           DAMAGED: its inline length -56 is outside 0 to 16"},
        {"a stream that states 4 GiB", huge,
         "MOVIE            DAMAGED: the stream holds 4294967280 bytes but the record says 12000"},
        {"a stream and record that state 4 GiB and 2 GiB", huge_recorded,
         "MOVIE            DAMAGED: the stream holds 4294967280 bytes but the record says "
         "2147483632"},
    };
    for (const Case& c : cases) {
        write_file(bad.c_str(), c.file);
        ScrpackResult verify = run_scrpack({"verify", bad});
        ScrpackResult extract = run_scrpack({"extract", bad, "-C", package_.path("x")});
        EXPECT_EQ(verify.status, 1) << c.what;
        EXPECT_EQ(extract.status, 1) << c.what;
        if (c.verify_out.empty()) {
            EXPECT_EQ(verify.err, no_directory) << c.what;
        } else {
            EXPECT_NE(verify.out.find(c.verify_out), std::string::npos) << c.what << "\n"
                                                                        << verify.out;
            EXPECT_NE(verify.err.find(" of " + std::to_string(records_) + " entries damaged"),
                      std::string::npos)
                << c.what;
            EXPECT_NE(extract.err.find(" is damaged: "), std::string::npos) << c.what;
        }
        std::error_code ec;
        fs::remove_all(package_.path("x"), ec);
    }
}

// The configuration block lies scrambled in the stub's stored bytes: a
// changed data byte garbles the rest of the block, which the seal sees; a
// changed marker or length leaves no configuration at all.
TEST_F(BadInput, ADamagedConfigurationBlock) {
    const std::string bad = package_.path("bad.exe");
    const size_t block = 1024;  // where the stand-in stub keeps it
    Bytes data = good_;
    data[block + 8 + 30] ^= 0xFF;
    write_file(bad.c_str(), data);
    ScrpackResult verify = run_scrpack({"verify", bad});
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.out.rfind("seal: mismatch\n", 0), 0u) << verify.out;
    EXPECT_EQ(verify.out.find("DAMAGED"), std::string::npos) << "every entry reads through";
    ScrpackResult shown = run_scrpack({"config", bad});
    EXPECT_EQ(shown.status, 1);
    EXPECT_NE(shown.err.find(": the seal fails: its CRC-32 is "), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("; the configuration may read garbled\n"), std::string::npos);
    EXPECT_EQ(shown.out.find("scr_file_name = \"Aquarium.scr\""), std::string::npos)
        << "the name reads garbled";
    EXPECT_EQ(run_scrpack({"config", "--json", bad}).status, 1) << "as the text's";

    for (size_t at : {block, block + 4}) {
        Bytes header = good_;
        header[at] ^= 0xFF;
        write_file(bad.c_str(), header);
        verify = run_scrpack({"verify", bad});
        EXPECT_EQ(verify.status, 1) << at;
        EXPECT_EQ(verify.out.rfind("seal: mismatch\n", 0), 0u) << at;
        shown = run_scrpack({"config", bad});
        EXPECT_EQ(shown.status, 1) << at;
        EXPECT_NE(
            shown.err.find(" is not an installer: its first entry carries no configuration\n"),
            std::string::npos)
            << at << shown.err;
    }
}

// A disk that fills up while scrpack extracts: each write to an extracted
// file failing or coming short in turn. The entry being written is named as
// not written, its partial file removed, and the rest are still written
// whole. (Each entry is first read through to the null device, which takes
// as many writes as its file; those writes are left alone.)
TEST_F(BadInput, ADiskThatFillsUpWhileExtracting) {
    const std::string x = package_.path("x");
    // Writes of each entry alone, in the order extract takes them.
    std::vector<std::pair<std::string, uint32_t>> writes;
    std::vector<std::string> names;
    {
        TestArchives archives;
        ArchiveReader* in = &archives.reader;
        ASSERT_NE(archive_open_read(in, package_.path("out.exe").c_str()), kFileInvalid);
        for (int i = 0; i < archive_entry_count(in); i++) {
            char name[ARCHIVE_NAME_SIZE + 1];
            entry_name(archive_entry_at(in, i), name);
            names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        file_fault_clear();
        ASSERT_EQ(run_scrpack({"extract", package_.path("out.exe"), name, "-C", x}).status, 0);
        writes.push_back({name, file_op_count(FILE_OP_WRITE)});
    }
    int cases = 0;
    for (FileFault fault : {FILE_FAULT_FAIL, FILE_FAULT_SHORT}) {
        uint32_t nth = 0;
        for (const auto& [failing, count] : writes) {
            // Every write of an entry goes to its file: it is expanded once,
            // straight into it, so no write can fail the entry as damaged.
            for (uint32_t k = 1; k <= count; k++) {
                std::error_code ec;
                fs::remove_all(x, ec);
                file_fault_clear();
                file_fault_inject(FILE_OP_WRITE, nth + k, fault);
                ScrpackResult r = run_scrpack({"extract", package_.path("out.exe"), "-C", x});
                file_fault_clear();
                cases++;
                std::string label = failing + ", write " + std::to_string(k);
                EXPECT_EQ(r.status, 1) << label;
                EXPECT_NE(r.err.find("scrpack: writing " + (fs::path(x) / failing).string() +
                                     " failed (" + failing +
                                     " itself reads through: is the disk full?)\n"),
                          std::string::npos)
                    << label << r.err;
                EXPECT_EQ(r.err.find("damaged"), std::string::npos) << label << r.err;
                for (const auto& [name, file] : package_.entries()) {
                    if (name == failing)
                        EXPECT_FALSE(fs::exists(x + "/" + name)) << label;
                    else
                        EXPECT_EQ(package_.get("x/" + name), package_.get(file)) << label << name;
                }
                size_t left = 0;  // no working file beside them
                for (auto& e : fs::directory_iterator(x)) left += bool(e.path().has_filename());
                EXPECT_EQ(left, names.size() - 1) << label;
            }
            nth += count;
        }
    }
    EXPECT_GE(cases, 2 * int(names.size()));
    std::printf("extract with each write to a file failing or coming short: %d cases\n", cases);
}

#ifdef _WIN32
// Another program holds the output or an extracted file open without sharing.
TEST_F(BadInput, ALockedTargetFile) {
    const std::string out = package_.path("out.exe");
    HANDLE lock = CreateFileA(out.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    ScrpackResult r = package_.build();
    CloseHandle(lock);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(
                  "scrpack: writing " + out + " failed while renaming " + out + ".part to it: ", 0),
              0u)
        << r.err;
    EXPECT_FALSE(fs::exists(out + ".part"));
    EXPECT_EQ(package_.get("out.exe"), good_) << "the locked file is untouched";

    const std::string x = package_.path("x");
    fs::create_directories(x);
    write_file((x + "/MOVIE").c_str(), bytes_of("in use"));
    lock = CreateFileA((x + "/MOVIE").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    r = run_scrpack({"extract", out, "-C", x});
    CloseHandle(lock);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("scrpack: cannot create " + (fs::path(x) / "MOVIE").string()),
              std::string::npos)
        << r.err;
    EXPECT_EQ(package_.get("x/MOVIE"), bytes_of("in use"));
    EXPECT_EQ(package_.get("x/SAVER"), package_.get("saver.scr")) << "the others are written";
}
#endif

}  // namespace
