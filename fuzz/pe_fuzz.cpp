// Any bytes as the start of a Windows program: the PE reader says how far its
// headers read sound, and every directory and section header it reports lies
// inside the bytes (libFuzzer's buffer is exactly their size, so a read past
// them is one the sanitizer sees).
#include <cstdlib>

#include "format/little_endian.h"
#include "format/pe_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t length = size < UINT32_MAX ? uint32_t(size) : UINT32_MAX;
    PeHeaders pe;
    PeStage stage = pe_read_headers(data, length, &pe);
    if (stage > PE_SOUND) std::abort();
    uint32_t sum = stage;
    for (uint32_t i = 0, at; (at = pe_directory_at(&pe, i)) != 0; i++) {
        if (stage < PE_SECTIONS_CUT || at > length - PE_DIRECTORY_SIZE) std::abort();
        sum += load_le32(data + at) + load_le32(data + at + 4);
    }
    for (uint32_t i = 0, at; (at = pe_section_at(&pe, length, i)) != 0; i++) {
        if (stage < PE_SECTIONS_CUT || at > length - PE_SECTION_HEADER_SIZE) std::abort();
        sum += load_le32(data + at + PE_SECTION_RAW_SIZE) + data[at + PE_SECTION_HEADER_SIZE - 1];
    }
    if (stage >= PE_SECTIONS_CUT) sum += load_le32(data + pe.optional_at + PE_OPTIONAL_CHECKSUM);
    return sum == 0xFFFFFFFFu;  // keeps the reads
}
