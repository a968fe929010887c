// Packed callsigns, reserved addresses, the station callsign rule, mailbox names, CQ tests.
#include "daemon/frames/callsign.h"

#include <cstring>

#include "common/callsign_rule.h"

const char BASE39_CHARS[40] = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ/-";
// Packed "0CQCQCQ" and "0CQQTH".
const uint8_t CALLSIGN_BROADCAST_PACKED[6] = {0x06, 0x93, 0xE3, 0xF7, 0xAB, 0xC3};
const uint8_t CALLSIGN_GEOCAST_PACKED[6] = {0x06, 0x94, 0x2F, 0xAF, 0x70, 0x70};

namespace {

constexpr uint64_t POW39_8 = 5352009260481ull;  // 39^8: first reserved value
constexpr uint64_t POW39_9 = 39ull * POW39_8;   // one past the largest packed value

char upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Value of a character in the alphabet (either case), or -1.
int base39_value(char c) {
    c = upper(c);
    if (c == ' ') return 0;
    if (is_digit(c)) return 1 + (c - '0');
    if (c >= 'A' && c <= 'Z') return 11 + (c - 'A');
    if (c == '/') return 37;
    if (c == '-') return 38;
    return -1;
}

uint64_t packed_value(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 6; ++i) v = (v << 8) | p[i];
    return v;
}

bool equal_ignoring_case(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (upper(*a) != upper(*b)) return false;
    return *a == *b;
}

}  // namespace

bool callsign_is_valid(const char *text) { return callsign_rule_ok(text); }

bool callsign_is_placeholder(const char *text) {
    if (!text || !text[0]) return true;
    return equal_ignoring_case(text, "N0CALL");
}

void callsign_format(char *text) {
    for (char *p = text; p && *p; p++)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
}

bool callsign_compress_token(const char *text, uint8_t *out) {
    if (!text || !out) return false;
    size_t n = std::strlen(text);
    if (n < 1 || n > (size_t)CALLSIGN_MAX_CHARS) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < (size_t)CALLSIGN_MAX_CHARS; ++i) {
        int d = i < n ? base39_value(text[i]) : 0;
        if (d < 0) return false;
        v = v * 39 + (uint64_t)d;
    }
    for (int i = 5; i >= 0; --i) {
        out[i] = (uint8_t)(v & 0xFF);
        v >>= 8;
    }
    return true;
}

bool callsign_compress(const char *text, uint8_t *out) {
    if (!callsign_is_valid(text)) return false;
    return callsign_compress_token(text, out);
}

bool callsign_decompress(const uint8_t *packed, char *out, size_t cap) {
    if (!packed || !out || cap < (size_t)CALLSIGN_TEXT_CAP) return false;
    uint64_t v = packed_value(packed);
    if (v >= POW39_9) return false;
    char text[CALLSIGN_MAX_CHARS + 1];
    for (int k = CALLSIGN_MAX_CHARS - 1; k >= 0; --k) {
        text[k] = BASE39_CHARS[v % 39];
        v /= 39;
    }
    int len = CALLSIGN_MAX_CHARS;
    while (len > 0 && text[len - 1] == ' ') --len;
    if ((size_t)len > cap - 1) len = (int)(cap - 1);
    std::memcpy(out, text, (size_t)len);
    out[len] = '\0';
    return true;
}

bool callsign_is_broadcast(const uint8_t *packed) {
    return packed && std::memcmp(packed, CALLSIGN_BROADCAST_PACKED, 6) == 0;
}

bool callsign_is_geocast(const uint8_t *packed) {
    return packed && std::memcmp(packed, CALLSIGN_GEOCAST_PACKED, 6) == 0;
}

bool callsign_is_reserved(const uint8_t *packed) {
    if (!packed) return false;
    uint64_t v = packed_value(packed);
    return v >= POW39_8 && v < 2 * POW39_8;
}

bool callsign_is_net(const uint8_t *packed) {
    return callsign_is_reserved(packed) && !callsign_is_broadcast(packed) && !callsign_is_geocast(packed);
}

bool callsign_str_is_reserved(const char *text) { return text && text[0] == '0'; }

bool callsign_str_is_net(const char *text) {
    if (!text || text[0] != '0' || !text[1]) return false;
    return std::strcmp(text, CALLSIGN_BROADCAST) != 0 && std::strcmp(text, CALLSIGN_GEOCAST) != 0;
}

bool callsign_addressee_ok(const char *text) {
    if (!text || !text[0]) return false;
    if (text[0] == '0') {
        size_t n = std::strlen(text);
        uint8_t packed[6];
        return n >= 2 && n <= (size_t)CALLSIGN_MAX_CHARS && callsign_compress_token(text, packed);
    }
    return callsign_is_valid(text);
}

bool callsign_net_name(const uint8_t *packed, char *out, size_t cap) {
    if (!out || cap == 0) return false;
    out[0] = '\0';
    if (!callsign_is_net(packed)) return false;
    char text[CALLSIGN_TEXT_CAP];
    if (!callsign_decompress(packed, text, sizeof text)) return false;
    const char *name = text + 1;  // after the leading '0'
    size_t n = std::strlen(name);
    if (n > cap - 1) n = cap - 1;
    std::memcpy(out, name, n);
    out[n] = '\0';
    return n > 0;
}

bool callsign_mailbox(const char *text, char *out, size_t cap) {
    if (!text || !out || cap < (size_t)CALLSIGN_TEXT_CAP) return false;
    char copy[11];
    size_t n = 0;
    while (n < 10 && text[n]) {
        copy[n] = upper(text[n]);
        ++n;
    }
    copy[n] = '\0';
    std::memcpy(out, copy, n + 1);

    const char *best = nullptr;
    size_t best_len = 0;
    bool best_letter = false;
    size_t start = 0;
    while (start <= n) {
        size_t end = start;
        while (end < n && copy[end] != '/') ++end;
        size_t len = end - start;
        for (size_t i = start; i < end; ++i)
            if (copy[i] == '-') {
                len = i - start;
                break;
            }
        if (len > 0 && callsign_rule_span(copy + start, len)) {
            bool letter = is_letter(copy[start + len - 1]);
            bool better = !best || (letter && !best_letter) || (letter == best_letter && len > best_len);
            if (better) {
                best = copy + start;
                best_len = len;
                best_letter = letter;
            }
        }
        start = end + 1;
    }
    if (best) {
        std::memcpy(out, best, best_len);
        out[best_len] = '\0';
    }
    return true;
}

bool bcast_is_cq_call(const uint8_t *dest_packed, uint8_t meta) {
    return callsign_is_broadcast(dest_packed) && (meta & 0x04) != 0;
}

bool bcast_is_cq_call_kept(const uint8_t *dest_packed, bool first_segment_present, uint8_t meta) {
    if (!callsign_is_broadcast(dest_packed)) return false;
    if (!first_segment_present) return true;
    return (meta & 0x04) != 0;
}

bool bcast_is_cq_call_token(const char *dest_text, uint8_t meta) {
    if (!dest_text || !equal_ignoring_case(dest_text, CALLSIGN_BROADCAST)) return false;
    return (meta & 0x04) != 0;
}
