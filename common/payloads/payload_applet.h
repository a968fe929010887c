// The applet message payload (kind APPLET): applet id, flags, up to four optional 16-bit
// fields and the applet's body. Built by the client, checked by the daemon's send_applet
// command, read by the client; any thread, pure functions over caller buffers.
#pragma once
#include <cstddef>
#include <cstdint>

enum applet_msg_flag : uint8_t {
    APPLET_F_VERSION = 0x01,
    APPLET_F_SESSION = 0x02,
    APPLET_F_SEQUENCE = 0x04,
    APPLET_F_STATE_HASH = 0x08,
    APPLET_F_SNAPSHOT = 0x10,  // the body is a full state snapshot; no field of its own
};

struct applet_msg {
    uint32_t id;
    uint8_t flags;  // 0 to 31
    uint16_t version, session, sequence, state_hash;
    const uint8_t *body;  // points into the decoded bytes
    size_t body_len;
};

// Header plus body length written, or 0 for a missing record or output, flags of 32 or more,
// a missing body of non-zero length or too little room.
size_t payload_applet_encode(const applet_msg *msg, const uint8_t *body, size_t body_len, uint8_t *out,
                             size_t cap);
// 1 when the bytes form an applet message (msg filled, body pointing into them), else 0.
int payload_applet_decode(const uint8_t *in, size_t len, applet_msg *msg);
