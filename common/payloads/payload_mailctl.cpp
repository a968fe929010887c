#include "common/payloads/payload_mailctl.h"

#include <cstring>

#include "common/payloads/crypto_keyring.h"
#include "common/payloads/payload_bytes.h"

namespace {

constexpr size_t kKeyLen = 65;

// The length written, or -1 when the writer ran out of room.
int finish(const byte_writer &w) { return w.ok ? (int)w.pos : -1; }

bool all_zero(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i]) return false;
    return true;
}

}  // namespace

int payload_mailctl_encode_qry(uint32_t value, uint8_t byte, uint8_t *out, size_t cap) {
    if (!out) return -1;
    byte_writer w{out, cap};
    w.u8(MAILCTL_QRY);
    w.le32(value);
    w.u8(byte);
    return finish(w);
}

int payload_mailctl_encode_avail(uint8_t unread, uint16_t units, uint8_t last, uint8_t *out, size_t cap) {
    if (!out) return -1;
    byte_writer w{out, cap};
    w.u8(MAILCTL_AVAIL);
    w.u8(unread);
    w.le16(units);
    w.u8(last);
    return finish(w);
}

int payload_mailctl_encode_get_one(const uint8_t *sender, uint16_t crc16, uint8_t *out, size_t cap) {
    if (!out || !sender) return -1;
    byte_writer w{out, cap};
    w.u8(MAILCTL_GET_ONE);
    w.bytes(sender, 6);
    w.le16(crc16);
    return finish(w);
}

int payload_mailctl_encode_register(const uint8_t *key65, uint8_t *out, size_t cap) {
    if (!out || !key65 || key65[0] != 0x04) return -1;
    byte_writer w{out, cap};
    w.u8(MAILCTL_REGISTER);
    w.bytes(key65, kKeyLen);
    return finish(w);
}

int payload_mailctl_encode_registered(uint8_t status, uint32_t key_id, const uint8_t *key65, uint8_t *out,
                                      size_t cap) {
    if (!out) return -1;
    byte_writer w{out, cap};
    w.u8(MAILCTL_REGISTERED);
    w.u8(status);
    w.le32(key_id);
    if (status == MAILCTL_REG_OK && key65)
        w.bytes(key65, kKeyLen);
    else
        w.zeros(kKeyLen);
    return finish(w);
}

int payload_mailctl_encode_topics_req(uint8_t *out, size_t cap) {
    if (!out) return -1;
    byte_writer w{out, cap};
    w.u8(MAILCTL_TOPICS_REQ);
    w.u8(0);
    return finish(w);
}

int payload_mailctl_encode_topics_r(const mailctl_topic *topics, int count, uint8_t *out, size_t cap) {
    if (!out || count < 0 || count > MAILCTL_TOPICS_MAX || (count > 0 && !topics) || cap < 2) return -1;
    byte_writer w{out, cap};
    w.u8(MAILCTL_TOPICS_R);
    w.u8((uint8_t)count);
    for (int i = 0; i < count; i++) {
        size_t n = strnlen(topics[i].name, sizeof topics[i].name);
        if (n == 0 || n > MAILCTL_TOPIC_NAME_MAX) return -1;
        w.u8(topics[i].subscribers);
        w.u8((uint8_t)n);
        w.bytes(topics[i].name, n);
    }
    return finish(w);
}

int payload_mailctl_encode_delivered(const uint8_t *sender, uint16_t crc16, const uint8_t *addressee,
                                     uint8_t *out, size_t cap) {
    if (!out || !sender || !addressee) return -1;
    byte_writer w{out, cap};
    w.u8(MAILCTL_DELIVERED);
    w.bytes(sender, 6);
    w.le16(crc16);
    w.bytes(addressee, 6);
    return finish(w);
}

int payload_mail_list_encode(const mail_list *list, uint8_t *out, size_t cap) {
    if (!list || !out || list->count > MAIL_LIST_MAX) return -1;
    byte_writer w{out, cap};
    w.u8(MAILCTL_MAIL_LIST);
    w.u8(list->count);
    w.u8(list->unread_total);
    w.u8(list->page);
    for (int i = 0; i < list->count; i++) {
        const mail_list_entry &e = list->entries[i];
        if (e.subj_len > MAIL_LIST_SUBJ_MAX) return -1;
        w.le16(e.crc16);
        w.le16(e.units);
        w.bytes(e.from, 6);
        w.u8(e.subj_len);
        w.bytes(e.subj, e.subj_len);
    }
    return finish(w);
}

int payload_mailctl_decode(const uint8_t *in, size_t len, uint32_t *qry_value, uint8_t *avail_unread,
                           uint16_t *avail_units, uint8_t *byte_field, uint8_t *callsign, uint16_t *crc16) {
    if (!in || len == 0) return -1;
    byte_reader r{in, len, 1};
    switch (in[0]) {
        case MAILCTL_QRY: {
            if (len < 6) return -1;
            uint32_t v = r.le32();
            uint8_t b = r.u8();
            if (qry_value) *qry_value = v;
            if (byte_field) *byte_field = b;
            return MAILCTL_QRY;
        }
        case MAILCTL_AVAIL: {
            if (len < 5) return -1;
            uint8_t u = r.u8();
            uint16_t units = r.le16();
            uint8_t b = r.u8();
            if (avail_unread) *avail_unread = u;
            if (avail_units) *avail_units = units;
            if (byte_field) *byte_field = b;
            return MAILCTL_AVAIL;
        }
        case MAILCTL_GET_ONE: {
            if (len < 9) return -1;
            const uint8_t *pc = r.take(6);
            uint16_t c = r.le16();
            if (callsign) memcpy(callsign, pc, 6);
            if (crc16) *crc16 = c;
            return MAILCTL_GET_ONE;
        }
        case MAILCTL_TOPICS_REQ:
            if (len < 2) return -1;
            if (byte_field) *byte_field = in[1];
            return MAILCTL_TOPICS_REQ;
        case MAILCTL_DELIVERED:
            return len < 15 ? -1 : MAILCTL_DELIVERED;
        case MAILCTL_REGISTER:
        case MAILCTL_REGISTERED:
        case MAILCTL_TOPICS_R:
            return in[0];
        default:
            return -1;
    }
}

int payload_mailctl_decode_register(const uint8_t *in, size_t len, uint8_t *key65) {
    if (!in || len < 1 + kKeyLen || in[0] != MAILCTL_REGISTER || in[1] != 0x04 ||
        !crypto_p256_point_ok(in + 1))
        return -1;
    if (key65) memcpy(key65, in + 1, kKeyLen);
    return 0;
}

int payload_mailctl_decode_registered(const uint8_t *in, size_t len, uint8_t *status, uint32_t *key_id,
                                      uint8_t *key65) {
    if (!in || len < 6 + kKeyLen || in[0] != MAILCTL_REGISTERED) return -1;
    const uint8_t *key = in + 6;
    if (!all_zero(key, kKeyLen) && !crypto_p256_point_ok(key)) return -1;
    byte_reader r{in, len, 1};
    uint8_t s = r.u8();
    uint32_t id = r.le32();
    if (status) *status = s;
    if (key_id) *key_id = id;
    if (key65) memcpy(key65, key, kKeyLen);
    return 0;
}

int payload_mailctl_decode_delivered(const uint8_t *in, size_t len, uint8_t *sender, uint16_t *crc16,
                                     uint8_t *addressee) {
    if (!in || len < 15 || in[0] != MAILCTL_DELIVERED) return -1;
    byte_reader r{in, len, 1};
    const uint8_t *s = r.take(6);
    uint16_t c = r.le16();
    const uint8_t *a = r.take(6);
    if (sender) memcpy(sender, s, 6);
    if (crc16) *crc16 = c;
    if (addressee) memcpy(addressee, a, 6);
    return 0;
}

int payload_mailctl_decode_topics_r(const uint8_t *in, size_t len, mailctl_topic *topics, int cap,
                                    int *count) {
    if (count) *count = 0;
    if (!in || len < 2 || in[0] != MAILCTL_TOPICS_R || !topics || !count) return -1;
    byte_reader r{in, len, 1};
    int n = r.u8();
    int kept = 0;
    for (int i = 0; i < n; i++) {
        uint8_t subs = r.u8();
        size_t nl = r.u8();
        if (!r.ok || nl == 0 || nl > MAILCTL_TOPIC_NAME_MAX) return -1;
        const uint8_t *name = r.take(nl);
        // A zero byte would cut the stored name short (or empty it).
        if (!name || memchr(name, 0, nl)) return -1;
        if (kept < cap) {
            memcpy(topics[kept].name, name, nl);
            topics[kept].name[nl] = 0;
            topics[kept].subscribers = subs;
            kept++;
        }
    }
    *count = kept;
    return 0;
}

int payload_mail_list_decode(const uint8_t *in, size_t len, mail_list *list) {
    if (!in || !list || len < 4 || in[0] != MAILCTL_MAIL_LIST) return -1;
    memset(list, 0, sizeof *list);
    byte_reader r{in, len, 1};
    uint8_t n = r.u8();
    if (n > MAIL_LIST_MAX) return -1;
    list->unread_total = r.u8();
    list->page = r.u8();
    for (int i = 0; i < n; i++) {
        mail_list_entry &e = list->entries[i];
        e.crc16 = r.le16();
        e.units = r.le16();
        const uint8_t *from = r.take(6);
        e.subj_len = r.u8();
        if (!r.ok || e.subj_len > MAIL_LIST_SUBJ_MAX) return -1;
        const uint8_t *subj = r.take(e.subj_len);
        if (!r.ok) return -1;
        memcpy(e.from, from, 6);
        memcpy(e.subj, subj, e.subj_len);
        e.subj[e.subj_len] = 0;
    }
    list->count = n;
    return 0;
}
