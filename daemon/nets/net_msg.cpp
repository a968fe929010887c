// Net addresses, the said-again form, message ids and id rings.
#include "daemon/nets/net_msg.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "daemon/frames/callsign.h"
#include "daemon/frames/net_frame.h"

// Converts net addresses and said-again bodies to and from their parts, and tells messages apart
// by a hash kept in small rings. The two parsers check the input first and answer false when it
// does not fit or the output buffer is too small. What net_msg_said_again_form writes,
// net_msg_said_again_parse takes apart again. The functions keep no state of their own: the caller
// owns each buffer, ring and ring count.
bool net_msg_net_of(const char *dest, char *name, size_t cap, uint64_t *packed) {
    if (name && cap) name[0] = '\0';
    if (!dest || !callsign_str_is_net(dest)) return false;
    const size_t n = std::strlen(dest + 1);
    if (n == 0 || n > 8) return false;
    uint64_t v = 0;
    if (!net_name_pack(dest + 1, &v) || !v) return false;
    if (name) {
        if (cap <= n) return false;
        for (size_t i = 0; i < n; i++) name[i] = char(std::toupper(uint8_t(dest[1 + i])));
        name[n] = '\0';
    }
    if (packed) *packed = v;
    return true;
}

bool net_msg_address(const char *name, char *out, size_t cap) {
    if (!name || !*name || !out) return false;
    const int n = std::snprintf(out, cap, "0%s", name);
    return n > 0 && size_t(n) < cap;
}

bool net_msg_said_again_parse(const uint8_t *body, size_t len, char *origin, size_t cap, size_t *text_at) {
    if (!body || len < 6 || body[0] != '[') return false;
    size_t close = 0;
    // A bracket at byte 4 to 11 means a callsign of 3 to 10 characters; i + 1 < len keeps the byte
    // after it readable.
    for (size_t i = 4; i <= 11 && i + 1 < len; i++)
        if (body[i] == ']') {
            close = i;
            break;
        }
    if (!close || body[close + 1] != ' ') return false;
    char cs[16];
    const size_t n = close - 1;
    for (size_t i = 0; i < n; i++) cs[i] = char(body[1 + i]);
    cs[n] = '\0';
    uint8_t packed[6];
    // A zero byte inside the brackets makes strlen shorter than n, so such a body is refused.
    if (std::strlen(cs) != n || !callsign_compress(cs, packed)) return false;
    if (origin) {
        if (cap <= n) return false;
        for (size_t i = 0; i <= n; i++) origin[i] = char(std::toupper(uint8_t(cs[i])));
    }
    if (text_at) *text_at = close + 2;
    return true;
}

size_t net_msg_said_again_form(const char *origin, const uint8_t *body, size_t len, uint8_t *out,
                               size_t cap) {
    if (!origin || (!body && len) || !out) return 0;
    const size_t head = std::strlen(origin) + 3;
    const size_t total = head + len;
    if (total > NET_MSG_AGAIN_MAX || total > cap) return 0;
    out[0] = '[';
    std::memcpy(out + 1, origin, head - 3);
    out[head - 2] = ']';
    out[head - 1] = ' ';
    if (len) std::memcpy(out + head, body, len);
    return total;
}

namespace {

constexpr uint32_t k_fnv_basis = 2166136261u;
constexpr uint32_t k_fnv_prime = 16777619u;

uint32_t fnv_text(uint32_t h, const char *text) {
    for (const char *p = text ? text : ""; *p; p++) h = (h ^ uint8_t(*p)) * k_fnv_prime;
    return h;
}

}  // namespace

uint32_t net_msg_fnv(const char *text) { return fnv_text(k_fnv_basis, text); }

uint32_t net_msg_id(const char *origin, const uint8_t *body, size_t len) {
    uint32_t h = fnv_text(k_fnv_basis, origin);
    // The 0xFF step marks where the origin ends, so "AB" with body "C" hashes other input than "A"
    // with body "BC".
    h = (h ^ 0xFFu) * k_fnv_prime;
    for (size_t i = 0; i < len; i++) h = (h ^ body[i]) * k_fnv_prime;
    return h ? h : 1;
}

bool net_msg_ring_has(const uint32_t *ring, int size, uint8_t count, uint32_t id) {
    const int n = count < size ? count : size;
    for (int i = 0; i < n; i++)
        if (ring[i] == id) return true;
    return false;
}

void net_msg_ring_add(uint32_t *ring, int size, uint8_t *count, uint32_t id) {
    // The count stays between size and 2 * size - 1 once the ring is full, so it keeps both the
    // write position and the fact that all entries count. With size 8, count 15 writes entry 7 and
    // becomes 8, and the next id overwrites entry 0.
    ring[*count % size] = id;
    *count = uint8_t(*count + 1 >= 2 * size ? size + (*count + 1) % size : *count + 1);
}
