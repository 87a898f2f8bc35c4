// The packager's round trip: entries of any content, storage, key byte and
// sharing, built into an installer, verify as sound and extract back to the
// bytes they were made from.
//
// Input: a flags byte (bit 0: no_patch), then per entry (at most 8): storage
// byte (low two bits: compressed, stored, inline; bit 7: the same file as an
// earlier entry, chosen by bits 4-6), key byte, 16-bit length, then the
// entry's bytes, repeated to the length when the input runs out.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "format/little_endian.h"
#include "fuzz/scrpack_fixture.h"
#include "tools/scrpack/scrpack.h"

namespace fs = std::filesystem;

namespace {

struct EntryPlan {
    std::string name;
    std::string file;
    int storage;  // 0 compressed, 1 stored, 2 inline
    uint8_t key;
    Bytes bytes;
};

const char* const kStorage[] = {"compressed", "stored", "inline"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool no_patch = data[0] & 1;
    size_t at = 1;
    std::vector<EntryPlan> plans;
    while (plans.size() < 8 && at + 4 <= size) {
        EntryPlan s;
        const uint8_t storage = data[at];
        s.storage = (storage & 3) % 3;
        s.key = data[at + 1];
        size_t length = load_le16(data + at + 2);
        at += 4;
        const size_t index = plans.size();
        s.name = index == 0 ? "SAVER" : index == 1 ? "PROJECTOR" : "E" + std::to_string(index);
        if (index == 0 && s.storage == 2) s.storage = 0;  // the main entry has a data area
        if (s.storage == 2 && length > 16) length %= 17;
        if (!no_patch && index == 0 && length < 28) length = 28;
        const size_t take = std::min(length, size - at);
        s.bytes.assign(data + at, data + at + take);
        at += take;
        for (size_t i = take; i < length; i++)
            s.bytes.push_back(take ? s.bytes[i % take] : uint8_t(i));
        if (!no_patch && index == 0) {
            const size_t place = std::min<size_t>({length / 3, length - 28, 10000});
            put_marker(s.bytes, place);
        }
        s.file = "f" + std::to_string(index) + ".bin";
        if ((storage & 0x80) && index > 0) {
            const EntryPlan& earlier = plans[((storage >> 4) & 7) % index];
            s.file = earlier.file;
            s.bytes = earlier.bytes;
            if (s.storage == 2 && s.bytes.size() > 16) s.storage = 1;
        }
        plans.push_back(s);
    }
    if (plans.size() < 2) return 0;

    const std::string dir = scrpack_fixture_dir() + "/roundtrip";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    std::string manifest =
        "[installer]\nscr_file_name = \"S.scr\"\nplayer_file_name = \"P.exe\"\n"
        "main_entry = \"SAVER\"\n";
    if (no_patch) manifest += "no_patch = true\n";
    for (const EntryPlan& s : plans) {
        write_file((dir + "/" + s.file).c_str(), s.bytes);
        manifest += test_entry(
            {s.name.c_str(), s.file.c_str(), kStorage[s.storage], s.storage == 1 ? s.key : -1});
    }
    write_file((dir + "/m.toml").c_str(), Bytes(manifest.begin(), manifest.end()));

    std::ostringstream out, err;
    Console console{out, err, true, false};
    const std::string installer = dir + "/out.exe";
    int status =
        command_build(dir + "/m.toml", installer, scrpack_fixture_dir() + "/stub.bin", console);
    if (status == 2 && err.str().find("marker") != std::string::npos) return 0;  // placed unseen
    if (status != 0) {
        std::fprintf(stderr, "build failed (%d): %s\n%s", status, err.str().c_str(),
                     manifest.c_str());
        std::abort();
    }
    if (command_verify(installer, console) != 0) {
        std::fprintf(stderr, "verify: %s%s\n", out.str().c_str(), err.str().c_str());
        std::abort();
    }
    if (command_extract(installer, {}, dir + "/x", console) != 0) {
        std::fprintf(stderr, "extract: %s\n", err.str().c_str());
        std::abort();
    }
    for (const EntryPlan& s : plans) {
        if (read_file((dir + "/x/" + s.name).c_str()) != s.bytes) {
            std::fprintf(stderr, "entry %s came back changed\n", s.name.c_str());
            std::abort();
        }
    }
    fs::remove_all(dir, ec);
    return 0;
}
