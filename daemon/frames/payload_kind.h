// Payload kinds: the one-byte kind in front of every on-air message body (a chat line's kind
// is told by the envelope header's text bit instead), their names, which carry a send tick,
// and the kind-byte codec. Pure functions on caller buffers, any thread.
#pragma once
#include <cstddef>
#include <cstdint>

enum payload_kind : uint8_t {
    PAYLOAD_KIND_RESERVED = 0,
    PAYLOAD_KIND_TEXT = 1,
    PAYLOAD_KIND_OPAQUE = 2,
    PAYLOAD_KIND_INET_RESP = 3,
    PAYLOAD_KIND_MAIL = 4,
    PAYLOAD_KIND_OVERLAY = 6,
    PAYLOAD_KIND_MAILCTL = 7,
    PAYLOAD_KIND_MAIL_BUNDLE = 9,
    PAYLOAD_KIND_NET_ROSTER = 10,
    PAYLOAD_KIND_NET_BULLETIN = 11,
    PAYLOAD_KIND_NET_ORDERS = 12,
    PAYLOAD_KIND_APPLET = 16,
};

// The kind's name ("TEXT", "MAIL", ...), "UNKNOWN" for unassigned values; a static text.
const char *payload_kind_name(uint32_t kind);
// True for the kinds that carry a send tick: TEXT, OPAQUE, OVERLAY, NET_BULLETIN, APPLET.
bool payload_kind_carries_tick(uint32_t kind);
// Writes the kind byte and the body; body_len + 1, or -1 when out is missing, cap is too
// small, or body is missing with body_len > 0.
int64_t payload_kind_encode(uint8_t kind, const uint8_t *body, size_t body_len, uint8_t *out, size_t cap);
// Splits the first byte off as the kind; the body points behind it. -1 for length 0 or a
// missing pointer.
int payload_kind_decode(const uint8_t *bytes, size_t len, uint8_t *kind, const uint8_t **body,
                        size_t *body_len);
// The record type of a NET_ROSTER body: its first byte when 1 (net roster) or 2 (held-mail
// list), else 0 (also for an empty or missing body).
int net_roster_record(const uint8_t *body, size_t len);
