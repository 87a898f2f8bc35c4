// The seal of a small installer made by scrpack: every single-bit change of
// the file makes verify fail, but in the two PE header fields that signing
// rewrites; a mismatch still lets extract write what reads through; an
// installer without a seal reads as before.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "archive/archive.h"
#include "hardening_support.h"

namespace fs = std::filesystem;

namespace {

// entry_offset_: where the projector's data lie.
class Seal : public BuiltPackageTest {
  protected:
    Seal() : BuiltPackageTest("seal", "PROJECTOR") {}
};

bool signing_field(size_t at) {
    return (at >= kStandInChecksum && at < kStandInChecksum + 4) ||
           (at >= kStandInCertificateEntry && at < kStandInCertificateEntry + 8);
}

// Every byte natively; under Wine, whose file calls are slow, the PE header's
// first 256 bytes, the fields signing rewrites, the configuration block's
// first 64, the directory and one byte in 13 elsewhere.
bool swept(size_t at, size_t directory) {
#ifdef _WIN32
    return at < 0x100 || signing_field(at) || (at >= 1024 && at < 1024 + 64) || at >= directory ||
           at % 13 == 0;
#else
    (void)at;
    (void)directory;
    return true;
#endif
}

// What verify and the installer decide first, through the same calls: the
// directory found, then the seal checked against the bytes. Its
// configuration says the installer was sealed (scrpack marks every one it
// builds), so a missing seal fails too.
const char* first_checks(const std::string& path) {
    TestArchives archives;
    ArchiveReader* in = &archives.reader;
    if (archive_open_read(in, path.c_str()) == kFileInvalid) return "no directory";
    int state = archive_check_seal(in, archive_input_end(in)->end, 1, nullptr);
    archive_close(in);
    return state == ARCHIVE_SEAL_SOUND      ? "seal ok"
           : state == ARCHIVE_SEAL_MISMATCH ? "seal mismatch"
           : state == ARCHIVE_SEAL_MISSING  ? "seal missing"
           : state == ARCHIVE_SEAL_NONE     ? "no seal found"
                                            : "seal unreadable";
}

// Each bit of each swept byte flipped in turn and run through verify's first
// checks; the whole of scrpack verify runs on one bit of every 47th byte and
// every bit of the fields signing rewrites.
TEST_F(Seal, EverySingleBitChangeOutsideTheSigningFieldsFailsVerify) {
    const std::string bad = package_.path("bad.exe");
    const size_t directory = good_.size() - size_t(records_) * ARCHIVE_RECORD_SIZE;
    // One copy, each bit flipped in place and put back.
    write_file(bad.c_str(), good_);
    std::fstream file(bad, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.is_open());
    auto put_byte = [&](size_t at, uint8_t value) {
        file.seekp(std::streamoff(at));
        file.put(char(value));
        file.flush();
        ASSERT_TRUE(file.good());
    };
    Tally tally;
    size_t bits = 0, verified = 0;
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < good_.size() && !HasFailure(); at++) {
        if (!swept(at, directory)) continue;
        const char* expected = signing_field(at) ? "seal ok"
                               : at >= directory ? "no directory"
                                                 : "seal mismatch";
        for (int bit = 0; bit < 8 && !HasFailure(); bit++) {
            put_byte(at, uint8_t(good_[at] ^ (1 << bit)));
            const std::string label = "byte " + std::to_string(at) + " bit " + std::to_string(bit);
            const char* got = first_checks(bad);
            bits++;
            // A changed bit in the directory can leave one that opens with
            // fewer records (the count) or garbled newer ones, the seal's
            // among them: then the seal is missing or does not match.
            bool other_directory = at >= directory && (strcmp(got, "seal missing") == 0 ||
                                                       strcmp(got, "seal mismatch") == 0);
            if (!other_directory) {
                EXPECT_STREQ(got, expected) << label;
            }
            tally[std::string(at >= directory     ? "in the directory: "
                              : signing_field(at) ? "in a signing field: "
                                                  : "in front of the directory: ") +
                  got]++;
            if (signing_field(at) || other_directory || (at % 47 == 0 && bit == int(at % 8))) {
                ScrpackResult verify = run_scrpack({"verify", "-q", bad});
                verified++;
                EXPECT_EQ(verify.status, signing_field(at) ? 0 : 1)
                    << label << verify.out << verify.err;
                if (at < directory && !signing_field(at)) {
                    EXPECT_EQ(verify.out.rfind("seal: mismatch\n", 0), 0u) << label << verify.out;
                }
            }
            put_byte(at, good_[at]);
        }
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "seal sweep: %zu single-bit changes of the installer's %zu bytes, %zu of them "
        "through scrpack verify (%.1f s):\n%s",
        bits, good_.size(), verified, seconds, tally_text(tally).c_str());
    EXPECT_EQ(tally["in a signing field: seal ok"], 12 * 8);
}

TEST_F(Seal, AMismatchIsReportedAndWhatReadsThroughIsStillExtracted) {
    Bytes changed = good_;
    changed[entry_offset_ + 100] ^= 0x04;  // a stored entry: no block checksum of its own
    const std::string bad = package_.path("bad.exe"), x = package_.path("x");
    write_file(bad.c_str(), changed);

    ScrpackResult verify = run_scrpack({"verify", bad});
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.out.rfind("seal: mismatch\n", 0), 0u) << verify.out;
    EXPECT_EQ(verify.out.find("DAMAGED"), std::string::npos) << "each entry reads through";
    EXPECT_NE(verify.err.find("scrpack: " + bad + ": the seal fails: its CRC-32 is "),
              std::string::npos)
        << verify.err;

    ScrpackResult extract = run_scrpack({"extract", bad, "-C", x});
    EXPECT_EQ(extract.status, 1);
    EXPECT_NE(extract.err.find("; extracting the entries that read through\n"), std::string::npos)
        << extract.err;
    for (const auto& [entry, file] : package_.entries()) {
        Bytes expected = package_.get(file);
        if (entry == "PROJECTOR") expected[100] ^= 0x04;
        EXPECT_EQ(read_file((x + "/" + entry).c_str()), expected) << entry;
    }

    // A file with bytes added in front of the directory: another length.
    Bytes longer = good_;
    longer.insert(longer.end() - long(records_) * ARCHIVE_RECORD_SIZE, 0);
    write_file(bad.c_str(), longer);
    verify = run_scrpack({"verify", bad});
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(
        verify.err.find("the seal fails: it covers " +
                        std::to_string(good_.size() - size_t(records_) * 40) + " bytes, but " +
                        std::to_string(longer.size() - size_t(records_) * 40) +
                        " lie in front of the directory"),
        std::string::npos)
        << verify.err;
}

TEST_F(Seal, AnInstallerWithoutASealReadsAsBefore) {
    const std::string old = package_.path("old.exe");
    write_file(old.c_str(), without_seal(good_, records_));
    ScrpackResult verify = run_scrpack({"verify", old});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out.rfind("not sealed\n", 0), 0u) << verify.out;
    EXPECT_NE(verify.out.find(": all " + std::to_string(records_ - 1) +
                              " entries sound, configuration readable"),
              std::string::npos)
        << verify.out;
    ScrpackResult list = run_scrpack({"list", old});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out.find("INSTALLER.SEAL"), std::string::npos);

    // Sealed by its configuration's word, but the seal's record gone from the
    // directory (as a changed count drops it): refused.
    Bytes dropped = without_seal(good_, records_);
    memcpy(dropped.data() + kStandInConfig, good_.data() + kStandInConfig, sizeof(ConfigBlock));
    write_file(old.c_str(), dropped);
    verify = run_scrpack({"verify", old});
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.out.rfind("seal: missing\n", 0), 0u) << verify.out;
    EXPECT_NE(verify.err.find("the seal fails: its configuration says it was sealed, but its "
                              "directory holds no INSTALLER.SEAL entry"),
              std::string::npos)
        << verify.err;

    // Unsealed, a changed stored byte goes unseen, as it always did.
    Bytes changed = without_seal(good_, records_);
    changed[entry_offset_ + 100] ^= 0x04;
    write_file(old.c_str(), changed);
    EXPECT_EQ(run_scrpack({"verify", old}).status, 0);
}

}  // namespace
