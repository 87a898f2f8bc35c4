// Compress and expand throughput of the codec, in MB/s (10^6 uncompressed
// bytes per second), and the compression ratio, on four kinds of input of
// 4 MiB each: English-like text, x86 machine code (the code sections of
// Wine's 32-bit DLLs when installed, generated otherwise), already-compressed
// data, and one repeated byte. Beside it, the same runs of a plain coder of
// the same bit stream written the classic way (plain_coder.cpp), as the
// baseline on this machine. Before anything is timed, every stream is
// checked to expand back to its input and to carry the same code bytes as
// the plain coder's. Last, the installer's seal check over the text corpus.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "format/little_endian.h"
#include "format/pe_reader.h"
#include "os/file.h"
#include "support/codec_runs.h"
#include "support/plain_coder.h"

namespace {

typedef std::vector<uint8_t> Bytes;
// Every corpus is this long: 4 << 20 = 4194304 bytes, which the MB/s counters count as 4.194304 MB
// per run.
const size_t kCorpusSize = size_t(4) << 20;

// Shared state of next_random; english_text and generated_code set it before drawing, so each
// corpus comes out the same on every run, whatever was drawn before.
uint32_t g_seed = 1;
// A 32-bit xorshift step with shifts 13, 17 and 5. A state of 0 stays 0 for ever, so the state
// must be nonzero before the first call.
uint32_t next_random() {
    g_seed ^= g_seed << 13;
    g_seed ^= g_seed >> 17;
    g_seed ^= g_seed << 5;
    return g_seed;
}

// Words drawn with Zipf-like weights, in sentences and paragraphs.
Bytes english_text(size_t size, uint32_t seed) {
    static const char* const words[] = {
        "the",         "of",          "and",       "to",          "a",         "in",
        "that",        "is",          "was",       "he",          "for",       "it",
        "with",        "as",          "his",       "on",          "be",        "at",
        "by",          "I",           "had",       "not",         "are",       "but",
        "from",        "or",          "have",      "an",          "they",      "which",
        "one",         "you",         "were",      "her",         "all",       "she",
        "there",       "would",       "their",     "we",          "him",       "been",
        "has",         "when",        "who",       "will",        "more",      "no",
        "if",          "out",         "so",        "said",        "what",      "up",
        "its",         "about",       "into",      "than",        "them",      "can",
        "only",        "other",       "new",       "some",        "could",     "time",
        "these",       "two",         "may",       "then",        "do",        "first",
        "any",         "my",          "now",       "such",        "like",      "our",
        "over",        "man",         "me",        "even",        "most",      "made",
        "after",       "also",        "did",       "many",        "before",    "must",
        "through",     "back",        "years",     "where",       "much",      "your",
        "way",         "well",        "down",      "should",      "because",   "each",
        "just",        "those",       "people",    "how",         "too",       "little",
        "state",       "good",        "very",      "make",        "world",     "still",
        "own",         "see",         "men",       "work",        "long",      "get",
        "here",        "between",     "both",      "life",        "being",     "under",
        "never",       "day",         "same",      "another",     "know",      "while",
        "last",        "might",       "us",        "great",       "old",       "year",
        "off",         "come",        "since",     "against",     "go",        "came",
        "right",       "used",        "take",      "three",       "himself",   "few",
        "house",       "use",         "during",    "without",     "again",     "place",
        "around",      "however",     "home",      "small",       "found",     "thought",
        "went",        "say",         "part",      "once",        "general",   "high",
        "upon",        "school",      "every",     "don't",       "does",      "got",
        "united",      "left",        "number",    "course",      "war",       "until",
        "always",      "away",        "something", "fact",        "though",    "water",
        "less",        "public",      "put",       "think",       "almost",    "hand",
        "enough",      "far",         "took",      "head",        "yet",       "government",
        "system",      "better",      "set",       "told",        "nothing",   "night",
        "end",         "why",         "called",    "didn't",      "eyes",      "find",
        "going",       "look",        "asked",     "later",       "knew",      "point",
        "next",        "program",     "city",      "business",    "give",      "group",
        "toward",      "young",       "days",      "let",         "room",      "president",
        "side",        "social",      "given",     "present",     "several",   "order",
        "national",    "possible",    "rather",    "second",      "face",      "per",
        "among",       "form",        "important", "often",       "things",    "looked",
        "early",       "white",       "case",      "John",        "become",    "large",
        "big",         "need",        "four",      "within",      "felt",      "along",
        "children",    "saw",         "best",      "church",      "ever",      "least",
        "power",       "development", "light",     "thing",       "seemed",    "family",
        "interest",    "want",        "members",   "mind",        "country",   "area",
        "others",      "done",        "turned",    "although",    "open",      "God",
        "service",     "certain",     "kind",      "problem",     "began",     "different",
        "door",        "thus",        "help",      "sense",       "means",     "whole",
        "matter",      "perhaps",     "itself",    "York",        "it's",      "times",
        "law",         "human",       "line",      "above",       "name",      "example",
        "action",      "company",     "hands",     "local",       "show",      "whether",
        "five",        "history",     "gave",      "today",       "either",    "act",
        "feet",        "across",      "taken",     "past",        "quite",     "anything",
        "seen",        "having",      "death",     "experience",  "body",      "word",
        "half",        "really",      "field",     "am",          "car",       "words",
        "already",     "themselves",  "I'm",       "information", "tell",      "together",
        "college",     "shall",       "money",     "period",      "held",      "keep",
        "sure",        "probably",    "free",      "seems",       "political", "real",
        "behind",      "cannot",      "miss",      "question",    "air",       "office",
        "making",      "brought",     "whose",     "special",     "major",     "heard",
        "problems",    "federal",     "became",    "study",       "ago",       "moment",
        "available",   "known",       "result",    "street",      "economic",  "boy",
        "screensaver", "window",      "settings",  "display",     "installer", "archive"};
    const uint32_t count = sizeof words / sizeof words[0];
    // The | 1 keeps the state nonzero, which the xorshift needs: even seed 0 gives state 1.
    g_seed = seed * 2654435761u | 1;
    Bytes out;
    // The loop can pass size by one word and its punctuation before the final resize cuts it back;
    // the spare bytes take that overshoot without a reallocation.
    out.reserve(size + 64);
    // in_sentence counts the words of the current sentence, 0 at its start; sentences counts the
    // sentences ended so far, for paragraph breaks.
    int in_sentence = 0, sentences = 0;
    while (out.size() < size) {
        // Zipf-like: the index of the smallest of three draws, squared-ish skew.
        uint32_t a = next_random() % count, b = next_random() % count, c = next_random() % count;
        // The smallest of three uniform draws is at least k with chance ((count - k) / count)^3,
        // so word 0 comes about three times as often as with one draw and the last words almost
        // never; the list order sets the frequencies.
        uint32_t pick = std::min(a, std::min(b, c));
        const char* w = words[pick];
        size_t start = out.size();
        out.insert(out.end(), w, w + strlen(w));
        if (in_sentence == 0 && out[start] >= 'a' && out[start] <= 'z') out[start] -= 32;
        in_sentence++;
        // One draw decides the punctuation: after more than four words, r < 9 ends the sentence (9
        // %) and r from 9 to 14 gives a comma (6 %); in shorter sentences any r < 15 gives a comma
        // (15 %).
        uint32_t r = next_random() % 100;
        if (in_sentence > 4 && r < 9) {
            out.push_back('.');
            in_sentence = 0;
            // Every sixth sentence ends a paragraph; the continue skips the space, so the next
            // paragraph starts straight after the blank line.
            if (++sentences % 6 == 0) {
                out.push_back('\n');
                out.push_back('\n');
                continue;
            }
        } else if (r < 15) {
            out.push_back(',');
        }
        out.push_back(' ');
    }
    // Cuts the last word off at exactly size bytes.
    out.resize(size);
    return out;
}

// Reads a whole file in 64 KiB chunks; a file that cannot be opened gives an empty result, which
// pe_code then rejects like any other unreadable file.
Bytes read_whole(const char* path) {
    Bytes out;
    FILE* f = fopen(path, "rb");
    if (!f) return out;
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + got);
    fclose(f);
    return out;
}

// The raw .text section of a PE file, or nothing.
Bytes pe_code(const Bytes& file) {
    PeHeaders pe;
    // pe_read_headers takes a 32-bit length, so a larger file is seen as its first UINT32_MAX
    // bytes.
    uint32_t length = file.size() < UINT32_MAX ? uint32_t(file.size()) : UINT32_MAX;
    if (pe_read_headers(file.data(), length, &pe) != PE_SOUND) return Bytes();
    // pe_section_at returns 0 past the last section, which ends the loop.
    for (uint32_t i = 0, at; (at = pe_section_at(&pe, length, i)) != 0; i++) {
        // The six compared bytes include the NUL, so only a section named exactly .text matches,
        // not a longer name that starts with it.
        if (memcmp(&file[at + PE_SECTION_NAME], ".text\0", 6) != 0) continue;
        uint32_t size = load_le32(&file[at + PE_SECTION_RAW_SIZE]);
        uint32_t offset = load_le32(&file[at + PE_SECTION_RAW_OFFSET]);
        // The sum is taken in 64 bits so that a large offset plus size cannot wrap past the check;
        // a section reaching past the file ends the search with nothing.
        if (offset + uint64_t(size) > file.size()) break;
        // Only the first section named .text is returned.
        return Bytes(file.begin() + offset, file.begin() + offset + size);
    }
    return Bytes();
}

// Plausible 32-bit code: prologues, moves through frame offsets, calls,
// compares and jumps with small immediates.
Bytes generated_code(size_t size) {
    // A fixed seed makes the generated corpus the same on every run.
    g_seed = 77;
    Bytes out;
    while (out.size() < size) {
        uint32_t r = next_random();
        // r % 10 picks one of ten byte patterns with equal chance; higher bits of the same r fill
        // their variable bytes, so one draw makes one pattern.
        switch (r % 10) {
            case 0:
                out.insert(out.end(), {0x55, 0x8B, 0xEC, 0x83, 0xEC, uint8_t(r >> 8 & 0x3C)});
                break;
            case 1:
                out.insert(out.end(), {0x8B, 0x45, uint8_t(8 + (r >> 8) % 6 * 4)});
                break;
            case 2:
                out.insert(out.end(), {0x89, 0x45, uint8_t(0xFC - (r >> 8) % 8 * 4)});
                break;
            case 3:
                // Bit 24 of r chooses whether the last two bytes are both 0 or both 0xFF.
                out.insert(out.end(),
                           {0xE8, uint8_t(r >> 8), uint8_t(r >> 16),
                            uint8_t((r >> 24) & 1 ? 0 : 0xFF), uint8_t((r >> 24) & 1 ? 0 : 0xFF)});
                break;
            case 4:
                out.insert(out.end(), {0x85, 0xC0, 0x74, uint8_t(r >> 8 & 0x3F)});
                break;
            case 5:
                out.insert(out.end(), {uint8_t(0x50 + (r >> 8 & 7))});
                break;
            case 6:
                out.insert(out.end(), {0x8B, 0xE5, 0x5D, 0xC3});
                break;
            case 7:
                out.insert(out.end(),
                           {0x83, 0xF8, uint8_t(r >> 8 & 0x1F), 0x75, uint8_t(r >> 16 & 0x3F)});
                break;
            case 8:
                out.insert(out.end(), {0xC7, 0x45, uint8_t(0xF8 - (r >> 8) % 4 * 4),
                                       uint8_t(r >> 16 & 3), 0, 0, 0});
                break;
            default:
                out.insert(out.end(), {0x33, 0xC0, 0x40});
                break;
        }
    }
    // Cuts the last pattern off at exactly size bytes.
    out.resize(size);
    return out;
}

Bytes x86_code(size_t size, std::string* origin) {
    static const char* const dlls[] = {
        "ntdll.dll",    "kernelbase.dll", "kernel32.dll", "user32.dll",
        "gdi32.dll",    "msvcrt.dll",     "ucrtbase.dll", "comctl32.dll",
        "ole32.dll",    "shell32.dll",    "advapi32.dll", "shlwapi.dll",
        "oleaut32.dll", "rpcrt4.dll",     "wininet.dll",  "crypt32.dll"};
    const std::string dir = "/usr/lib/i386-linux-gnu/wine/i386-windows/";
    Bytes out;
    // DLLs are read in list order, and reading stops once size bytes are gathered; a missing file
    // reads as empty and adds nothing.
    for (const char* name : dlls) {
        if (out.size() >= size) break;
        Bytes code = pe_code(read_whole((dir + name).c_str()));
        out.insert(out.end(), code.begin(), code.end());
    }
    // Only a full size of real code is used; anything less is dropped whole and generated code is
    // returned instead.
    if (out.size() >= size) {
        *origin = "code sections of Wine's 32-bit DLLs";
        out.resize(size);
        return out;
    }
    *origin = "generated (Wine's 32-bit DLLs not found)";
    return generated_code(size);
}

std::string temp_path(const char* name) {
    // The process id keeps two runs at the same time from writing over each other's files.
    return std::string("/tmp/codec_bench_") + std::to_string(getpid()) + "_" + name + ".bin";
}

void write_whole(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    // A file that cannot be written ends the whole program with status 1.
    if (!f) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(1);
    }
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// One run from a file into memory; returns the bytes delivered.
size_t run_codec(bool expand, const std::string& source, uint32_t length, Bytes* out) {
    // A source that cannot be opened counts as a failed run and delivers 0 bytes.
    FileHandle in = file_open_read(source.c_str());
    if (in == kFileInvalid) return 0;
    // The destination's room is the vector's current size, so callers size it before the call and
    // shrink it to the result after.
    uint32_t room = uint32_t(out->size());
    // length is the count of bytes to compress; expand_to_memory takes none, so callers pass 0
    // when expanding.
    int ok = expand ? expand_to_memory(in, out->data(), room)
                    : compress_to_memory(in, out->data(), room, length);
    file_close(in);
    // The bytes delivered are read through shared_codec_written only when the run reports success;
    // a failed run returns 0.
    return ok ? shared_codec_written() : 0;
}

Bytes compress_bytes(const Bytes& plain) {
    std::string path = temp_path("scratch");
    write_whole(path, plain);
    // Room for the stream is the input plus a quarter plus 1024 bytes: a 4 MiB input gets 4194304
    // + 1048576 + 1024 = 5243904 bytes.
    Bytes out(plain.size() + plain.size() / 4 + 1024);
    // A failed run resizes to 0, giving an empty stream, which main rejects.
    out.resize(run_codec(false, path, uint32_t(plain.size()), &out));
    remove(path.c_str());
    return out;
}

// Real compressed data: the codec's own streams of text and code.
Bytes compressed_data(size_t size) {
    Bytes out;
    // Each seed from 100 up gives a different 1 MiB text; its packed stream is appended until size
    // bytes are reached, and the last one is cut.
    for (uint32_t seed = 100; out.size() < size; seed++) {
        Bytes packed = compress_bytes(english_text(1 << 20, seed));
        out.insert(out.end(), packed.begin(), packed.end());
    }
    out.resize(size);
    return out;
}

// One input and what its timed runs need: its file, the codec's stream file and the plain coder's,
// their sizes as found in main, and scratch, the codec's memory destination during timing.
struct Corpus {
    std::string name;
    Bytes plain;
    std::string plain_path, packed_path, classic_path;
    size_t packed_size, classic_size;
    // Sized in main to the input plus a quarter plus 1024 bytes, the same room compress_bytes
    // gives.
    Bytes scratch;
};

// The code bytes of a stream: the contents of its data blocks.
Bytes code_bytes(const Bytes& stream) {
    Bytes code;
    // Blocks of CODEC_BLOCK_SIZE bytes follow one another from offset 10; each gives its bytes
    // after the header, the last one up to the stream's end, and a tail shorter than a header
    // gives nothing.
    for (size_t at = 10; at + CODEC_HEADER_SIZE <= stream.size(); at += CODEC_BLOCK_SIZE) {
        size_t end = std::min(stream.size(), at + CODEC_BLOCK_SIZE);
        code.insert(code.end(), stream.begin() + long(at + CODEC_HEADER_SIZE),
                    stream.begin() + long(end));
    }
    return code;
}

// One run of the plain coder from a file to another (or to /dev/null).
uint32_t run_plain(bool expand, const std::string& source, uint32_t length,
                   const char* destination) {
    // Either file failing to open gives 0 without running the coder; each file that did open is
    // closed.
    FILE* in = fopen(source.c_str(), "rb");
    FILE* out = fopen(destination, "wb");
    uint32_t n = 0;
    if (in && out) n = expand ? plain_expand(in, out) : plain_compress(in, out, length);
    if (in) fclose(in);
    if (out) fclose(out);
    return n;
}
std::vector<Corpus*> g_corpora;

void bench_compress(benchmark::State& state, Corpus* c) {
    // Only the last iteration's result is kept, and it is checked after the loop, so the check is
    // not timed.
    size_t produced = 0;
    for (auto _ : state)
        produced = run_codec(false, c->plain_path, uint32_t(c->plain.size()), &c->scratch);
    // Compressing the same file must give the stream length found in main; a different length
    // marks the whole benchmark as an error.
    if (produced != c->packed_size) state.SkipWithError("the stream changed between runs");
    // An iteration-invariant rate is multiplied by the iterations and divided by the time:
    // 4.194304 MB per iteration at 20 ms each reports 209.7 MB/s.
    state.counters["MB/s"] = benchmark::Counter(double(c->plain.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    // Stream size over input size, so smaller is better: a 1000000-byte stream of a 4 MiB input
    // gives 0.238.
    state.counters["ratio"] = double(c->packed_size) / double(c->plain.size());
}

void bench_plain_compress(benchmark::State& state, Corpus* c) {
    // Output goes to /dev/null, so only coding and reading are timed; this stream was already
    // compared with the codec's in main.
    for (auto _ : state) run_plain(false, c->plain_path, uint32_t(c->plain.size()), "/dev/null");
    state.counters["MB/s"] = benchmark::Counter(double(c->plain.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ratio"] = double(c->classic_size) / double(c->plain.size());
}

void bench_plain_expand(benchmark::State& state, Corpus* c) {
    uint32_t produced = 0;
    // Expands the plain coder's own stream, written by it in main.
    for (auto _ : state) produced = run_plain(true, c->classic_path, 0, "/dev/null");
    if (produced != c->plain.size()) state.SkipWithError("plain expansion failed");
    state.counters["MB/s"] = benchmark::Counter(double(c->plain.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ratio"] = double(c->classic_size) / double(c->plain.size());
}

void bench_expand(benchmark::State& state, Corpus* c) {
    size_t produced = 0;
    // Expands the stream file written in main into scratch, which has room for more than the
    // input.
    for (auto _ : state) produced = run_codec(true, c->packed_path, 0, &c->scratch);
    // An expansion that delivers fewer or more bytes than the input marks the benchmark as an
    // error.
    if (produced != c->plain.size()) state.SkipWithError("expansion failed");
    state.counters["MB/s"] = benchmark::Counter(double(c->plain.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ratio"] = double(c->packed_size) / double(c->plain.size());
}

// The installer's seal check: the CRC-32 of a file read through the file
// layer in its chunks (the speed does not depend on the bytes).
void bench_seal(benchmark::State& state, Corpus* c) {
    // The digest itself is not compared with anything; the runs only measure reading and summing
    // the file.
    uint32_t crc = 0;
    for (auto _ : state) {
        FileHandle in = file_open_read(c->plain_path.c_str());
        // A failed open or read marks the benchmark as an error; the handle is still closed.
        if (in == kFileInvalid || !archive_seal_digest(in, uint32_t(c->plain.size()), &crc))
            state.SkipWithError("the seal's read failed");
        file_close(in);
    }
    state.counters["MB/s"] = benchmark::Counter(double(c->plain.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the benchmark library's own flags out of argc and argv before anything else.
    benchmark::Initialize(&argc, argv);
    std::string code_origin;
    // All four inputs are built before any timing; x86_code also reports where its bytes came
    // from.
    struct Made {
        const char* name;
        Bytes bytes;
    } made[] = {
        {"text", english_text(kCorpusSize, 1)},
        {"x86", x86_code(kCorpusSize, &code_origin)},
        {"compressed", compressed_data(kCorpusSize)},
        {"repeated", Bytes(kCorpusSize, 'x')},
    };
    fprintf(stderr, "x86 corpus: %s\n", code_origin.c_str());
    for (Made& m : made) {
        // Each corpus lives on the heap because the benchmarks registered below keep its pointer
        // until the end of main.
        Corpus* c = new Corpus;
        c->name = m.name;
        c->plain = m.bytes;
        c->plain_path = temp_path(m.name);
        c->packed_path = temp_path((std::string(m.name) + "_packed").c_str());
        write_whole(c->plain_path, c->plain);
        // The stream is made through a scratch file of its own and then written to packed_path for
        // the timed expansions.
        Bytes packed = compress_bytes(c->plain);
        write_whole(c->packed_path, packed);
        c->packed_size = packed.size();
        c->scratch.resize(c->plain.size() + c->plain.size() / 4 + 1024);
        // The buffer has 64 bytes beyond the input, and the result is cut to the bytes delivered,
        // so a difference in length or content fails the comparison below.
        Bytes back(c->plain.size() + 64);
        back.resize(run_codec(true, c->packed_path, 0, &back));
        // An empty stream means the compression failed; either failure stops the program before
        // anything is timed.
        if (packed.empty() || back != c->plain) {
            fprintf(stderr, "%s: the stream does not expand to its input\n", m.name);
            return 1;
        }
        c->classic_path = temp_path((std::string(m.name) + "_plain").c_str());
        // The plain coder compresses the same file to classic_path, whose stream is read back for
        // the comparison.
        run_plain(false, c->plain_path, uint32_t(c->plain.size()), c->classic_path.c_str());
        Bytes classic = read_whole(c->classic_path.c_str());
        c->classic_size = classic.size();
        // The plain coder's stream past its first four bytes must equal the codec's data-block
        // contents; the size test keeps begin() + 4 inside the vector.
        if (classic.size() < 4 || Bytes(classic.begin() + 4, classic.end()) != code_bytes(packed)) {
            fprintf(stderr, "%s: the code bytes differ from the plain coder's\n", m.name);
            return 1;
        }
        g_corpora.push_back(c);
    }
    // With repetitions, "max" adds the best of them: on a machine shared with
    // others, the fastest repetition is the one least disturbed.
    auto largest = [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end());
    };
    struct {
        const char* name;
        void (*run)(benchmark::State&, Corpus*);
    } kinds[] = {{"compress/", bench_compress},
                 {"plain_compress/", bench_plain_compress},
                 {"expand/", bench_expand},
                 {"plain_expand/", bench_plain_expand}};
    // Each corpus gets four benchmarks in the order of kinds, named prefix plus corpus name, such
    // as compress/text, so each codec result sits beside its baseline.
    for (Corpus* c : g_corpora)
        for (auto& kind : kinds)
            benchmark::RegisterBenchmark((kind.name + c->name).c_str(), kind.run, c)
                ->Unit(benchmark::kMillisecond)
                ->ComputeStatistics("max", largest);
    // The seal runs once, over the first corpus, which is the text.
    benchmark::RegisterBenchmark("seal", bench_seal, g_corpora.front())
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("max", largest);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The temporary files and corpora are removed only after every benchmark has run.
    for (Corpus* c : g_corpora) {
        remove(c->plain_path.c_str());
        remove(c->packed_path.c_str());
        remove(c->classic_path.c_str());
        delete c;
    }
    return 0;
}
