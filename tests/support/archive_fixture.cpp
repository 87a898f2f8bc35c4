/*
 * Writes archive bytes by hand so tests can build sound and damaged archives. fixture_record lays
 * out one 40-byte record. fixture_directory puts records newest first, writes the record count
 * into byte 0 of the first-added one and scrambles the block with cipher_run_once. fixture_archive
 * puts each data record's content, XOR-ed with its key, after a prefix, fills in its offset and
 * sizes, then appends that directory.
 */
#include "support/archive_fixture.h"

#include <cstring>

#include "cipher/cipher.h"
#include "format/little_endian.h"

namespace {
void put_le32(uint8_t* p, int32_t v) { store_le32(p, uint32_t(v)); }
}  // namespace

Bytes fixture_record(const FixtureRecord& r) {
    Bytes rec(40, 0);
    rec[1] = r.kind;
    rec[2] = r.key;
    // Names longer than 16 bytes are cut to 16.
    std::memcpy(&rec[3], r.name.data(), r.name.size() < 16 ? r.name.size() : 16);
    put_le32(&rec[19], r.offset);
    put_le32(&rec[23], r.stored);
    put_le32(&rec[27], r.unpacked);
    put_le32(&rec[31], r.marker);
    rec[35] = 40;
    put_le32(&rec[36], 0x474C5545);
    if (r.kind == 0xFF) {
        // Up to 16 inline bytes are written from byte 23 on, over the stored, unpacked and marker
        // fields.
        size_t n = r.inline_bytes.size() < 16 ? r.inline_bytes.size() : 16;
        std::memcpy(&rec[23], r.inline_bytes.data(), n);
        rec[0] = uint8_t(r.inline_length >= 0 ? r.inline_length : int(n));
    }
    return rec;
}

Bytes fixture_directory(const std::vector<FixtureRecord>& added) {
    Bytes block;
    for (size_t i = added.size(); i-- > 0;) {
        Bytes rec = fixture_record(added[i]);
        if (i == 0) rec[0] = uint8_t(added.size());
        block.insert(block.end(), rec.begin(), rec.end());
    }
    cipher_run_once("TWIG", block.data(), uint32_t(block.size()), 1);
    return block;
}

Bytes fixture_archive(const Bytes& prefix, std::vector<FixtureRecord> added,
                      const std::vector<Bytes>& contents) {
    Bytes file = prefix;
    for (size_t i = 0; i < added.size(); i++) {
        // Inline records, and records with no content given, keep the offset and sizes they came
        // with.
        if (added[i].kind == 0xFF || i >= contents.size()) continue;
        added[i].offset = int32_t(file.size());
        added[i].stored = int32_t(contents[i].size());
        if (added[i].kind == 0) added[i].unpacked = added[i].stored;
        for (uint8_t b : contents[i]) file.push_back(uint8_t(b ^ added[i].key));
    }
    Bytes dir = fixture_directory(added);
    file.insert(file.end(), dir.begin(), dir.end());
    return file;
}
