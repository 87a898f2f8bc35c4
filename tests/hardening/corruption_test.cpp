// A small installer made by scrpack, with each of its bytes flipped in turn
// (and cut at many lengths): the archive reader, every extraction path and
// scrpack verify either give back exactly what was packed, or say that the
// file or an entry is damaged. The archive's own extraction paths do not
// check the seal: there a stored entry's bytes, which no block checksum
// covers, can change, and then only in the flipped byte; verify's seal sees
// that change.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/archive.h"
#include "codec/codec.h"
#include "hardening_support.h"

namespace {

struct Expected {
    std::string name;
    Bytes content;
    int kind;
    int32_t offset;  // of the data area, -1 for an inline entry
    int32_t stored;
};

class Corruption : public BuiltPackageTest {
  protected:
    Corruption() : BuiltPackageTest("corruption") {}
    void read_back(const ArchiveReader* in) override {
        for (int i = 0; i < records_; i++) {
            const ArchiveEntry* e = archive_entry_at(in, i);
            char name[ARCHIVE_NAME_SIZE + 1];
            entry_name(e, name);
            Expected x{name, {}, entry_kind(e), -1, 0};
            if (x.kind != ARCHIVE_KIND_INLINE) {
                x.offset = entry_data_offset(e);
                x.stored = entry_stored_size(e);
            }
            for (const auto& [entry, file] : package_.entries())
                if (entry == x.name) x.content = package_.get(file);
            // The stub with its configuration patched in, and the texts as
            // written: build makes both, stored.
            if (x.name == "INSTALLER" || x.name == kTextEntryName) {
                x.content = Bytes(good_.begin() + x.offset, good_.begin() + x.offset + x.stored);
            }
            if (x.name == ARCHIVE_SEAL_NAME) {  // the seal that build added
                uint8_t seal[ARCHIVE_INLINE_MAX];
                int length = 0;
                ASSERT_TRUE(archive_read_inline(in, ARCHIVE_SEAL_NAME, seal, &length));
                x.content = Bytes(seal, seal + length);
            }
            expected_.push_back(x);
        }
    }

    // The stored entry whose data area holds offset, or nullptr.
    const Expected* stored_at(size_t offset) const {
        for (const Expected& x : expected_) {
            if (x.kind == ARCHIVE_KIND_STORED && offset >= size_t(x.offset) &&
                offset < size_t(x.offset) + size_t(x.stored))
                return &x;
        }
        return nullptr;
    }

    // Runs every reading path over path; the outcome's name. flipped is the
    // changed offset, or -1 for a cut file.
    std::string outcome(const std::string& path, long flipped, const std::string& label);
    bool sampled(size_t at) const;

    std::vector<Expected> expected_;
    uint8_t memory_[1 << 16];
};

std::string Corruption::outcome(const std::string& path, long flipped, const std::string& label) {
    ScrpackResult verify = run_scrpack({"verify", path});
    EXPECT_TRUE(verify.status == 0 || verify.status == 1) << label;

    TestArchives archives;
    ArchiveReader* in = &archives.reader;
    if (archive_open_read(in, path.c_str()) == kFileInvalid) {
        // Read whole, no directory: the installer shows its damaged-file message.
        EXPECT_EQ(archive_open_stage(in), ARCHIVE_STAGE_READ) << label;
        EXPECT_EQ(verify.status, 1) << label;
        EXPECT_NE(verify.err.find("no archive directory at its end"), std::string::npos)
            << label << verify.err;
        return "no directory found: damaged-file message; verify status 1";
    }
    bool changed_unseen = false, failed = false;
    const Expected* stored = flipped >= 0 ? stored_at(size_t(flipped)) : nullptr;
    const std::string out = package_.path("extracted");
    for (const Expected& x : expected_) {
        // Any difference may only be the flipped byte of a stored entry.
        auto check = [&](const Bytes& got, int ok, const char* how) {
            if (!ok) {
                failed = true;
                return;
            }
            if (got == x.content) return;
            Bytes flip = x.content;
            bool one_byte = stored == &x && size_t(flipped - x.offset) < flip.size();
            if (one_byte) flip[size_t(flipped - x.offset)] ^= 0xFF;
            EXPECT_TRUE(one_byte && got == flip)
                << label << ": " << x.name << " " << how << " succeeded with other bytes";
            changed_unseen = true;
        };
        archive_reset_errors(in, 1);
        int ok = archive_extract(in, x.name.c_str(), out.c_str());
        check(read_file(out.c_str()), ok, "to a file");
        if (x.kind != ARCHIVE_KIND_INLINE) {
            archive_reset_errors(in, 1);
            ok = archive_extract_to_memory(in, x.name.c_str(), memory_, int32_t(sizeof memory_));
            size_t got = x.kind == ARCHIVE_KIND_COMPRESSED ? x.content.size() : size_t(x.stored);
            check(Bytes(memory_, memory_ + std::min(got, sizeof memory_)), ok, "to memory");
        }
    }
    // The player's way: entries appended one after another to one file.
    archive_reset_errors(in, 1);
    if (archive_set_shared_output(in, out.c_str())) {
        Bytes joined;
        int ok = 1;
        for (const char* name : {"PROJECTOR", "EXTRA", "README"}) {
            ok = ok && archive_extract(in, name, nullptr);
            for (const Expected& x : expected_)
                if (x.name == name) joined.insert(joined.end(), x.content.begin(), x.content.end());
        }
        archive_set_shared_output(in, nullptr);
        if (ok && read_file(out.c_str()) != joined) {
            EXPECT_NE(stored, nullptr) << label << ": the shared output differs";
            changed_unseen = true;
        }
        failed = failed || !ok;
    }
    archive_close(in);

    if (verify.status == 0) {
        EXPECT_FALSE(failed) << label << ": verify called sound what does not extract";
        EXPECT_FALSE(changed_unseen) << label << ": verify called sound a changed stored byte";
        return "every entry exact: verify status 0";
    }
    if (verify.out.rfind("seal: mismatch\n", 0) == 0) {
        EXPECT_NE(verify.err.find("the seal fails: "), std::string::npos) << label << verify.err;
        if (failed) {
            EXPECT_NE(verify.out.find("DAMAGED: "), std::string::npos) << label << verify.out;
            return "seal mismatch; verify names the damaged entry, its extraction fails";
        }
        return changed_unseen ? "seal mismatch: verify status 1; a stored entry's byte changed"
                              : "seal mismatch: verify status 1; every entry still exact";
    }
    EXPECT_NE(verify.out.find("DAMAGED: "), std::string::npos) << label << verify.out;
    EXPECT_NE(verify.err.find(" damaged"), std::string::npos) << label << verify.err;
    return failed ? "verify names the damaged entry, its extraction fails"
                  : "verify names a damaged record, the content still comes out exact";
}

// Every byte of the directory and of each compressed block's header and first
// bytes; a dense sample of the rest (every 23rd byte; under Wine, whose file
// calls are slow, every 97th).
bool Corruption::sampled(size_t at) const {
#ifdef _WIN32
    const size_t stride = 97;
#else
    const size_t stride = 23;
#endif
    if (at % stride == 0 || at + size_t(ARCHIVE_RECORD_SIZE) * expected_.size() >= good_.size())
        return true;
    for (const Expected& x : expected_) {
        if (x.kind != ARCHIVE_KIND_COMPRESSED || at < size_t(x.offset)) continue;
        size_t within = at - size_t(x.offset);
        if (within < 32) return true;  // block 0 and the first block's header
        if (within < size_t(x.stored) && (within - 10) % CODEC_BLOCK_SIZE < 16) return true;
    }
    return false;
}

TEST_F(Corruption, EveryByteFlippedOrADenseSample) {
    const std::string bad = package_.path("bad.exe");
    Tally tally;
    size_t flips = 0;
    for (size_t at = 0; at < good_.size(); at++) {
        if (!sampled(at)) continue;
        flips++;
        Bytes copy = good_;
        copy[at] ^= 0xFF;
        write_file(bad.c_str(), copy);
        tally[outcome(bad, long(at), "byte " + std::to_string(at))]++;
        if (HasFailure()) break;
    }
    std::printf("corruption sweep: %zu of the installer's %zu bytes flipped, one at a time:\n%s",
                flips, good_.size(), tally_text(tally).c_str());
    EXPECT_GT(tally["no directory found: damaged-file message; verify status 1"], 0);
    EXPECT_GT(tally["seal mismatch; verify names the damaged entry, its extraction fails"], 0);
    EXPECT_GT(tally["seal mismatch: verify status 1; a stored entry's byte changed"], 0);
    // Only a flip in the fields that signing rewrites leaves verify passing.
    int signing_bytes = 0;
    for (uint32_t i = 0; i < 4; i++) signing_bytes += sampled(kStandInChecksum + i);
    for (uint32_t i = 0; i < 8; i++) signing_bytes += sampled(kStandInCertificateEntry + i);
    EXPECT_EQ(tally["every entry exact: verify status 0"], signing_bytes);
}

TEST_F(Corruption, CutAtManyLengths) {
    const std::string bad = package_.path("cut.exe");
    Tally tally;
    for (size_t length = 0; length < good_.size(); length += length < 100 ? 1 : 97) {
        write_file(bad.c_str(), Bytes(good_.begin(), good_.begin() + long(length)));
        tally[outcome(bad, -1, "cut to " + std::to_string(length))]++;
        if (HasFailure()) break;
    }
    std::printf("truncation sweep:\n%s", tally_text(tally).c_str());
    EXPECT_EQ(tally.size(), 1u) << "a cut file never shows a directory";
}

}  // namespace
