// Writes seed corpora for the fuzz targets with the project's own writer:
// a small archive with every kind of entry, a compressed stream, a scrambled
// configuration block and a stream carrying the marker; for the packager,
// manifests, installers that scrpack built from them, and round-trip inputs.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "archive/archive.h"
#include "config/config_block.h"
#include "fuzz/scrpack_fixture.h"
#include "support/codec_runs.h"
#include "support/pe_fixture.h"
#include "tools/scrpack/scrpack.h"
#include "transfer/transfer.h"

namespace {

void write_bytes(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

std::string read_text(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, got);
    std::fclose(f);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR (DIR/<target>/ must exist)\n");
        return 2;
    }
    std::string dir = argv[1];
    for (const char* target :
         {"archive_fuzz", "codec_fuzz", "roundtrip_fuzz", "config_fuzz", "patcher_fuzz", "pe_fuzz",
          "manifest_fuzz", "verify_fuzz", "pack_roundtrip_fuzz"}) {
        std::error_code ec;
        std::filesystem::create_directories(dir + "/" + target, ec);
    }
    std::string text;
    for (int i = 0; i < 200; i++)
        text += "The quick brown fish swims past the coral, line " + std::to_string(i) + ".\n";
    std::string source = dir + "/source.txt";
    write_bytes(source, text.data(), text.size());

    // A compressed stream on its own.
    FileHandle in = file_open_read(source.c_str());
    FileHandle out =
        file_create((dir + "/codec_fuzz/text.rc").c_str(), FILE_CREATE_ALWAYS, nullptr);
    compress_file(in, out, uint32_t(text.size()));
    file_close(out);
    file_close(in);
    write_bytes(dir + "/roundtrip_fuzz/text", text.data(), 600);

    // An archive with stored, scrambled, compressed, inline and alias entries.
    static TransferWorkspace workspace;  // large: static
    transfer_allow_compression(&workspace);
    ArchiveWriter writer;
    archive_writer_init(&writer, &workspace, nullptr);
    archive_open_write(&writer, (dir + "/archive_fuzz/installer.bin").c_str());
    const char stub[] = "MZ this is not a program";
    archive_add_memory(&writer, reinterpret_cast<const uint8_t*>(stub), sizeof stub, "STUB", 0);
    archive_add_file(&writer, source.c_str(), "PROJECTOR", ARCHIVE_COMPRESS);
    archive_add_memory(&writer, reinterpret_cast<const uint8_t*>(stub), sizeof stub, "SWFTERM",
                       0x5A);
    archive_add_alias(&writer, "PREVIEWSWF", "PROJECTOR");
    archive_add_inline(&writer, "RT", reinterpret_cast<const uint8_t*>("inline"), 6);
    archive_close(&writer);

    // A scrambled configuration block.
    ConfigBlock block;
    config_init(&block);
    config_put_text(block.data.scr_file_name, "Aquarium.scr");
    config_put_text(block.data.main_entry, "SAVER");
    config_put_int32(block.data.progress_total, 123456);
    scramble_config(&block);
    write_bytes(dir + "/config_fuzz/block", &block, sizeof block);

    // A stream with the marker, behind the patcher's four option bytes.
    const Bytes marker = with_marker(Bytes(8), 0);
    std::string patch = std::string("\x07\x14\x01\x02", 4) + text.substr(0, 300) +
                        std::string(marker.begin(), marker.end()) + std::string(40, '\0') +
                        text.substr(300, 200);
    write_bytes(dir + "/patcher_fuzz/marker", patch.data(), patch.size());

    // Manifests, and the installers scrpack builds from them (one with a
    // compressed entry of three blocks).
    const std::string& fixture = scrpack_fixture_dir();
    std::vector<std::string> manifests = scrpack_seed_manifests();
    manifests.push_back(manifests[0] + test_entry({"MOVIE", "noise.bin"}));
    write_file((fixture + "/noise.bin").c_str(), pattern_bytes(25000, 3));
    int built = 0;
    for (size_t i = 0; i < manifests.size(); i++) {
        const std::string name = "manifest" + std::to_string(i);
        write_bytes(dir + "/manifest_fuzz/" + name + ".toml", manifests[i].data(),
                    manifests[i].size());
        write_bytes(fixture + "/m.toml", manifests[i].data(), manifests[i].size());
        std::ostringstream out, err;
        Console console{out, err, true, false};
        const std::string installer = dir + "/verify_fuzz/" + name + ".exe";
        if (command_build(fixture + "/m.toml", installer, fixture + "/stub.bin", console) == 0) {
            built++;
        } else {
            std::fprintf(stderr, "make_seeds: %s does not build: %s", name.c_str(),
                         err.str().c_str());
        }
    }
    // Signed: the first installer with PE headers in front of its program
    // (the entry is stored, so it still reads through) and a certificate
    // table after its directory; the archive fuzzer gets it too.
    Bytes signed_installer = read_file((dir + "/verify_fuzz/manifest0.exe").c_str());
    Bytes image = fixture_pe_image(false);
    write_file((dir + "/pe_fuzz/pe32.exe").c_str(), image);
    write_file((dir + "/pe_fuzz/pe32plus.exe").c_str(), fixture_pe_image(true));
    if (signed_installer.size() > 1024) {
        std::copy(image.begin(), image.begin() + 512, signed_installer.begin());
        fixture_sign(&signed_installer, false, 300);
        write_file((dir + "/verify_fuzz/signed.exe").c_str(), signed_installer);
        write_file((dir + "/archive_fuzz/signed.exe").c_str(), signed_installer);
    } else {
        built = -1;
    }
    std::filesystem::copy_file(dir + "/archive_fuzz/installer.bin",
                               dir + "/verify_fuzz/installer.bin",
                               std::filesystem::copy_options::overwrite_existing);

    // Round-trip inputs: flags, then per entry storage, key, 16-bit length, bytes.
    const std::string rt[] = {
        std::string("\0\0\0\x64\0", 5) + text.substr(0, 100) +         // SAVER compressed, 100
            std::string("\x01\x5A\x32\0", 4) + text.substr(100, 50) +  // PROJECTOR stored, xor
            std::string("\x02\0\x0A\0", 4) + "inline ten" +            // E2 inline
            std::string("\x81\0\0\0", 4),                              // E3: PROJECTOR's file
        std::string("\x01\x01\0\x10\x27", 5) + text.substr(0, 2000) +  // no_patch, 10000 bytes
            std::string("\0\0\0\0", 4),                                // empty PROJECTOR
    };
    for (size_t i = 0; i < sizeof rt / sizeof rt[0]; i++) {
        write_bytes(dir + "/pack_roundtrip_fuzz/seed" + std::to_string(i), rt[i].data(),
                    rt[i].size());
    }
    if (built != int(manifests.size())) return 1;
    return read_text(dir + "/archive_fuzz/installer.bin").empty() ? 1 : 0;
}
