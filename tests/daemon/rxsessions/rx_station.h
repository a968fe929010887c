// A receiving station for the delivery tests and benches: a real event loop with receive
// sessions, a station database file, the control plane on 127.0.0.1 with a client subscribed to
// the message, mail and notification streams, and builders that place a message's opener and
// frames on the loop as the MAC executor does, completing them as it does (the MAC delivers what
// the completion hands back). Test thread only.
#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/text.h"
#include "daemon/frames/burst_table.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/frames/ota_envelope.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mail.h"
#include "daemon/frames/shortburst_plan.h"
#include "daemon/rxsessions/rx_complete.h"
#include "daemon/rules/mac_input.h"
#include "tests/daemon/core/control_fixture.h"
#include "tests/daemon/rxsessions/rx_test_util.h"

using bytes = std::vector<uint8_t>;

inline bytes B(const std::string &s) { return bytes(s.begin(), s.end()); }

// Bytes that do not compress, from a seed.
inline bytes noise(size_t n, uint32_t seed) {
    bytes b(n);
    for (auto &x : b) {
        // Unsigned arithmetic wraps modulo 2^32, so the same seed gives the same bytes on each
        // run.
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        x = uint8_t(seed >> 24);
    }
    return b;
}

// The envelope of a body of that kind (kind TEXT: a chat line).
inline bytes wrap_body(uint32_t kind, const bytes &body) {
    uint8_t *out = nullptr;
    size_t len = 0;
    if (ota_envelope_wrap_for_tx(kind, body.data(), body.size(), nullptr, &out, &len) != 0) return {};
    // The wrap hands over a heap buffer that the caller must free, so the bytes are copied into a
    // vector first and the buffer is released here, out of the callers' sight.
    bytes e(out, out + len);
    std::free(out);
    return e;
}

// The message CRC as the sender computes it: over sender, addressee and the unwrapped body.
inline uint16_t message_crc(const char *from, const char *to, const bytes &body, uint32_t kind = 1) {
    // Wrapping and then unwrapping gives the body in the form the receive side gets it, so the CRC
    // is taken over those bytes and not over the caller's.
    const bytes env = wrap_body(kind, body);
    ota_rx_payload p{};
    if (ota_envelope_unwrap_rx(env.data(), env.size(), &p) != 0) return 0;
    packed_cs s(from), d(to);
    // This must come before the release below, since p.body belongs to the unwrapped payload.
    const uint16_t crc =
        msg_integrity_crc(s, msg_integrity_addressee(callsign_is_reserved(d), d), p.body, p.body_len);
    ota_rx_payload_release(&p);
    return crc;
}

// An encoded mail with an optional subject and one attachment of that many bytes.
inline bytes mail_bytes(const std::string &subject, const std::string &body, size_t attachment = 0) {
    payload_mail_record m{};
    m.version = 2;
    if (!subject.empty()) {
        m.flags |= MAIL_F_SUBJECT;
        // The record only borrows pointers, here and for the body and attachment, so what they
        // point to must live until the encode at the end.
        m.subject = subject.data();
        m.subject_len = subject.size();
    }
    m.body = reinterpret_cast<const uint8_t *>(body.data());
    m.body_len = uint32_t(body.size());
    // Declared outside the block that fills it because the record still points at it during the
    // encode. Being static, it is shared by all calls and refilled by each one with an attachment,
    // which suits a single test thread.
    static bytes data;
    static const char name[] = "photo.jpg";
    if (attachment) {
        data.assign(attachment, 0x5a);
        m.flags |= MAIL_F_ATTACHMENTS;
        m.attachment_count = 1;
        // The length 9 is "photo.jpg" without its terminating zero; a different name needs a
        // different length.
        m.attachments[0] = {.name = name, .name_len = 9, .mime_code = 2, .data = data.data(),
                            .data_len = uint32_t(attachment)};
    }
    // The size is asked first and the encode must then write exactly that many bytes; a refusal at
    // either step gives an empty vector.
    const int n = payload_mail_encoded_size(&m);
    bytes out(n > 0 ? size_t(n) : 0);
    if (n <= 0 || payload_mail_encode(&m, out.data(), out.size()) != n) return {};
    return out;
}

inline void publish_cb(void *ctx, const char *stream, const char *json) {
    udp_server_publish(static_cast<udp_server *>(ctx), stream, json);
}
inline void notify_cb(void *ctx, int severity, const char *code, const char *text) {
    udp_server_publish_notification(static_cast<udp_server *>(ctx), 0, severity, code, text);
}
inline void message_cb(void *ctx, int64_t id, const char *sender, const char *dst, int kind,
                       bool is_emergency, int tick, int64_t arrived, int64_t written, const uint8_t *body,
                       size_t len) {
    udp_server_publish_data_rx_tick(static_cast<udp_server *>(ctx), id, sender, dst, 0.0f, kind, is_emergency,
                                    tick, arrived, written, body, len);
}

// Joins a control plane and a receive loop, so that a test can place a burst and then look at what
// came of it, either as events at the client or as rows in the database. The send helpers run
// open, feed and complete in one go; a test that wants lost pieces calls those steps itself with a
// skip mask.
struct RxStation {
    // Members are destroyed in reverse order: the client goes first, then the loop, and last the
    // control station whose station manager and server the loop was given.
    ControlStation cs;
    RxLoop st;
    std::unique_ptr<ControlClient> client;
    uint32_t client_id = 0;
    // Stays false when the control station does not start, a subscription is not confirmed or the
    // loop has no receive sessions, so check it before using the rest.
    bool ok = false;

    explicit RxStation(const char *own = "B1BBB", bool with_client = true) : st(own) {
        if (!cs.start()) return;
        event_loop_set_station_manager(st.loop, cs.sm);
        const el_control_ops ops{.ctx = cs.cp->server, .publish = publish_cb, .notify = notify_cb,
                                 .blocking = nullptr, .publish_message = message_cb,
                                 .publish_station = nullptr};
        event_loop_set_control_ops(st.loop, &ops);
        if (with_client) {
            client = std::make_unique<ControlClient>(cs.port);
            client_id = control_sign_in(*client, "zevra");
            for (const char *s : {"messages", "mail", "notifications"}) {
                const std::string r = client->request("{\"client_id\":" + std::to_string(client_id) +
                                                      ",\"command\":\"subscribe\",\"stream\":\"" + s + "\"}");
                if (r.find("subscribed") == std::string::npos) return;
            }
        }
        ok = st.rx() != nullptr;
    }
    // Runs before any member is destroyed, so the loop loses its callbacks while the server they
    // point to still exists.
    ~RxStation() { event_loop_set_control_ops(st.loop, nullptr); }

    // The next event on the stream that contains the text, waiting up to timeout_ms.
    std::string wait_event(const char *stream, const char *needle, int timeout_ms = 3000) {
        // Matched as plain text, closing quote included, so "mail" does not match a longer stream
        // name that begins with it. Needs a station made with a client.
        const std::string tag = std::string("\"stream\":\"") + stream + "\"";
        // Events stay in the list after a match, so asking again with the same text returns the
        // same event; choose text that only the awaited event has.
        for (auto &e : client->events())
            if (e.find(tag) != std::string::npos && e.find(needle) != std::string::npos) return e;
        ControlMessage m;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            if (!client->receive(&m, 100)) continue;
            // Kept even when it does not match, so a later call can still find an event that
            // arrived while another was awaited.
            client->events().push_back(m.text);
            if (m.text.find(tag) != std::string::npos && m.text.find(needle) != std::string::npos) return m.text;
        }
        return "";
    }

    // Rows of a query on the station database, each row's columns joined by '|'.
    std::vector<std::string> query(const std::string &sql) {
        std::vector<std::string> rows;
        sqlite3 *db = nullptr;
        // A separate read-only connection sees only what the station has committed and cannot
        // change it.
        if (sqlite3_open_v2(cs.db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return rows;
        sqlite3_stmt *s = nullptr;
        // SQL that does not prepare gives no rows, just like a query that matches nothing.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
            while (sqlite3_step(s) == SQLITE_ROW) {
                std::string r;
                for (int i = 0; i < sqlite3_column_count(s); i++) {
                    // Columns 7, NULL and hi become "7|NULL|hi".
                    if (i) r += "|";
                    const unsigned char *t = sqlite3_column_text(s, i);
                    r += t ? reinterpret_cast<const char *>(t) : "NULL";
                }
                rows.push_back(r);
            }
        }
        // The statement must be finalized before the close, which SQLite refuses while one is
        // open; finalizing a null statement does nothing.
        sqlite3_finalize(s);
        sqlite3_close(db);
        return rows;
    }

    // A short burst from `from` to `to` placed as the MAC executor does: the opener opens and
    // sizes the session, every segment goes into the in-flight table; then completion.
    rx_sb_session *open_sb(const char *from, const char *to, const bytes &env, uint16_t crc, uint64_t t = 1000,
                           bool overheard = false) {
        packed_cs s(from), d(to);
        rx_sb_session *ss = rx_sb_open(st.loop, s);
        *ss = rx_sb_session{};
        ss->active = 1;
        std::memcpy(ss->sender, s.b, 6);
        text_copy(ss->sender_text, sizeof ss->sender_text, from, 10);
        std::memcpy(ss->addressee, d.b, 6);
        ss->to_reserved = callsign_is_reserved(d);
        ss->opener_ms = t;
        ss->reply_lane = 1;
        ss->overheard = overheard;
        mac_input in{};
        std::memcpy(in.sender, s.b, 6);
        // The session is sized from the envelope's length, so the envelope fed later must be the
        // same one.
        in.cap = uint32_t(env.size());
        in.msg_crc = crc;
        if (!sb_size_at_opener(st.loop, ss, &in)) return nullptr;
        return ss;
    }
    void feed_sb(rx_sb_session *ss, const bytes &env, uint16_t skip_mask = 0) {
        // An envelope of 25 bytes gives segments 0, 1 and 2 of 10, 10 and 5 bytes.
        for (uint32_t i = 0; i * 10 < env.size(); i++) {
            // Bit i drops segment i: a mask of 0x5 loses segments 0 and 2.
            if (skip_mask >> i & 1) continue;
            const size_t n = std::min<size_t>(10, env.size() - i * 10);
            inflight_feed(st.rx()->inflight, ss->sender, i, env.data() + i * 10, n, 1000);
        }
    }
    int send_sb(const char *from, const char *to, const bytes &env, uint16_t crc, bool overheard = false) {
        rx_sb_session *ss = open_sb(from, to, env, crc, 1000, overheard);
        // The opener was refused, so nothing is fed or completed.
        if (!ss) return -1;
        feed_sb(ss, env);
        return mac_rx_results_deliver(st.loop, rx_shortburst_complete(st.loop, ss));
    }
    int chat(const char *from, const char *to, const std::string &text, bool overheard = false) {
        const bytes body = B(text);
        // The CRC covers the plain body while the envelope is what travels, so both are built from
        // the same bytes.
        return send_sb(from, to, wrap_body(PAYLOAD_KIND_TEXT, body), message_crc(from, to, body), overheard);
    }

    // A bulk burst: container = CRC then envelope, cut into frames of frame_bytes.
    rx_bulk_session *open_bulk(const char *from, const char *to, uint16_t frames, bool overheard = false) {
        packed_cs s(from), d(to);
        rx_bulk_session *b = rx_bulk_open(st.loop, s);
        *b = rx_bulk_session{};
        b->active = 1;
        std::memcpy(b->sender, s.b, 6);
        text_copy(b->sender_text, sizeof b->sender_text, from, 10);
        std::memcpy(b->addressee, d.b, 6);
        b->to_reserved = callsign_is_reserved(d);
        b->frame_count = frames;
        b->reply_lane = 3;
        b->overheard = overheard;
        // No sizing step follows here as it does for a short burst, so the in-flight entry is
        // opened directly, with the same frame count as the session.
        inflight_open(st.rx()->inflight, s, INFLIGHT_KIND_BULK, frames, 0, 1000);
        return b;
    }
    static bytes container(const char *from, const char *to, uint32_t kind, const bytes &body) {
        const uint16_t crc = message_crc(from, to, body, kind);
        // Low byte first: a CRC of 0x1234 is stored as 0x34, 0x12.
        bytes c = {uint8_t(crc & 0xff), uint8_t(crc >> 8)};
        const bytes env = wrap_body(kind, body);
        c.insert(c.end(), env.begin(), env.end());
        return c;
    }
    static uint16_t frames_for(size_t len, size_t frame_bytes = 600) {
        // Rounds up: 1200 bytes make 2 frames of 600, 1201 make 3.
        return uint16_t((len + frame_bytes - 1) / frame_bytes);
    }
    void feed_bulk(rx_bulk_session *b, const bytes &c, uint64_t skip_mask = 0, size_t frame_bytes = 600) {
        // The frame size must be the one the frame count was worked out with; 1300 bytes at 600 go
        // in as 600, 600 and 100.
        for (uint32_t i = 0; i * frame_bytes < c.size(); i++) {
            if (skip_mask >> i & 1) continue;
            const size_t n = std::min(frame_bytes, c.size() - i * frame_bytes);
            inflight_feed(st.rx()->inflight, b->sender, i, c.data() + i * frame_bytes, n, 1000);
        }
    }
    int send_bulk(const char *from, const char *to, uint32_t kind, const bytes &body, bool overheard = false) {
        const bytes c = container(from, to, kind, body);
        rx_bulk_session *b = open_bulk(from, to, frames_for(c.size()), overheard);
        // Both the count above and this feed use the default frame size, so they agree.
        feed_bulk(b, c);
        return mac_rx_results_deliver(st.loop, rx_bulk_complete(st.loop, b));
    }
};
