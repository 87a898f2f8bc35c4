// The adaptive Huffman model: start state, updates, the halving rebuild.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/codec_lz.h"
#include "support/codec_runs.h"
#include "support/test_files.h"

namespace {

// The length in bits of the symbol's current code, as huffman_code returns it; the code itself is
// dropped.
int code_length(int symbol) {
    uint32_t code;
    return huffman_code(shared_codec(), symbol, &code);
}

// The count of the node that holds symbol as a leaf: a symbol's own slot in the parents table is
// symbol + HUFFMAN_NODES.
int leaf_count(int symbol) {
    return huffman_counts(shared_codec())[huffman_parents(shared_codec())[symbol + HUFFMAN_NODES]];
}

// The model as plainly as it can be written: a linear walk for the exchange
// partner. The codec's own finds it through a table; both must agree on
// every entry after every update.
struct PlainModel {
    // Counts by node, kept in ascending order; the extra last entry, set to 0xFFFF, stops update's
    // upward scan for an exchange partner.
    uint16_t freq[HUFFMAN_NODES + 1];
    // A value of HUFFMAN_NODES or more marks a leaf and holds symbol + HUFFMAN_NODES; a smaller
    // value is the first of two adjacent child nodes.
    int16_t child[HUFFMAN_NODES];
    // Parents of nodes first, then parents of symbols at symbol + HUFFMAN_NODES.
    int16_t parent[HUFFMAN_NODES + HUFFMAN_SYMBOLS];

    // Every symbol starts as a leaf of count 1 in node s; internal nodes then pair nodes 0 and 1,
    // 2 and 3 and so on, so the counts come out ascending.
    void start() {
        for (int s = 0; s < HUFFMAN_SYMBOLS; s++) {
            freq[s] = 1;
            child[s] = int16_t(s + HUFFMAN_NODES);
            parent[s + HUFFMAN_NODES] = int16_t(s);
        }
        for (int i = 0, j = HUFFMAN_SYMBOLS; j < HUFFMAN_NODES; i += 2, j++) {
            freq[j] = uint16_t(freq[i] + freq[i + 1]);
            child[j] = int16_t(i);
            parent[i] = parent[i + 1] = int16_t(j);
        }
        freq[HUFFMAN_NODES] = 0xFFFF;
        // The root's parent is 0, and update's upward walk stops on reaching 0.
        parent[HUFFMAN_ROOT] = 0;
    }

    void rebuild() {
        // Leaves move to the front in node order, their counts halved with rounding up so that
        // none drops to 0: a count of 7 becomes 4, and 1 stays 1.
        int j = 0;
        for (int i = 0; i < HUFFMAN_NODES; i++) {
            if (child[i] >= HUFFMAN_NODES) {
                freq[j] = uint16_t((freq[i] + 1) / 2);
                child[j] = child[i];
                j++;
            }
        }
        for (int i = 0, n = HUFFMAN_SYMBOLS; n < HUFFMAN_NODES; i += 2, n++) {
            unsigned f = unsigned(freq[i]) + freq[i + 1];
            // The parent of the pair i, i+1 goes after every node of equal count: the downward
            // scan stops at the first count not above f, and k++ steps past it.
            int k = n - 1;
            while (f < freq[k]) k--;
            k++;
            for (int m = n; m > k; m--) {
                freq[m] = freq[m - 1];
                child[m] = child[m - 1];
            }
            freq[k] = uint16_t(f);
            child[k] = int16_t(i);
        }
        // Parent links are rebuilt from the children alone, two children for each internal node.
        for (int i = 0; i < HUFFMAN_NODES; i++) {
            int k = child[i];
            if (k >= HUFFMAN_NODES)
                parent[k] = int16_t(i);
            else
                parent[k] = parent[k + 1] = int16_t(i);
        }
    }

    // Adds one to the symbol's leaf and to each ancestor, rebuilding first once the root holds
    // HUFFMAN_MAX_COUNT.
    void update(int symbol) {
        if (freq[HUFFMAN_ROOT] == HUFFMAN_MAX_COUNT) rebuild();
        int c = parent[symbol + HUFFMAN_NODES];
        do {
            unsigned k = ++freq[c];
            // A count that now exceeds its successor's breaks the order, so node c trades places
            // with l, the last node still holding c's old count; their subtrees and parent links
            // go with them.
            if (k > freq[c + 1]) {
                int l = c + 1;
                while (k > freq[l + 1]) l++;
                freq[c] = freq[l];
                freq[l] = uint16_t(k);
                int i = child[c];
                parent[i] = int16_t(l);
                if (i < HUFFMAN_NODES) parent[i + 1] = int16_t(l);
                int j = child[l];
                child[l] = int16_t(i);
                parent[j] = int16_t(c);
                if (j < HUFFMAN_NODES) parent[j + 1] = int16_t(c);
                child[c] = int16_t(j);
                c = l;
            }
            // The walk goes on from the parent of the node's new place.
            c = parent[c];
        } while (c != 0);
    }

    // A byte comparison of all three tables with the codec's own.
    bool same_as_codec() const {
        return memcmp(freq, huffman_counts(shared_codec()), sizeof freq) == 0 &&
               memcmp(child, huffman_children(shared_codec()), sizeof child) == 0 &&
               memcmp(parent, huffman_parents(shared_codec()), sizeof parent) == 0;
    }
};

TEST(HuffmanModel, StartState) {
    huffman_start(shared_codec());
    // Every leaf starts at count 1, so the root holds HUFFMAN_SYMBOLS.
    EXPECT_EQ(huffman_counts(shared_codec())[HUFFMAN_ROOT], HUFFMAN_SYMBOLS);
    for (int s = 0; s < HUFFMAN_SYMBOLS; s++) {
        int n = code_length(s);
        EXPECT_TRUE(n == 8 || n == 9) << "symbol " << s << ": " << n << " bits";
    }
    uint32_t zero, one;
    // Symbols 0 and 1 share a parent at the start, so their codes have the same length and differ
    // only in the last bit.
    ASSERT_EQ(huffman_code(shared_codec(), 0, &zero), huffman_code(shared_codec(), 1, &one));
    EXPECT_EQ(zero ^ one, 1u);
}

TEST(HuffmanModel, RebuildHalvesTheCountsAt0x8000) {
    huffman_start(shared_codec());
    // The root starts at HUFFMAN_SYMBOLS, and the 32454 updates in these two loops bring it to
    // exactly 0x8000; symbol 200 is never updated and stays at 1.
    for (int i = 0; i < 6; i++) huffman_update(shared_codec(), 10);  // count 7
    for (int i = 6; i < 32454; i++) huffman_update(shared_codec(), 256 + i % 58);
    EXPECT_EQ(huffman_counts(shared_codec())[HUFFMAN_ROOT], 0x8000);
    EXPECT_EQ(leaf_count(10), 7);
    EXPECT_EQ(leaf_count(200), 1);

    huffman_update(shared_codec(), 65);  // rebuilds first, then counts
    // Halving with rounding up turns 7 into 4; 65 stays at 1 through the rebuild and then counts
    // to 2.
    EXPECT_EQ(leaf_count(10), 4);
    EXPECT_EQ(leaf_count(200), 1);
    EXPECT_EQ(leaf_count(65), 2);
    unsigned sum = 0;
    for (int s = 0; s < HUFFMAN_SYMBOLS; s++) sum += unsigned(leaf_count(s));
    EXPECT_EQ(huffman_counts(shared_codec())[HUFFMAN_ROOT], sum);
    // Each leaf's (f + 1) / 2 adds at most a half to half of 0x8000, so the total stays below
    // 0x4000 plus the symbol count.
    EXPECT_LT(sum, 0x4000u + HUFFMAN_SYMBOLS);
}

TEST(HuffmanModel, RepeatedSymbolShrinksToOneBit) {
    huffman_start(shared_codec());
    int previous = code_length(77);
    int updates = 0;
    // The cap of 1000 updates ends the loop even if the code never reaches one bit; no update may
    // lengthen the code.
    while (code_length(77) > 1 && updates < 1000) {
        huffman_update(shared_codec(), 77);
        updates++;
        EXPECT_LE(code_length(77), previous);
        previous = code_length(77);
    }
    EXPECT_EQ(code_length(77), 1);
    for (int i = 0; i < 40000; i++) huffman_update(shared_codec(), 77);  // through rebuilds
    EXPECT_EQ(code_length(77), 1);
}

// Skewed random symbols over several rebuilds: the codec's model equals the
// plain one after every update, and keeps its invariants.
TEST(HuffmanModel, MatchesThePlainModel) {
    static PlainModel plain;
    plain.start();
    huffman_start(shared_codec());
    ASSERT_TRUE(plain.same_as_codec());
    Bytes noise = pattern_bytes(3 * 110000, 5);
    for (size_t i = 0; i + 2 < noise.size(); i += 3) {
        // Mostly a few symbols, sometimes any: long runs of equal counts.
        int symbol = noise[i] < 200 ? noise[i + 1] % 12
                                    : (noise[i + 1] << 8 | noise[i + 2]) % HUFFMAN_SYMBOLS;
        plain.update(symbol);
        huffman_update(shared_codec(), symbol);
        // Stops at the first divergence, so only one failure is reported.
        if (!plain.same_as_codec()) {
            ADD_FAILURE() << "after update " << i / 3 << " of symbol " << symbol;
            return;
        }
    }
    const uint16_t* freq = huffman_counts(shared_codec());
    const int16_t* child = huffman_children(shared_codec());
    // These are the sibling property: counts ascend in node order, and each internal node's count
    // is the sum of its two children's counts.
    for (int i = 0; i + 1 < HUFFMAN_NODES; i++) EXPECT_LE(freq[i], freq[i + 1]);
    for (int i = 0; i < HUFFMAN_NODES; i++) {
        if (child[i] < HUFFMAN_NODES) {
            EXPECT_EQ(freq[i], freq[child[i]] + freq[child[i] + 1]);
        }
    }
}

}  // namespace
