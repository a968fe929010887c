/*
 * Decodes the bytes of a WebSocket connection and builds the bytes sent back, keeping no state
 * between calls. An upgrade request goes first through ws_handshake_parse, which asks for more
 * bytes until the blank line has arrived, and the key it copies out is then hashed by
 * ws_handshake_response. Both the handshake and the same-site check read their fields through
 * find_header, limited to the request head. After the upgrade, ws_parse_frame takes one frame at a
 * time off the front of the buffer, while ws_build_frame relies on ws_frame_header for outgoing
 * ones.
 */
#include "tools/ws-bridge/ws_proto.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/base64.h"
#include "tools/ws-bridge/sha1.h"

namespace {

// The fixed text RFC 6455 appends to the client's key before hashing; a changed byte would give an
// accept value that clients reject.
const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

const char *find_blank_line(const char *buf, size_t len) {
    // Adding to i rather than subtracting from len keeps inputs shorter than 4 bytes from wrapping
    // the unsigned length.
    for (size_t i = 0; i + 4 <= len; i++)
        if (memcmp(buf + i, "\r\n\r\n", 4) == 0) return buf + i;
    return nullptr;
}

// Splits "host[:port]" (no brackets: the bridge speaks IPv4 only). False on an empty host,
// a port that is not 1..65535 or trailing rubbish.
bool split_authority(const char *s, size_t n, char *host, size_t host_size, int *port, int default_port) {
    size_t colon = n;
    for (size_t i = 0; i < n; i++)
        if (s[i] == ':') {
            colon = i;
            break;
        }
    // Without a colon in the text, colon equals n, so it is the host's length in both cases; it
    // must stay below host_size to leave room for the terminator.
    if (colon == 0 || colon >= host_size) return false;
    memcpy(host, s, colon);
    host[colon] = 0;
    if (colon == n) {
        *port = default_port;
        return true;
    }
    size_t digits = n - colon - 1;
    // Refuses "host:" with nothing after it, and the five-digit limit keeps v at 99999 or less
    // before the range check.
    if (digits == 0 || digits > 5) return false;
    long v = 0;
    for (size_t i = colon + 1; i < n; i++) {
        if (!isdigit((unsigned char)s[i])) return false;
        v = v * 10 + (s[i] - '0');
    }
    if (v < 1 || v > 65535) return false;
    *port = (int)v;
    return true;
}

bool is_own(const char *host, int p, const char *const *own_hosts, int n_hosts, int port) {
    if (p != port) return false;
    for (int i = 0; i < n_hosts; i++)
        if (own_hosts[i] && strcasecmp(host, own_hosts[i]) == 0) return true;
    return false;
}

}  // namespace

int find_header(const char *req, size_t len, const char *name, char *out, size_t out_size) {
    if (!req || !name || !out || out_size == 0) return 0;
    size_t nlen = strlen(name);
    for (size_t i = 0; i < len; i++) {
        // Matches only at the start of a line, so "Origin" is not found inside "X-Origin:" or
        // inside another field's value.
        if (i != 0 && req[i - 1] != '\n') continue;
        // Later positions have even fewer bytes left, so the search can stop here; the check also
        // keeps the comparison and the colon test inside the buffer.
        if (len - i < nlen + 1) break;
        if (strncasecmp(req + i, name, nlen) != 0 || req[i + nlen] != ':') continue;
        size_t p = i + nlen + 1;
        while (p < len && (req[p] == ' ' || req[p] == '\t')) p++;
        size_t o = 0;
        while (p < len && req[p] != '\r' && req[p] != '\n') {
            if (o + 1 < out_size) out[o++] = req[p];
            p++;
        }
        out[o] = 0;
        return 1;
    }
    return 0;
}

int ws_handshake_parse(const char *buf, size_t len, char *key_out) {
    if (!buf || !key_out) return -1;
    const char *end = find_blank_line(buf, len);
    if (!end) return 1;
    // Counts the blank line in but nothing after it, so bytes following the head are never read as
    // headers.
    size_t head = (size_t)(end - buf) + 4;
    char upgrade[64], connection[128], key[128], version[16];
    if (!find_header(buf, head, "Upgrade", upgrade, sizeof upgrade)) return -1;
    if (!find_header(buf, head, "Connection", connection, sizeof connection)) return -1;
    if (!find_header(buf, head, "Sec-WebSocket-Key", key, sizeof key)) return -1;
    if (!find_header(buf, head, "Sec-WebSocket-Version", version, sizeof version)) return -1;
    // strstr is case-sensitive, so the value is lowered first; searching for a substring also
    // accepts a list of protocols.
    for (char *c = upgrade; *c; c++) *c = (char)tolower((unsigned char)*c);
    if (!strstr(upgrade, "websocket")) return -1;
    if (strcmp(version, "13") != 0) return -1;
    // 63 characters and the terminator fill the 64 bytes promised for key_out. A longer value cut
    // to fit key still has 127 characters, so it is refused here.
    if (strlen(key) > 63) return -1;
    strcpy(key_out, key);
    return 0;
}

size_t ws_handshake_response(const char *key, char *out, size_t out_size) {
    if (!key || !out || out_size < 256) return 0;
    char joined[160];
    size_t klen = strlen(key);
    // The appended text has 36 characters, so a key may have up to 123: 123 + 36 + 1 for the
    // terminator is exactly 160.
    if (klen + sizeof kGuid - 1 >= sizeof joined) return 0;
    memcpy(joined, key, klen);
    memcpy(joined + klen, kGuid, sizeof kGuid);
    uint8_t digest[20];
    sha1_oneshot(joined, klen + sizeof kGuid - 1, digest);
    // 20 digest bytes become 28 base64 characters, which fit with their terminator.
    char accept[32];
    if (base64_encode(digest, sizeof digest, accept, sizeof accept) < 0) return 0;
    int n = snprintf(out, out_size,
                     "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n",
                     accept);
    if (n < 0 || (size_t)n >= out_size) return 0;
    return (size_t)n;
}

// Nothing in buf changes until the whole frame is present, so the call can be repeated as bytes
// arrive. After a 0 the payload is already unmasked, and parsing the same bytes again would
// scramble it; move on by total_len first.
int ws_parse_frame(uint8_t *buf, size_t avail, ws_frame *f) {
    if (!buf || !f) return -1;
    if (avail < 2) return 1;
    // Values up to 125 are the length itself; 126 and 127 announce a 2-byte or 8-byte big-endian
    // length. For 300 the bytes are 126, 1, 44: 1 * 256 + 44.
    uint64_t plen = buf[1] & 0x7F;
    size_t hlen = 2;
    if (plen == 126) {
        hlen = 4;
        if (avail < hlen) return 1;
        plen = (uint64_t)buf[2] << 8 | buf[3];
    } else if (plen == 127) {
        hlen = 10;
        if (avail < hlen) return 1;
        plen = 0;
        for (int i = 0; i < 8; i++) plen = plen << 8 | buf[2 + i];
    }
    bool masked = (buf[1] & 0x80) != 0;
    // Remembers where the masking key starts before hlen grows past it: a masked 300-byte payload
    // has its key at 4 and its data at 8.
    size_t key_at = hlen;
    if (masked) hlen += 4;
    // A length beyond the receive cap can never complete; comparing before adding keeps a
    // declared length near 2^64 from wrapping round to a small total.
    if (plen > WS_RX_CAP || avail < hlen || avail - hlen < plen) return 1;
    if (masked) {
        const uint8_t *k = buf + key_at;
        uint8_t *p = buf + hlen;
        for (uint64_t i = 0; i < plen; i++) p[i] ^= k[i & 3];
    }
    f->opcode = buf[0] & 0x0F;
    f->header_len = hlen;
    f->payload_len = plen;
    f->total_len = hlen + plen;
    f->fin = (buf[0] & 0x80) ? 1 : 0;
    return 0;
}

size_t ws_frame_header(uint32_t opcode, uint64_t len, uint8_t *out) {
    out[0] = (uint8_t)(0x80 | (opcode & 0x0F));
    if (len <= 125) {
        out[1] = (uint8_t)len;
        return 2;
    }
    if (len <= 65535) {
        out[1] = 126;
        out[2] = (uint8_t)(len >> 8);
        out[3] = (uint8_t)len;
        return 4;
    }
    out[1] = 127;
    for (int i = 0; i < 8; i++) out[2 + i] = (uint8_t)(len >> (56 - 8 * i));
    return 10;
}

size_t ws_build_frame(uint32_t opcode, const void *payload, size_t len, uint8_t *out, size_t out_size) {
    if (!out || out_size < 2 || (len > 0 && !payload)) return 0;
    // These limits must match ws_frame_header, because the payload is copied at this offset and
    // not at the length that call returns.
    size_t hlen = len <= 125 ? 2 : len <= 65535 ? 4 : 10;
    if (out_size < hlen || out_size - hlen < len) return 0;
    ws_frame_header(opcode, len, out);
    if (len) memcpy(out + hlen, payload, len);
    return hlen + len;
}

int ws_same_site(const char *req, size_t len, const char *const *own_hosts, int n_hosts, int port) {
    if (!req) return 0;
    const char *end = find_blank_line(req, len);
    size_t head = end ? (size_t)(end - req) + 4 : len;
    char origin[256];
    if (!find_header(req, head, "Origin", origin, sizeof origin)) return 1;
    const char scheme[] = "http://";
    if (strncasecmp(origin, scheme, sizeof scheme - 1) != 0) return 0;
    const char *auth = origin + sizeof scheme - 1;
    size_t alen = strlen(auth);
    // Drops one trailing slash, which would otherwise count as part of the port or host.
    if (alen > 0 && auth[alen - 1] == '/') alen--;
    char host[128];
    int p = 0;
    if (!split_authority(auth, alen, host, sizeof host, &p, 80)) return 0;
    if (!is_own(host, p, own_hosts, n_hosts, port)) return 0;
    char host_hdr[256];
    // Once an Origin is present, a missing Host header means refusal.
    if (!find_header(req, head, "Host", host_hdr, sizeof host_hdr)) return 0;
    if (!split_authority(host_hdr, strlen(host_hdr), host, sizeof host, &p, 80)) return 0;
    return is_own(host, p, own_hosts, n_hosts, port) ? 1 : 0;
}
