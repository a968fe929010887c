/*
 * Packs each three bytes into four characters and unpacks them again, working in the caller's
 * buffers. Encoding checks the room before it writes anything, while decoding checks each
 * character and byte as it goes.
 */
#include "common/base64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

int64_t base64_encode(const void *bytes, size_t n, char *out, size_t size) {
    if (!out || size == 0 || (!bytes && n > 0)) return -1;
    // The first test keeps base64_encoded_size from overflowing, so it must come before the
    // second.
    if (n > (SIZE_MAX - 1) / 4 * 3 - 3 || size < base64_encoded_size(n)) return -1;
    const auto *in = static_cast<const unsigned char *>(bytes);
    size_t o = 0, i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22,
        // 5, 46 and so "TWFu".
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    // A leftover byte needs two characters and two pads ("M" gives "TQ=="); two bytes need three
    // and one ("Ma" gives "TWE=").
    if (n - i == 1) {
        uint32_t v = uint32_t{in[i]} << 16;
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = '=';
        out[o++] = '=';
    } else if (n - i == 2) {
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = '=';
    }
    out[o] = '\0';
    return static_cast<int64_t>(o);
}

int64_t base64_decode(const char *text, size_t len, void *out, size_t size) {
    if (!text || !out || size == 0) return -1;
    while (len > 0 && text[len - 1] == '=') len--;
    auto *o = static_cast<unsigned char *>(out);
    size_t written = 0;
    uint32_t bits = 0;
    int nbits = 0;
    for (size_t i = 0; i < len; i++) {
        int v = sextet(text[i]);
        if (v < 0) return -1;
        // Used bits are never cleared: they shift out at the top, and the mask below picks just
        // the next eight.
        bits = (bits << 6) | static_cast<uint32_t>(v);
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            if (written >= size) return -1;
            o[written++] = static_cast<unsigned char>((bits >> nbits) & 0xFF);
        }
    }
    // Fewer than 8 bits may remain and are dropped: "TQ" yields one byte and leaves four bits.
    return static_cast<int64_t>(written);
}
