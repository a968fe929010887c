#include "common/payloads/payload_applet.h"

#include <cstring>

#include "common/payloads/payload_bytes.h"

namespace {

constexpr uint8_t kFlagsLimit = 0x20;

// The optional fields in their order on the air, with the flag that brings each.
struct applet_field {
    uint8_t flag;
    uint16_t applet_msg::*member;
};
const applet_field kFields[] = {
    {.flag = APPLET_F_VERSION, .member = &applet_msg::version},
    {.flag = APPLET_F_SESSION, .member = &applet_msg::session},
    {.flag = APPLET_F_SEQUENCE, .member = &applet_msg::sequence},
    {.flag = APPLET_F_STATE_HASH, .member = &applet_msg::state_hash},
};

}  // namespace

size_t payload_applet_encode(const applet_msg *msg, const uint8_t *body, size_t body_len, uint8_t *out,
                             size_t cap) {
    if (!msg || !out || msg->flags >= kFlagsLimit || (!body && body_len > 0)) return 0;
    byte_writer w{out, cap};
    w.le32(msg->id);
    w.u8(msg->flags);
    for (const applet_field &f : kFields)
        if (msg->flags & f.flag) w.le16(msg->*f.member);
    w.bytes(body, body_len);
    return w.ok ? w.pos : 0;
}

int payload_applet_decode(const uint8_t *in, size_t len, applet_msg *msg) {
    if (!msg) return 0;
    memset(msg, 0, sizeof *msg);
    if (!in || len < 5) return 0;
    byte_reader r{in, len};
    msg->id = r.le32();
    msg->flags = r.u8();
    if (msg->flags >= kFlagsLimit) return 0;
    for (const applet_field &f : kFields)
        if (msg->flags & f.flag) msg->*f.member = r.le16();
    if (!r.ok) return 0;
    msg->body_len = r.left();
    msg->body = msg->body_len ? in + r.pos : nullptr;
    return 1;
}
