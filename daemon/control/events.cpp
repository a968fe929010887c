// Events, notifications and blocking notices of the control server (see udp_server.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/base64.h"
#include "common/json.h"
#include "common/platform.h"
#include "daemon/control/control_log.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/udp_server_internal.h"

// Any number other than 1 or 2 reads as "advisory", so an unknown disposition is never announced
// as blocking.
static const char *disposition_name(int d) {
    switch (d) {
        case 1:
            return "deferrable";
        case 2:
            return "blocking";
        default:
            return "advisory";
    }
}

static const char *severity_name(int s) {
    switch (s) {
        case 1:
            return "notice";
        case 2:
            return "warning";
        case 3:
            return "critical";
        default:
            return "info";
    }
}

// Codes are taken to stop transmitting unless they are on the quiet list, so a newly added code
// blocks until it is listed here. The comparison is exact and case-sensitive, and a null code
// counts as stopping.
bool udp_blocking_code_stops_tx(const char *code) {
    // "rig_left_keyed" tells of an unkey already made, "rig_power_left_lowered" of a power put back
    // (or to set) and "sos_beacon_held" of a call that waits for the inhibit: nothing of theirs
    // stands in the way of transmitting.
    static const char *const quiet[] = {"release_update", "release_update_failed", "telemetry_notice",
                                        "clock_looks_off", "rig_port_replaced", "rig_left_keyed",
                                        "rig_power_left_lowered", "sos_beacon_held"};
    if (!code) return true;
    for (const char *q : quiet)
        if (std::strcmp(code, q) == 0) return false;
    return true;
}

// Builds the notification text shared by plain notifications and by raised or cleared notices. An
// empty code and a null state are left out. False means the text could not be built or is 768
// bytes or longer; in the second case out already holds the text, so callers must go by the return
// value.
bool udp_notification_json(std::string *out, int disposition, int severity, const char *code,
                           const char *message, const char *state) {
    ReplyObject j;
    j.str("type", "event").str("stream", "notifications").str("disposition", disposition_name(disposition));
    j.str("severity", severity_name(severity));
    if (code && code[0]) j.str("code", code);
    j.str("message", message ? message : "");
    if (state) j.str("state", state);
    // Only a blocking notification with a code carries this member: "telemetry_notice" gives
    // false, a code missing from the quiet list gives true.
    if (disposition == 2 && code && code[0]) j.flag("blocks_tx", udp_blocking_code_stops_tx(code));
    const char *text = j.text();
    if (!text) return false;
    out->assign(text);
    return out->size() < 768;
}

// The one path by which this code's events reach clients. A null account addresses every
// subscribed session, any other value only sessions signed in under exactly that account. The text
// must be a JSON object, since the stream member may have to be inserted into it.
static void publish_filtered(udp_server *s, const char *stream, const char *account, const char *json) {
    if (!s || !stream || !json || json[0] != '{') return;
    size_t len = std::strlen(json);
    std::string rebuilt;
    // Clients get the stream name inside the event, so it is added when the caller's JSON lacks
    // it. Running out of memory here drops the event instead of throwing into the publisher.
    if (!ctrl_has_stream_key(json, len)) {
        try {
            rebuilt = ctrl_insert_stream(json, len, stream);
        } catch (...) {
            return;
        }
        json = rebuilt.c_str();
        len = rebuilt.size();
    }
    // Measured after the insertion, because the added stream member counts towards the cap too.
    if (len > UDP_MAX_LOGICAL) {
        ctl_log(CTL_ERROR, CTL_CAT_GENERAL,
                "publish('%s'): %zu B event exceeds the %u B logical cap — dropped", stream, len,
                static_cast<unsigned>(UDP_MAX_LOGICAL));
        return;
    }
    udp_server_lock(s);
    // Taken under the session lock and once per event, so all recipients see the same number. It
    // advances even when nobody is subscribed, and as 16 bits it returns to 0 after 65535.
    const uint16_t seq = ++s->seq;
    const int64_t now = udp_server_now_ms(s);
    for (const auto &ss : s->sessions) {
        // Skips unused slots (client_id 0) and sessions not heard from for longer than the idle
        // limit, even if they still occupy their slot.
        if (ss.client_id == 0 || now - ss.last_seen > UDP_SESSION_IDLE_MS) continue;
        if (account && std::strcmp(ss.account, account) != 0) continue;
        bool subscribed = false;
        for (int i = 0; i < ss.sub_count && !subscribed; i++)
            subscribed = std::strncmp(ss.subs[i], stream, 32) == 0;
        if (!subscribed) continue;
        udp_send_text(s, &ss.addr, CTRL_TYPE_EVENT, CTRL_TYPE_EVENT_FRAG, seq, json, len);
    }
    udp_server_unlock(s);
}

void udp_server_publish(udp_server *s, const char *stream, const char *json) {
    publish_filtered(s, stream, nullptr, json);
}

// A null account becomes "" here, because publish_filtered takes null to mean everyone. The event
// then reaches only sessions whose account is empty, not all subscribers.
void udp_server_publish_account(udp_server *s, const char *stream, const char *account, const char *json) {
    publish_filtered(s, stream, account ? account : "", json);
}

void udp_server_publish_notification(udp_server *s, int disposition, int severity, const char *code,
                                     const char *message) {
    if (!s || !message) return;
    std::string ev;
    if (!udp_notification_json(&ev, disposition, severity, code, message, nullptr)) return;
    udp_server_publish(s, "notifications", ev.c_str());
}

// The code is first cut to the size of the stored field, so an overlong code still finds the
// notice it was stored under. Call with the session lock held; the pointer refers into the
// registry and is good only under that lock.
static blocking_notice *find_notice(udp_server *s, const char *code) {
    char cut[sizeof(blocking_notice::code)];
    std::snprintf(cut, sizeof cut, "%s", code);
    for (auto &bn : s->notices)
        if (bn.active && std::strcmp(bn.code, cut) == 0) return &bn;
    return nullptr;
}

// Registry changes and their publication happen under one hold of the session lock, so a raise
// and a clear on two threads reach every client in the order they changed the registry.
void udp_server_blocking_raise(udp_server *s, const char *code, const char *message) {
    // The session lock is held until after the publish, which takes it again through
    // publish_filtered, so the lock must allow the same thread to enter twice.
    if (!s || !code || !code[0] || !message) return;
    udp_server_lock(s);
    blocking_notice *found = find_notice(s, code);
    if (found) {
        // Raising the same condition again with the same text is silent, so a caller may raise it
        // on every pass of a loop. Only the first 255 bytes are compared; a changed text replaces
        // the stored one and is published again.
        char cut[256];
        std::snprintf(cut, sizeof cut, "%s", message);
        if (std::strcmp(found->message, cut) == 0) {
            udp_server_unlock(s);
            return;
        }
        std::snprintf(found->message, sizeof found->message, "%s", message);
    } else {
        // A new code takes the first inactive slot. With every slot taken the notice is still
        // published below, but nothing is stored.
        blocking_notice *free_slot = nullptr;
        for (auto &bn : s->notices) {
            if (!bn.active) {
                free_slot = &bn;
                break;
            }
        }
        if (free_slot) {
            free_slot->active = true;
            std::snprintf(free_slot->code, sizeof free_slot->code, "%s", code);
            std::snprintf(free_slot->message, sizeof free_slot->message, "%s", message);
        } else {
            // The session lock is held here, so this goes through udp_server_log and not ctl_log.
            udp_server_log(s, CTL_ERROR,
                           "blocking_raise('%s'): registry full (%d) — condition published but NOT "
                           "replayable to late subscribers",
                           code, UDP_BLOCKING_NOTICES);
        }
    }
    std::string ev;
    if (udp_notification_json(&ev, 2, 3, code, message, "raised"))
        udp_server_publish(s, "notifications", ev.c_str());
    udp_server_unlock(s);
}

void udp_server_blocking_clear(udp_server *s, const char *code, const char *message) {
    if (!s || !code || !code[0]) return;
    udp_server_lock(s);
    blocking_notice *found = find_notice(s, code);
    // Clearing a code that is not raised publishes nothing, so callers can clear without knowing
    // the current state.
    if (!found) {
        udp_server_unlock(s);
        return;
    }
    // Zeroing the entry also resets active, which frees the slot for the next raise.
    std::memset(found, 0, sizeof *found);
    std::string ev;
    // Stays "blocking" so clients can match it to the raise, but drops from critical (3) to notice
    // (1).
    if (udp_notification_json(&ev, 2, 1, code, (message && message[0]) ? message : "condition cleared",
                              "cleared")) {
        udp_server_publish(s, "notifications", ev.c_str());
    }
    udp_server_unlock(s);
}

void udp_server_publish_tx_status(udp_server *s, uint64_t tx_id, const char *state, const char *error) {
    if (!s || !state) return;
    ReplyObject j;
    // The id is passed as raw digits because num() takes a signed 64-bit value, and an unsigned id
    // above its maximum would come out negative.
    j.str("type", "event")
        .str("stream", "tx_status")
        .raw("tx_id", std::to_string(tx_id).c_str())
        .str("state", state);
    j.num("ms", platform_wall_ms());
    if (error && error[0]) j.str("error", error);
    const char *text = j.text();
    // Text of 640 bytes or more is dropped without a log line, so a very long error costs the
    // whole event.
    if (!text || std::strlen(text) >= 640) return;
    udp_server_publish(s, "tx_status", text);
}

// ---- received data messages ----

static char *data_rx_build(bool with_id, int64_t id, const char *sender, const char *dst, float snr_db,
                           int kind, bool is_emergency, int tick, int64_t arrived_ms, int64_t written_ms,
                           const uint8_t *body, size_t bytes) {
    if (!sender || !body) return nullptr;
    std::string b64(base64_encoded_size(bytes), '\0');
    const int64_t written = base64_encode(body, bytes, b64.data(), b64.size());
    if (written < 0) {
        ctl_log(CTL_WARN, CTL_CAT_GENERAL, "publish_data_rx: base64_encode failed (%zu B)", bytes);
        return nullptr;
    }
    // The buffer was sized by the estimate; cutting it to the length actually written keeps
    // leftover zero bytes out of the string.
    b64.resize(static_cast<size_t>(written));
    json_builder b;
    // Only a starting capacity: the encoded body, both names doubled to leave room for escapes,
    // and 256 bytes for the fixed members.
    json_builder_create(&b, b64.size() + std::strlen(sender) * 2 + (dst ? std::strlen(dst) * 2 : 0) + 256);
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", "event");
    json_builder_add_string(&b, "stream", "messages");
    if (with_id && id > 0) json_builder_add_int64(&b, "id", id);
    if (tick >= 0) json_builder_add_int(&b, "tick", tick);
    // The write time is nested under the arrival time: with arrived_ms 0 and written_ms 500,
    // neither is written.
    if (arrived_ms > 0) {
        json_builder_add_int64(&b, "arrived_ms", arrived_ms);
        if (written_ms > 0) json_builder_add_int64(&b, "written_ms", written_ms);
    }
    json_builder_add_string(&b, "sender", sender);
    json_builder_add_string(&b, "dst", dst ? dst : "");
    // The largest float with one decimal takes 42 characters with its sign, so 64 bytes are
    // enough.
    char snr[64];
    std::snprintf(snr, sizeof snr, "%.1f", static_cast<double>(snr_db));
    json_builder_add_raw(&b, "snr_db", snr);  // one decimal, as receivers have always shown it
    json_builder_add_int(&b, "kind", kind);
    json_builder_add_bool(&b, "is_emergency", is_emergency);
    json_builder_add_int64(&b, "bytes", static_cast<int64_t>(bytes));
    json_builder_add_string(&b, "body_b64", b64.c_str());
    json_builder_object_end(&b);
    char *out = json_builder_finish(&b);
    if (!out) {
        json_builder_free(&b);
        ctl_log(CTL_WARN, CTL_CAT_GENERAL, "publish_data_rx: alloc failed (%zu B body)", bytes);
    }
    return out;  // the builder's heap text, now the caller's
}

// The plain form without a row: no id, tick -1 and zero times, which leaves all of those members
// out.
char *udp_server_data_rx_json(const char *sender, const char *dst, float snr_db, int kind, bool is_emergency,
                              const uint8_t *body, size_t bytes) {
    return data_rx_build(false, 0, sender, dst, snr_db, kind, is_emergency, -1, 0, 0, body, bytes);
}

char *udp_server_data_rx_json_row(int64_t id, const char *sender, const char *dst, float snr_db, int kind,
                                  bool is_emergency, const uint8_t *body, size_t bytes) {
    return data_rx_build(true, id, sender, dst, snr_db, kind, is_emergency, -1, 0, 0, body, bytes);
}

char *udp_server_data_rx_json_tick(int64_t id, const char *sender, const char *dst, float snr_db, int kind,
                                   bool is_emergency, int tick, int64_t arrived_ms, int64_t written_ms,
                                   const uint8_t *body, size_t bytes) {
    return data_rx_build(true, id, sender, dst, snr_db, kind, is_emergency, tick, arrived_ms, written_ms,
                         body, bytes);
}

// Takes ownership of the text and frees it after publishing; null, from a failed build, is
// ignored.
static void publish_and_free(udp_server *s, char *j) {
    if (!j) return;
    udp_server_publish(s, "messages", j);
    std::free(j);
}

void udp_server_publish_data_rx(udp_server *s, const char *sender, const char *dst, float snr_db, int kind,
                                bool is_emergency, const uint8_t *body, size_t bytes) {
    if (!s) return;
    publish_and_free(s, udp_server_data_rx_json(sender, dst, snr_db, kind, is_emergency, body, bytes));
}

void udp_server_publish_data_rx_row(udp_server *s, int64_t id, const char *sender, const char *dst,
                                    float snr_db, int kind, bool is_emergency, const uint8_t *body,
                                    size_t bytes) {
    if (!s) return;
    publish_and_free(s,
                     udp_server_data_rx_json_row(id, sender, dst, snr_db, kind, is_emergency, body, bytes));
}

void udp_server_publish_data_rx_tick(udp_server *s, int64_t id, const char *sender, const char *dst,
                                     float snr_db, int kind, bool is_emergency, int tick, int64_t arrived_ms,
                                     int64_t written_ms, const uint8_t *body, size_t bytes) {
    if (!s) return;
    publish_and_free(s, udp_server_data_rx_json_tick(id, sender, dst, snr_db, kind, is_emergency, tick,
                                                     arrived_ms, written_ms, body, bytes));
}
