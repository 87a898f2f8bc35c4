// scrpack build with each read and each write of the file layer failing, or
// coming short, in turn: the build either succeeds with an installer that
// is byte for byte the clean one, or fails with status 1, a message, and no
// output or partial file left behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/archive.h"
#include "hardening_support.h"
#include "os/file.h"

namespace fs = std::filesystem;

namespace {

TEST(BuildFaults, EveryReadAndWriteFailsOrComesShortInTurn) {
    SmallPackage package("build_faults");
    file_fault_clear();
    ScrpackResult clean = package.build();
    ASSERT_EQ(clean.status, 0) << clean.err;
    const uint32_t calls[2] = {file_op_count(FILE_OP_READ), file_op_count(FILE_OP_WRITE)};
    const Bytes good = package.get("out.exe");
    ASSERT_GT(calls[FILE_OP_READ], 3u);
    ASSERT_GT(calls[FILE_OP_WRITE], 3u);
    const std::string out = package.path("out.exe");

    Tally tally;
    int cases = sweep_faults(
        calls, true, [&](FileOp op, uint32_t nth, FileFault fault, const std::string& label) {
            std::error_code ec;
            fs::remove(out, ec);
            file_fault_clear();
            file_fault_inject(op, nth, fault);
            ScrpackResult r = package.build();
            file_fault_clear();
            if (r.status == 0) {
                tally["succeeded, the same bytes as the clean build"]++;
                EXPECT_EQ(package.get("out.exe"), good) << label;
                EXPECT_EQ(run_scrpack({"verify", out}).status, 0) << label;
            } else {
                tally["status 1, message, nothing left behind"]++;
                EXPECT_EQ(r.status, 1) << label << ": " << r.err;
                // Before writing, the trial of the entry of storage "auto" reads its file.
                bool writing = r.err.rfind("scrpack: writing " + out + " failed while ", 0) == 0;
                bool trying = r.err.rfind(
                                  "scrpack: reading rt.dll failed while trying entry 'RT' "
                                  "compressed\n",
                                  0) == 0;
                EXPECT_TRUE(writing || trying) << label << ": " << r.err;
                if (trying) tally["status 1, the storage trial's read failed"]++;
                EXPECT_FALSE(fs::exists(out)) << label;
                EXPECT_FALSE(fs::exists(out + ".part")) << label;
            }
            return r.status != 0;
        });
    // Extraction of the clean installer gives back every entry's file.
    ScrpackResult x = run_scrpack({"extract", out, "-C", package.path("x")});
    ASSERT_EQ(x.status, 0) << x.err;
    for (const auto& [name, file] : package.entries())
        EXPECT_EQ(package.get("x/" + name), package.get(file)) << name;
    std::printf("build fault injection: %d cases (%u reads, %u writes in a clean build)\n%s", cases,
                calls[FILE_OP_READ], calls[FILE_OP_WRITE], tally_text(tally).c_str());
}

}  // namespace
