// The LZ + adaptive Huffman coder written the plain way, as the classic coder
// does it: a byte at a time through stdio, a bit at a time on input, a 16-bit
// code word, byte-by-byte string compares and linear searches in the model.
// It writes the expanded length (4 bytes, least significant first) and then
// the bare code bytes, without blocks. The benchmark measures it beside the
// codec on the same inputs and checks that both produce the same code bytes.
#include "support/plain_coder.h"

#include <cstring>

namespace {

// N is a power of two, so positions wrap with & (N - 1), and NIL is one past the last window
// position. Symbols 0 to 255 are literals and 256 to 313 are match lengths 3 to 60. That makes T =
// 627 tree nodes, with the root at 626.
enum {
    N = 4096,                      // window
    F = 60,                        // longest match
    THRESHOLD = 2,                 // longest string still sent as literals
    NIL = N,                       // no node
    N_CHAR = 256 - THRESHOLD + F,  // 314 symbols
    T = N_CHAR * 2 - 1,            // nodes
    ROOT = T - 1,
    MAX_FREQ = 0x8000,
};

// F - 1 bytes past the window mirror its start, so a compare of up to F bytes from any position
// reads on without wrapping.
unsigned char text_buf[N + F - 1];
int match_position, match_length;
// Positions 0 to N-1 are tree nodes; rson[N+1+b] roots the tree of strings whose first byte is b.
int lson[N + 1], rson[N + 257], dad[N + 1];
unsigned freq[T + 1];
// prnt[T + c] is the node of symbol c. A son entry of T or more marks a leaf holding that symbol
// plus T; otherwise the node's children are son and son + 1.
int prnt[T + N_CHAR];
int son[T];
unsigned getbuf, getlen, putbuf, putlen;
FILE* infile;
FILE* outfile;
unsigned char p_len[64], p_code[64], d_code[256], d_len[256];

// Builds a prefix code for the upper 6 bits of a position. It has one 3-bit code, then 3, 8, 12,
// 24 and 16 codes of 4 to 8 bits; each code is the last plus one, shifted by the growth in length.
// For example, u = 1 gets 0010, stored left-aligned as 0x20. d_code and d_len map every byte that
// starts with a code to its value and its length.
void make_position_tables() {
    unsigned code = 0;
    for (int u = 0; u < 64; u++) {
        unsigned n = u < 1 ? 3 : u < 4 ? 4 : u < 12 ? 5 : u < 24 ? 6 : u < 48 ? 7 : 8;
        if (u > 0) code = (code + 1) << (n - p_len[u - 1]);
        p_len[u] = (unsigned char)n;
        p_code[u] = (unsigned char)(code << (8 - n));
        for (unsigned b = 0; b < (1u << (8 - n)); b++) {
            d_code[p_code[u] + b] = (unsigned char)u;
            d_len[p_code[u] + b] = (unsigned char)n;
        }
    }
}

void init_tree() {
    for (int i = N + 1; i <= N + 256; i++) rson[i] = NIL;
    for (int i = 0; i < N; i++) dad[i] = NIL;
}

// Finds the longest earlier match for the F bytes at r while inserting r into the tree. The first
// byte picks the tree, so compares start at the second byte. Positions are sent as distance minus
// 1: r = 100 matching p = 90 gives 9. Among matches of equal length, the smaller position wins.
void insert_node(int r) {
    int cmp = 1;
    unsigned char* key = &text_buf[r];
    int p = N + 1 + key[0];
    rson[r] = lson[r] = NIL;
    match_length = 0;
    for (;;) {
        if (cmp >= 0) {
            if (rson[p] != NIL) {
                p = rson[p];
            } else {
                rson[p] = r;
                dad[r] = p;
                return;
            }
        } else {
            if (lson[p] != NIL) {
                p = lson[p];
            } else {
                lson[p] = r;
                dad[r] = p;
                return;
            }
        }
        int i;
        for (i = 1; i < F; i++)
            if ((cmp = key[i] - text_buf[p + i]) != 0) break;
        if (i > THRESHOLD) {
            if (i > match_length) {
                match_position = ((r - p) & (N - 1)) - 1;
                if ((match_length = i) >= F) break;
            }
            if (i == match_length) {
                int c = ((r - p) & (N - 1)) - 1;
                if (c < match_position) match_position = c;
            }
        }
    }
    // On a full F-byte match, r takes p's place in the tree and p leaves it, since r is the newer
    // copy of the same string.
    dad[r] = dad[p];
    lson[r] = lson[p];
    rson[r] = rson[p];
    dad[lson[p]] = r;
    dad[rson[p]] = r;
    if (rson[dad[p]] == p)
        rson[dad[p]] = r;
    else
        lson[dad[p]] = r;
    dad[p] = NIL;
}

void delete_node(int p) {
    if (dad[p] == NIL) return;
    int q;
    if (rson[p] == NIL) {
        q = lson[p];
    } else if (lson[p] == NIL) {
        q = rson[p];
    } else {
        q = lson[p];
        if (rson[q] != NIL) {
            do q = rson[q];
            while (rson[q] != NIL);
            rson[dad[q]] = lson[q];
            dad[lson[q]] = dad[q];
            lson[q] = lson[p];
            dad[lson[p]] = q;
        }
        rson[q] = rson[p];
        dad[rson[p]] = q;
    }
    dad[q] = dad[p];
    if (rson[dad[p]] == p)
        rson[dad[p]] = q;
    else
        lson[dad[p]] = q;
    dad[p] = NIL;
}

// Tops the bit buffer up to more than 8 bits; past the end, bytes read as 0.
void fill_bits() {
    while (getlen <= 8) {
        int c = getc(infile);
        if (c < 0) c = 0;
        getbuf |= unsigned(c) << (8 - getlen);
        getlen += 8;
    }
}

int get_bit() {
    fill_bits();
    int i = int(getbuf & 0xFFFF);
    getbuf = (getbuf << 1) & 0xFFFF;
    getlen--;
    return i >> 15;
}

int get_byte() {
    fill_bits();
    int i = int(getbuf & 0xFFFF);
    getbuf = (getbuf << 8) & 0xFFFF;
    getlen -= 8;
    return i >> 8;
}

// c carries l code bits left-aligned in 16 bits, and a byte goes out each time putlen reaches 8.
// With putlen 7 and l 12, two bytes leave and c << 9 keeps c's last 3 bits on top.
void put_code(int l, unsigned c) {
    putbuf |= c >> putlen;
    if ((putlen += unsigned(l)) >= 8) {
        putc(int(putbuf >> 8), outfile);
        if ((putlen -= 8) >= 8) {
            putc(int(putbuf & 0xFF), outfile);
            putlen -= 8;
            putbuf = (c << (unsigned(l) - putlen)) & 0xFFFF;
        } else {
            putbuf = (putbuf << 8) & 0xFFFF;
        }
    }
}

// Every symbol starts at frequency 1, and internal node j joins nodes i and i + 1 from the bottom
// up. freq[T] = 0xFFFF stops the search in update, and prnt[ROOT] = 0 ends its climb.
void start_huff() {
    for (int i = 0; i < N_CHAR; i++) {
        freq[i] = 1;
        son[i] = i + T;
        prnt[i + T] = i;
    }
    for (int i = 0, j = N_CHAR; j <= ROOT; i += 2, j++) {
        freq[j] = freq[i] + freq[i + 1];
        son[j] = i;
        prnt[i] = prnt[i + 1] = j;
    }
    freq[T] = 0xFFFF;
    prnt[ROOT] = 0;
}

// Gathers the leaves with halved counts, rounded up so none reaches 0. It then rebuilds the inner
// nodes, inserting each sum where freq stays ascending, and relinks every parent.
void reconst() {
    int j = 0;
    for (int i = 0; i < T; i++) {
        if (son[i] >= T) {
            freq[j] = (freq[i] + 1) / 2;
            son[j] = son[i];
            j++;
        }
    }
    for (int i = 0, n = N_CHAR; n < T; i += 2, n++) {
        unsigned f = freq[n] = freq[i] + freq[i + 1];
        int k;
        for (k = n - 1; f < freq[k]; k--) {
        }
        k++;
        memmove(&freq[k + 1], &freq[k], (n - k) * sizeof freq[0]);
        freq[k] = f;
        memmove(&son[k + 1], &son[k], (n - k) * sizeof son[0]);
        son[k] = i;
    }
    for (int i = 0; i < T; i++) {
        int k = son[i];
        if (k >= T)
            prnt[k] = i;
        else
            prnt[k] = prnt[k + 1] = i;
    }
}

// Raises the counts from the symbol's leaf up to the root. When a count passes the next node's,
// that node swaps with the last node of a lower count, which keeps freq ascending. Encoder and
// decoder both call it after each symbol, so their trees stay equal.
void update(int c) {
    if (freq[ROOT] == MAX_FREQ) reconst();
    c = prnt[c + T];
    do {
        unsigned k = ++freq[c];
        int l;
        if (k > freq[l = c + 1]) {
            while (k > freq[++l]) {
            }
            l--;
            freq[c] = freq[l];
            freq[l] = k;
            int i = son[c];
            prnt[i] = l;
            if (i < T) prnt[i + 1] = l;
            int j = son[l];
            son[l] = i;
            prnt[j] = c;
            if (j < T) prnt[j + 1] = c;
            son[c] = j;
            c = l;
        }
    } while ((c = prnt[c]) != 0);
}

// Climbs from the leaf, where each node's index parity gives its bit. Each new bit is pushed in at
// the top, so the bit nearest the root ends up first.
void encode_char(unsigned c) {
    unsigned code = 0;
    int len = 0;
    int k = prnt[c + T];
    do {
        code >>= 1;
        if (k & 1) code += 0x8000;
        len++;
    } while ((k = prnt[k]) != ROOT);
    put_code(len, code);
    update(int(c));
}

void encode_position(unsigned c) {
    unsigned i = c >> 6;
    put_code(p_len[i], unsigned(p_code[i]) << 8);
    put_code(6, (c & 0x3F) << 10);
}

int decode_char() {
    unsigned c = unsigned(son[ROOT]);
    while (c < T) c = unsigned(son[c + unsigned(get_bit())]);
    c -= T;
    update(int(c));
    return int(c);
}

// The first byte holds the n-bit prefix and 8 - n low bits, and n - 2 more bits complete the 6 low
// bits. A 3-bit prefix needs one more bit.
int decode_position() {
    unsigned i = unsigned(get_byte());
    unsigned c = unsigned(d_code[i]) << 6;
    int j = d_len[i] - 2;
    while (j--) i = (i << 1) + unsigned(get_bit());
    return int(c | (i & 0x3F));
}

}  // namespace

uint32_t plain_compress(FILE* in, FILE* out, uint32_t length) {
    infile = in;
    outfile = out;
    make_position_tables();
    getbuf = getlen = putbuf = putlen = 0;
    for (int i = 0; i < 4; i++) putc(int(length >> (8 * i) & 0xFF), outfile);
    if (length == 0) return 0;
    start_huff();
    init_tree();
    // s is the oldest window position and r the current one. The window starts as N - F spaces,
    // and the F strings just before r are inserted so the first bytes can match them.
    int s = 0, r = N - F;
    memset(text_buf, ' ', size_t(r));
    memset(text_buf + r, 0, sizeof text_buf - size_t(r));
    int len, c = 0;
    uint32_t taken = 0;
    for (len = 0; len < F && taken < length && (c = getc(infile)) != EOF; len++, taken++)
        text_buf[r + len] = (unsigned char)c;
    for (int i = 1; i <= F; i++) insert_node(r - i);
    insert_node(r);
    do {
        if (match_length > len) match_length = len;
        if (match_length <= THRESHOLD) {
            match_length = 1;
            encode_char(text_buf[r]);
        } else {
            encode_char(unsigned(255 - THRESHOLD + match_length));
            encode_position(unsigned(match_position));
        }
        int last = match_length, i;
        for (i = 0; i < last && taken < length && (c = getc(infile)) != EOF; i++, taken++) {
            delete_node(s);
            text_buf[s] = (unsigned char)c;
            if (s < F - 1) text_buf[s + N] = (unsigned char)c;
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            insert_node(r);
        }
        // Past the end of the input the window still slides, shrinking the lookahead until nothing
        // remains.
        while (i++ < last) {
            delete_node(s);
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            if (--len) insert_node(r);
        }
    } while (len > 0);
    if (putlen) putc(int(putbuf >> 8), outfile);
    return taken;
}

uint32_t plain_expand(FILE* in, FILE* out) {
    infile = in;
    outfile = out;
    make_position_tables();
    getbuf = getlen = putbuf = putlen = 0;
    uint32_t size = 0;
    for (int i = 0; i < 4; i++) {
        int c = getc(infile);
        size |= uint32_t(c < 0 ? 0 : c) << (8 * i);
    }
    if (size == 0) return 0;
    start_huff();
    memset(text_buf, ' ', N - F);
    int r = N - F;
    uint32_t count;
    for (count = 0; count < size;) {
        int c = decode_char();
        if (c < 256) {
            putc(c, outfile);
            text_buf[r++] = (unsigned char)c;
            r &= N - 1;
            count++;
        } else {
            // Undoes the encoder's distance minus 1. The source is r - position - 1, and symbol
            // 256 copies 3 bytes.
            int i = (r - decode_position() - 1) & (N - 1);
            int j = c - 255 + THRESHOLD;
            for (int k = 0; k < j; k++) {
                c = text_buf[(i + k) & (N - 1)];
                putc(c, outfile);
                text_buf[r++] = (unsigned char)c;
                r &= N - 1;
                count++;
            }
        }
    }
    return count;
}
