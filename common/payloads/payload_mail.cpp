#include "common/payloads/payload_mail.h"

#include <climits>
#include <cstring>

#include "common/payloads/payload_bytes.h"

namespace {

constexpr size_t kShortTextMax = 31;  // display name, author, position
constexpr size_t kExtAddrMax = 63;
constexpr size_t kLenByteMax = 255;  // subject, attachment name

// Rules shared by sizing and encoding; the first failing rule decides.
int validate(const payload_mail_record *m) {
    if (!m || m->version == 0 || m->version > 15 || m->body_len > MAIL_MAX_BODY ||
        m->to_count > MAIL_MAX_TO || m->cc_count > MAIL_MAX_CC)
        return MAIL_E_ARG;
    if (m->flags & MAIL_F_SUBJECT) {
        if (!m->subject || m->subject_len == 0) return MAIL_E_EMPTY;
        if (m->subject_len > kLenByteMax) return MAIL_E_ARG;
    }
    if ((m->flags & MAIL_F_FROM_DISPLAY) &&
        (!m->from_display || m->from_display_len == 0 || m->from_display_len > kShortTextMax))
        return MAIL_E_EMPTY;
    if (m->flags & MAIL_F_AUTHOR) {
        if (m->author_len > 0) {
            if (m->author_len > kShortTextMax || m->position_len > kShortTextMax || !m->author ||
                (m->position_len > 0 && !m->position))
                return MAIL_E_ARG;
        } else {
            if (m->position_len == 0) return MAIL_E_EMPTY;
            if (m->position_len > kShortTextMax || !m->position) return MAIL_E_ARG;
        }
    }
    if (m->body_len > 0 && !m->body) return MAIL_E_ARG;
    if (m->flags & MAIL_F_EXT_TO) {
        if (m->ext_count == 0 || m->ext_count > MAIL_MAX_EXT_TO) return MAIL_E_EMPTY;
        for (int i = 0; i < m->ext_count; i++)
            if (!m->ext_to[i] || m->ext_to_len[i] == 0 || m->ext_to_len[i] > kExtAddrMax) return MAIL_E_ARG;
    }
    if (m->flags & MAIL_F_ATTACHMENTS) {
        if (m->attachment_count == 0 || m->attachment_count > MAIL_MAX_ATTACHMENTS) return MAIL_E_EMPTY;
        for (int i = 0; i < m->attachment_count; i++) {
            const payload_mail_attachment &a = m->attachments[i];
            if (!a.name || a.name_len == 0 || a.name_len > kLenByteMax || (a.data_len > 0 && !a.data))
                return MAIL_E_ARG;
        }
    }
    return 0;
}

// Points a decoded text at its bytes; an empty text is recorded as none.
void take_text(byte_reader &r, size_t n, const char **text, size_t *text_len) {
    const uint8_t *b = r.take(n);
    *text = n && b ? reinterpret_cast<const char *>(b) : nullptr;
    *text_len = b ? n : 0;
}

}  // namespace

int payload_mail_encoded_size(const payload_mail_record *m) {
    int v = validate(m);
    if (v) return v;
    int64_t n = 8 + 6 * (int64_t)(m->to_count + m->cc_count) + 2 + m->body_len;
    if (m->flags & MAIL_F_EXT_TO) {
        n += 1;
        for (int i = 0; i < m->ext_count; i++) n += 1 + (int64_t)m->ext_to_len[i];
    }
    if (m->flags & MAIL_F_REPLY_TO) n += 2;
    if (m->flags & MAIL_F_FROM_DISPLAY) n += 1 + (int64_t)m->from_display_len;
    if (m->flags & MAIL_F_SUBJECT) n += 1 + (int64_t)m->subject_len;
    if (m->flags & MAIL_F_AUTHOR) n += 2 + (int64_t)m->author_len + (int64_t)m->position_len;
    if (m->flags & MAIL_F_ATTACHMENTS) {
        n += 1;
        for (int i = 0; i < m->attachment_count; i++) {
            const payload_mail_attachment &a = m->attachments[i];
            if (a.data_len > (uint32_t)INT_MAX) return MAIL_E_ROOM;
            n += 6 + (int64_t)a.name_len + a.data_len;
            if (n > INT_MAX) return MAIL_E_ROOM;
        }
    }
    if (m->flags & MAIL_F_TAG) n += 2;
    return n > INT_MAX ? MAIL_E_ROOM : (int)n;
}

int payload_mail_encode(const payload_mail_record *m, uint8_t *out, size_t cap) {
    if (!out) return MAIL_E_ARG;
    int v = validate(m);
    if (v) return v;
    byte_writer w{out, cap};
    w.u8((uint8_t)(((m->body_len >> 16) << 4) | (m->version & 0x0F)));
    w.u8(m->flags);
    w.u8(m->to_count);
    w.u8(m->cc_count);
    w.le32(m->date_s);
    w.bytes(m->to, 6 * (size_t)m->to_count);
    w.bytes(m->cc, 6 * (size_t)m->cc_count);
    if (m->flags & MAIL_F_EXT_TO) {
        w.u8(m->ext_count);
        for (int i = 0; i < m->ext_count; i++) {
            w.u8((uint8_t)m->ext_to_len[i]);
            w.bytes(m->ext_to[i], m->ext_to_len[i]);
        }
    }
    if (m->flags & MAIL_F_REPLY_TO) w.le16(m->in_reply_to_crc16);
    if (m->flags & MAIL_F_FROM_DISPLAY) {
        w.u8((uint8_t)m->from_display_len);
        w.bytes(m->from_display, m->from_display_len);
    }
    if (m->flags & MAIL_F_SUBJECT) {
        w.u8((uint8_t)m->subject_len);
        w.bytes(m->subject, m->subject_len);
    }
    if (m->flags & MAIL_F_AUTHOR) {
        w.u8((uint8_t)m->author_len);
        w.bytes(m->author, m->author_len);
        w.u8((uint8_t)m->position_len);
        w.bytes(m->position, m->position_len);
    }
    w.le16((uint16_t)(m->body_len & 0xFFFF));
    w.bytes(m->body, m->body_len);
    if (m->flags & MAIL_F_ATTACHMENTS) {
        w.u8(m->attachment_count);
        for (int i = 0; i < m->attachment_count; i++) {
            const payload_mail_attachment &a = m->attachments[i];
            w.u8((uint8_t)a.name_len);
            w.bytes(a.name, a.name_len);
            w.u8((uint8_t)a.mime_code);
            w.le32(a.data_len);
            w.bytes(a.data, a.data_len);
        }
    }
    if (m->flags & MAIL_F_TAG) w.le16(m->tag);
    if (!w.ok || w.pos > (size_t)INT_MAX) return MAIL_E_ROOM;
    return (int)w.pos;
}

int payload_mail_decode(const uint8_t *in, size_t len, payload_mail_record *m) {
    if (!in || !m) return MAIL_E_ARG;
    memset(m, 0, sizeof *m);
    if (len == 0) return MAIL_E_MALFORMED;
    if ((in[0] & 0x0F) != 2) return MAIL_E_VERSION;
    if (len < 8) return MAIL_E_MALFORMED;
    byte_reader r{in, len};
    uint8_t b0 = r.u8();
    m->version = b0 & 0x0F;
    m->flags = r.u8();
    int to_n = r.u8(), cc_n = r.u8();
    m->date_s = r.le32();
    for (int i = 0; i < to_n; i++) {
        const uint8_t *pc = r.take(6);
        if (pc && i < MAIL_MAX_TO) memcpy(m->to[m->to_count++], pc, 6);
    }
    for (int i = 0; i < cc_n; i++) {
        const uint8_t *pc = r.take(6);
        if (pc && i < MAIL_MAX_CC) memcpy(m->cc[m->cc_count++], pc, 6);
    }
    if (!r.ok) return MAIL_E_MALFORMED;
    if (m->flags & MAIL_F_EXT_TO) {
        int n = r.u8();
        if (n == 0) return MAIL_E_MALFORMED;
        for (int i = 0; i < n && r.ok; i++) {
            size_t l = r.u8();
            if (r.ok && l == 0) return MAIL_E_MALFORMED;
            const char *t = nullptr;
            size_t tl = 0;
            take_text(r, l, &t, &tl);
            if (i < MAIL_MAX_EXT_TO && r.ok) {
                m->ext_to[m->ext_count] = t;
                m->ext_to_len[m->ext_count++] = tl;
            }
        }
    }
    if (m->flags & MAIL_F_REPLY_TO) m->in_reply_to_crc16 = r.le16();
    if (m->flags & MAIL_F_FROM_DISPLAY) {
        size_t l = r.u8();
        if (r.ok && l == 0) return MAIL_E_MALFORMED;
        take_text(r, l, &m->from_display, &m->from_display_len);
    }
    if (m->flags & MAIL_F_SUBJECT) {
        size_t l = r.u8();
        if (r.ok && l == 0) return MAIL_E_MALFORMED;
        take_text(r, l, &m->subject, &m->subject_len);
    }
    if (m->flags & MAIL_F_AUTHOR) {
        take_text(r, r.u8(), &m->author, &m->author_len);
        take_text(r, r.u8(), &m->position, &m->position_len);
        if (r.ok && m->author_len == 0 && m->position_len == 0) return MAIL_E_MALFORMED;
    }
    uint32_t body_len = r.le16() | (uint32_t)(b0 >> 4) << 16;
    const uint8_t *body = r.take(body_len);
    if (!r.ok) return MAIL_E_MALFORMED;
    m->body = body_len ? body : nullptr;
    m->body_len = body_len;
    if (m->flags & MAIL_F_ATTACHMENTS) {
        int n = r.u8();
        if (r.ok && n == 0) return MAIL_E_MALFORMED;
        for (int i = 0; i < n && r.ok; i++) {
            size_t nl = r.u8();
            if (r.ok && nl == 0) return MAIL_E_MALFORMED;
            payload_mail_attachment a{};
            take_text(r, nl, &a.name, &a.name_len);
            a.mime_code = r.u8();
            a.data_len = r.le32();
            a.data = r.take(a.data_len);
            if (a.data_len == 0) a.data = nullptr;
            if (r.ok && i < MAIL_MAX_ATTACHMENTS) m->attachments[m->attachment_count++] = a;
        }
    }
    if (m->flags & MAIL_F_TAG) {
        m->tag = r.le16();
        // The tag covers everything before it, so it must be the last two bytes.
        if (r.ok && r.left() != 0) return MAIL_E_MALFORMED;
    }
    return r.ok ? 0 : MAIL_E_MALFORMED;
}

int payload_mail_tag_prefix_len(const uint8_t *in, size_t len) {
    if (!in || len <= 3 || !(in[1] & MAIL_F_TAG) || len - 2 > (size_t)INT_MAX) return -1;
    return (int)(len - 2);
}

const char *payload_mail_mime_name(uint32_t code) {
    static const char *const kNames[] = {
        "application/octet-stream",
        "text/plain",
        "image/jpeg",
        "image/png",
        "audio/wav",
        "audio/opus",
        "video/mp4",
        "application/pdf",
        "application/json",
        "text/html",
        "zevra/overlay",
    };
    return code < sizeof kNames / sizeof kNames[0] ? kNames[code] : kNames[0];
}

int payload_mail_bundle_size(const size_t *lens, int count) {
    if (!lens || count < 1 || count > MAIL_BUNDLE_MAX) return MAIL_E_ARG;
    int n = 2;
    for (int i = 0; i < count; i++) {
        if (lens[i] < 1 || lens[i] > 65535) return MAIL_E_ARG;
        n += 2 + (int)lens[i];
    }
    return n;
}

int payload_mail_bundle_encode(const uint8_t *const *mails, const size_t *lens, int count, uint8_t *out,
                               size_t cap) {
    int size = payload_mail_bundle_size(lens, count);
    if (size < 0 || !mails || !out) return MAIL_E_ARG;
    for (int i = 0; i < count; i++)
        if (!mails[i]) return MAIL_E_ARG;
    if (cap < (size_t)size) return MAIL_E_ROOM;
    byte_writer w{out, cap};
    w.u8(1);
    w.u8((uint8_t)count);
    for (int i = 0; i < count; i++) {
        w.le16((uint16_t)lens[i]);
        w.bytes(mails[i], lens[i]);
    }
    return (int)w.pos;
}

int payload_mail_bundle_decode(const uint8_t *in, size_t len, const uint8_t **mails, size_t *lens, int cap) {
    if (!in || !mails || !lens) return MAIL_E_ARG;
    if (len <= 1) return MAIL_E_MALFORMED;
    if (in[0] != 1) return MAIL_E_VERSION;
    int count = in[1];
    if (count == 0 || count > cap) return MAIL_E_ARG;
    if (len < 4) return MAIL_E_MALFORMED;
    byte_reader r{in, len, 2};
    for (int i = 0; i < count; i++) {
        size_t l = r.le16();
        if (!r.ok || l == 0) return MAIL_E_MALFORMED;
        mails[i] = r.take(l);
        lens[i] = l;
        if (!r.ok) return MAIL_E_MALFORMED;
    }
    return count;
}
