// Writes seed corpora for the fuzz targets with the project's own writer:
// a small archive with every kind of entry, a compressed stream, a scrambled
// configuration block and a stream carrying the marker.
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/archive.h"
#include "codec/codec.h"
#include "config/config_block.h"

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
    std::string text;
    for (int i = 0; i < 200; i++) text += "The quick brown fish swims past the coral, line " + std::to_string(i) + ".\n";
    std::string source = dir + "/source.txt";
    write_bytes(source, text.data(), text.size());

    // A compressed stream on its own.
    FileHandle in = file_open_read(source.c_str());
    FileHandle out = file_create((dir + "/codec_fuzz/text.rc").c_str(), FILE_CREATE_ALWAYS, nullptr);
    codec_compress(in, out, uint32_t(text.size()));
    file_close(out);
    file_close(in);
    write_bytes(dir + "/roundtrip_fuzz/text", text.data(), 600);

    // An archive with stored, scrambled, compressed, inline and alias entries.
    archive_reset_errors(1);
    out = archive_open_write((dir + "/archive_fuzz/installer.bin").c_str());
    const char stub[] = "MZ this is not a program";
    archive_add_memory(reinterpret_cast<const uint8_t*>(stub), sizeof stub, "STUB", 0);
    archive_add_file(source.c_str(), "PROJECTOR", TRANSFER_COMPRESS);
    archive_add_memory(reinterpret_cast<const uint8_t*>(stub), sizeof stub, "SWFTERM", 0x5A);
    archive_add_alias("PREVIEWSWF", "PROJECTOR");
    archive_add_inline("RT", reinterpret_cast<const uint8_t*>("inline"), 6);
    archive_close(out);

    // A scrambled configuration block.
    ConfigBlock block;
    config_init(&block);
    config_put_text(block.data.scr_file_name, "Aquarium.scr");
    config_put_text(block.data.main_entry, "SAVER");
    config_put_int32(block.data.progress_total, 123456);
    scramble_config(&block);
    write_bytes(dir + "/config_fuzz/block", &block, sizeof block);

    // A stream with the marker, behind the patcher's four option bytes.
    std::string patch = std::string("\x07\x14\x01\x02", 4) + text.substr(0, 300) + "1ULG2ULG" +
                        std::string(40, '\0') + text.substr(300, 200);
    write_bytes(dir + "/patcher_fuzz/marker", patch.data(), patch.size());
    return read_text(dir + "/archive_fuzz/installer.bin").empty() ? 1 : 0;
}
