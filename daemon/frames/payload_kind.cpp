/*
 * Keeps one table of the assigned kinds and a codec for the byte that carries them. The name and
 * tick lookups search the table. The codec does not consult it, so reserved and unassigned values
 * pass through and callers must refuse them.
 */
#include "daemon/frames/payload_kind.h"

#include <cstring>

namespace {

struct kind_row {
    uint8_t kind;
    const char *name;
    bool carries_tick;
};

// One row per assigned kind; every other value is "UNKNOWN", carries no tick.
constexpr kind_row k_kinds[] = {
    {PAYLOAD_KIND_RESERVED, "RESERVED", false},
    {PAYLOAD_KIND_TEXT, "TEXT", true},
    {PAYLOAD_KIND_OPAQUE, "OPAQUE", true},
    {PAYLOAD_KIND_INET_RESP, "INET_RESP", false},
    {PAYLOAD_KIND_MAIL, "MAIL", false},
    {PAYLOAD_KIND_OVERLAY, "OVERLAY", true},
    {PAYLOAD_KIND_MAILCTL, "MAILCTL", false},
    {PAYLOAD_KIND_MAIL_BUNDLE, "MAIL_BUNDLE", false},
    {PAYLOAD_KIND_NET_ROSTER, "NET_ROSTER", false},
    {PAYLOAD_KIND_NET_BULLETIN, "NET_BULLETIN", true},
    {PAYLOAD_KIND_NET_ORDERS, "NET_ORDERS", false},
    {PAYLOAD_KIND_APPLET, "APPLET", true},
};

// Compares the full 32-bit value, so 257 finds nothing instead of matching TEXT.
const kind_row *find(uint32_t kind) {
    for (const auto &r : k_kinds)
        if (r.kind == kind) return &r;
    return nullptr;
}

}  // namespace

const char *payload_kind_name(uint32_t kind) {
    const kind_row *r = find(kind);
    return r ? r->name : "UNKNOWN";
}

bool payload_kind_carries_tick(uint32_t kind) {
    const kind_row *r = find(kind);
    return r && r->carries_tick;
}

int64_t payload_kind_encode(uint8_t kind, const uint8_t *body, size_t body_len, uint8_t *out, size_t cap) {
    // body_len >= cap means body_len + 1 > cap without a sum that could overflow: a 10-byte body
    // needs cap 11.
    if (!out || (!body && body_len > 0) || body_len >= cap) return -1;
    out[0] = kind;
    if (body_len) std::memcpy(out + 1, body, body_len);
    return static_cast<int64_t>(body_len) + 1;
}

int payload_kind_decode(const uint8_t *bytes, size_t len, uint8_t *kind, const uint8_t **body,
                        size_t *body_len) {
    // A lone kind byte is valid; its body has length 0 and points one past the input, so it must
    // not be read.
    if (!bytes || len == 0 || !kind || !body || !body_len) return -1;
    *kind = bytes[0];
    *body = bytes + 1;
    *body_len = len - 1;
    return 0;
}

int net_roster_record(const uint8_t *body, size_t len) {
    if (!body || len == 0) return 0;
    return (body[0] == 1 || body[0] == 2) ? body[0] : 0;
}
