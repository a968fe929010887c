#include "client/forms/puff.h"

#include <climits>
#include <cstring>

namespace {

constexpr int MAXBITS = 15;     // longest code
constexpr int MAXLCODES = 286;  // literal/length codes
constexpr int MAXDCODES = 30;   // distance codes
constexpr int MAXCODES = MAXLCODES + MAXDCODES;
constexpr int FIXLCODES = 288;  // literal/length codes of the fixed block

// Reading state: output and input with their positions, and the bit buffer.
struct inflate_state {
    uint8_t *out;
    unsigned long outlen, outcnt;
    const uint8_t *in;
    unsigned long inlen, incnt;
    uint32_t bitbuf;
    int bitcnt;
    bool short_input;  // a read past the end of the source happened
};

// A canonical Huffman code: how many codes of each length, and the symbols in code order.
struct huffman {
    short *count;
    short *symbol;
};

// need bits, least significant first; past the end of the source the bits read as zero and the
// caller's next check of short_input stops the decode.
int bits(inflate_state *s, int need) {
    uint32_t val = s->bitbuf;
    while (s->bitcnt < need) {
        if (s->incnt == s->inlen) {
            s->short_input = true;
            return 0;
        }
        val |= uint32_t(s->in[s->incnt++]) << s->bitcnt;
        s->bitcnt += 8;
    }
    s->bitbuf = val >> need;
    s->bitcnt -= need;
    return int(val & ((1u << need) - 1));
}

int stored(inflate_state *s) {
    s->bitbuf = 0;  // the rest of the current byte is dropped
    s->bitcnt = 0;
    if (s->incnt + 4 > s->inlen) return PUFF_SHORT;
    unsigned len = s->in[s->incnt] | (unsigned(s->in[s->incnt + 1]) << 8);
    unsigned nlen = s->in[s->incnt + 2] | (unsigned(s->in[s->incnt + 3]) << 8);
    s->incnt += 4;
    if (len != (~nlen & 0xffffu)) return PUFF_BAD_STORED;
    if (s->inlen - s->incnt < len) return PUFF_SHORT;
    if (s->out) {
        if (s->outlen - s->outcnt < len) return PUFF_NO_ROOM;
        std::memcpy(s->out + s->outcnt, s->in + s->incnt, len);
    }
    s->outcnt += len;
    s->incnt += len;
    return PUFF_OK;
}

// One symbol, reading the code a bit at a time (codes are stored most significant bit first);
// -10 when no code of up to 15 bits matches.
int decode(inflate_state *s, const huffman *h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= MAXBITS; len++) {
        code |= bits(s, 1);
        if (s->short_input) return 0;
        const int count = h->count[len];
        if (code - count < first) return h->symbol[index + (code - first)];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return PUFF_BAD_SYMBOL;
}

// Builds the code from lengths; 0 when complete, above 0 when incomplete (codes left over),
// below 0 when over-subscribed.
int construct(huffman *h, const short *length, int n) {
    for (int len = 0; len <= MAXBITS; len++) h->count[len] = 0;
    for (int symbol = 0; symbol < n; symbol++) h->count[length[symbol]]++;
    if (h->count[0] == n) return 0;  // no codes: complete but unusable, decode fails
    int left = 1;
    for (int len = 1; len <= MAXBITS; len++) {
        left <<= 1;
        left -= h->count[len];
        if (left < 0) return left;
    }
    short offs[MAXBITS + 1];
    offs[1] = 0;
    for (int len = 1; len < MAXBITS; len++) offs[len + 1] = short(offs[len] + h->count[len]);
    for (int symbol = 0; symbol < n; symbol++)
        if (length[symbol] != 0) h->symbol[offs[length[symbol]]++] = short(symbol);
    return left;
}

constexpr short LEN_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr short LEN_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr short DIST_BASE[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                 33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr short DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Literals, lengths and distances up to the end-of-block code.
int codes(inflate_state *s, const huffman *lencode, const huffman *distcode) {
    for (;;) {
        int symbol = decode(s, lencode);
        if (s->short_input) return PUFF_SHORT;
        if (symbol < 0) return symbol;
        if (symbol < 256) {
            if (s->out) {
                if (s->outcnt == s->outlen) return PUFF_NO_ROOM;
                s->out[s->outcnt] = uint8_t(symbol);
            }
            s->outcnt++;
            continue;
        }
        if (symbol == 256) return PUFF_OK;
        symbol -= 257;
        if (symbol >= 29) return PUFF_BAD_SYMBOL;
        unsigned len = unsigned(LEN_BASE[symbol] + bits(s, LEN_EXTRA[symbol]));
        if (s->short_input) return PUFF_SHORT;
        symbol = decode(s, distcode);
        if (s->short_input) return PUFF_SHORT;
        if (symbol < 0) return symbol;
        if (symbol >= 30) return PUFF_BAD_SYMBOL;
        unsigned long dist = unsigned(DIST_BASE[symbol] + bits(s, DIST_EXTRA[symbol]));
        if (s->short_input) return PUFF_SHORT;
        if (dist > s->outcnt) return PUFF_TOO_FAR;
        if (s->out) {
            if (s->outlen - s->outcnt < len) return PUFF_NO_ROOM;
            for (unsigned i = 0; i < len; i++, s->outcnt++) s->out[s->outcnt] = s->out[s->outcnt - dist];
        } else {
            s->outcnt += len;
        }
    }
}

// The fixed code of block type 1, built once.
short s_fix_lcnt[MAXBITS + 1], s_fix_lsym[FIXLCODES], s_fix_dcnt[MAXBITS + 1], s_fix_dsym[MAXDCODES];
bool s_fix_built = false;

int fixed(inflate_state *s) {
    huffman lencode = {s_fix_lcnt, s_fix_lsym}, distcode = {s_fix_dcnt, s_fix_dsym};
    if (!s_fix_built) {
        short lengths[FIXLCODES];
        int symbol = 0;
        for (; symbol < 144; symbol++) lengths[symbol] = 8;
        for (; symbol < 256; symbol++) lengths[symbol] = 9;
        for (; symbol < 280; symbol++) lengths[symbol] = 7;
        for (; symbol < FIXLCODES; symbol++) lengths[symbol] = 8;
        construct(&lencode, lengths, FIXLCODES);
        for (symbol = 0; symbol < MAXDCODES; symbol++) lengths[symbol] = 5;
        construct(&distcode, lengths, MAXDCODES);
        s_fix_built = true;
    }
    return codes(s, &lencode, &distcode);
}

// Order in which the code-length code's lengths are sent.
constexpr short CLEN_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

int dynamic(inflate_state *s) {
    short lengths[MAXCODES];
    short lencnt[MAXBITS + 1], lensym[MAXLCODES];
    short distcnt[MAXBITS + 1], distsym[MAXDCODES];
    huffman lencode = {lencnt, lensym}, distcode = {distcnt, distsym};

    const int nlen = bits(s, 5) + 257;
    const int ndist = bits(s, 5) + 1;
    const int ncode = bits(s, 4) + 4;
    if (s->short_input) return PUFF_SHORT;
    if (nlen > MAXLCODES || ndist > MAXDCODES) return PUFF_TOO_MANY;

    int index = 0;
    for (; index < ncode; index++) lengths[CLEN_ORDER[index]] = short(bits(s, 3));
    if (s->short_input) return PUFF_SHORT;
    for (; index < 19; index++) lengths[CLEN_ORDER[index]] = 0;
    if (construct(&lencode, lengths, 19) != 0) return PUFF_BAD_CLEN;

    index = 0;
    while (index < nlen + ndist) {
        int symbol = decode(s, &lencode);
        if (s->short_input) return PUFF_SHORT;
        if (symbol < 0) return symbol;
        if (symbol < 16) {
            lengths[index++] = short(symbol);
            continue;
        }
        short len = 0;
        if (symbol == 16) {
            if (index == 0) return PUFF_NO_LAST;
            len = lengths[index - 1];
            symbol = 3 + bits(s, 2);
        } else if (symbol == 17) {
            symbol = 3 + bits(s, 3);
        } else {
            symbol = 11 + bits(s, 7);
        }
        if (s->short_input) return PUFF_SHORT;
        if (index + symbol > nlen + ndist) return PUFF_REPEAT_PAST;
        while (symbol--) lengths[index++] = len;
    }
    if (lengths[256] == 0) return PUFF_NO_END;

    int err = construct(&lencode, lengths, nlen);
    if (err < 0 || (err > 0 && nlen - lencode.count[0] != 1)) return PUFF_BAD_LITLEN;
    err = construct(&distcode, lengths + nlen, ndist);
    if (err < 0 || (err > 0 && ndist - distcode.count[0] != 1)) return PUFF_BAD_DIST;
    return codes(s, &lencode, &distcode);
}

}  // namespace

int puff(uint8_t *dest, unsigned long *destlen, const uint8_t *source, unsigned long *sourcelen) {
    inflate_state s{};
    s.out = dest;
    s.outlen = *destlen;
    s.in = source;
    s.inlen = *sourcelen;
    int err = PUFF_OK;
    int last;
    do {
        last = bits(&s, 1);
        const int type = bits(&s, 2);
        if (s.short_input) {
            err = PUFF_SHORT;
            break;
        }
        err = type == 0 ? stored(&s) : type == 1 ? fixed(&s) : type == 2 ? dynamic(&s) : PUFF_BAD_TYPE;
        if (err != PUFF_OK) break;
    } while (!last);
    if (err <= 0) {
        *destlen = s.outcnt;
        *sourcelen = s.incnt;
    }
    return err;
}

long inflate_bounded(const uint8_t *src, size_t src_len, uint8_t *dst, size_t dst_cap) {
    if (!src || !dst || src_len > size_t(INT32_MAX) || dst_cap > size_t(INT32_MAX)) return -1;
    unsigned long dlen = dst_cap, slen = src_len;
    if (puff(dst, &dlen, src, &slen) != PUFF_OK) return -1;
    return long(dlen);
}
