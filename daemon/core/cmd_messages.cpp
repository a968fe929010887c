/*
 * Answers three read-only queries on the stored message log and publishes events about this
 * station's own chat lines to the "messages" stream. Each query handler gets the station store,
 * checks its arguments, fetches rows into message_record structures and turns them into JSON
 * through message_object before sending a single reply or error. The notifier takes a change
 * record instead of a stored row, yet both paths end in add_own_state, so state, mark and wait
 * fields look the same in a reply and in an event. The handlers become reachable once
 * cmd_messages_register has handed the command table to a registry.
 */
#include "daemon/core/cmd_messages.h"

#include <cstdio>
#include <string>

#include "common/chat_marks.h"
#include "common/md5.h"
#include "common/platform.h"
#include "common/text.h"
#include "common/zevra_constants.h"
#include "daemon/core/cmd_body.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_envelope.h"
#include "daemon/core/control_plane.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/roles.h"
#include "daemon/control/udp_server.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/own_lines.h"

namespace {

// Both the ceiling for a client's limit and the size of the row buffer in cmd_get_messages, so the
// clamped limit can't exceed the buffer.
constexpr int kListMax = 200;
constexpr int kThreadMax = 64;
constexpr size_t kTextMax = 256;

// A TEXT body as shown: at most 256 bytes, never cutting a UTF-8 character, control bytes as '.'.
std::string shown_text(const uint8_t *body, size_t len) {
    // A body of 256 bytes or fewer is taken whole. Only a longer one is cut, which is why reading
    // body[end] at index 256 stays inside the body. Example: a three-byte character at offsets 255
    // to 257 has a continuation byte at 256, so end steps back to 255, finds the lead byte there
    // and stops, and the text is 255 bytes long.
    size_t end = len;
    if (len > kTextMax) {
        end = kTextMax;
        while (end > 0 && (body[end] & 0xC0) == 0x80) end--;  // back to the start of the cut character
    }
    std::string s(reinterpret_cast<const char *>(body), end);
    // The cast to unsigned matters: where char is signed, UTF-8 bytes of 128 and up would be
    // negative, compare below 32 and turn into dots. Newlines are kept, but a tab becomes a dot.
    for (char &c : s)
        if ((static_cast<unsigned char>(c) < 32 && c != '\n') || c == 127) c = '.';
    return s;
}

// An own line's place on its way, as a row and a stream event show it.
struct own_state_view {
    int64_t outbox_id;
    int32_t state;  // -1 when the row has none
    int32_t tries;
    // Not reported as a field of its own; it only feeds the choice of mark.
    int32_t end;
    // Borrowed, may be null or empty; decides whether the line counts as directed.
    const char *receiver;
    const own_line_wait *wait;  // null unless the line waits deferred
};

// Indexed by wait_kind, 1 to 3; slot 0 is a placeholder that add_own_state never reads. A new kind
// needs both an entry here and a wider range check there.
const char *const kWaitWhy[] = {nullptr, "addressee", "relay", "relay_report"};

// Appends the own-line fields to an object the caller has already begun. The wait fields come last
// and are left out altogether when v.wait is null.
void add_own_state(ReplyObject &o, const own_state_view &v) {
    o.num("outbox_id", v.outbox_id);
    // A negative state becomes the word "unknown", and the same word is passed on to the mark
    // calculation.
    const char *state = v.state >= 0 ? sm_outbox_state_name(v.state) : "unknown";
    o.str("state", state).num("tries", v.tries);
    // A receiver starting with '0', such as 0CQQTH, is not a single station, so the line is not
    // directed; neither is one with a null or empty receiver.
    const bool directed = v.receiver && v.receiver[0] && v.receiver[0] != '0';
    // Filled by chat_mark_from_own, but not reported.
    int retry = 0;
    o.str("mark", chat_mark_key(chat_mark_from_own(state, directed, v.tries, v.end, &retry)));
    if (!v.wait) return;
    if (v.wait->deadline_ms > 0) {
        // The remaining time is clamped at zero: with a deadline of 10000 and a clock at 12000,
        // kept_until_ms is 10000 and kept_for_ms is 0, not -2000.
        const int64_t left = v.wait->deadline_ms - platform_wall_ms();
        o.num("kept_until_ms", v.wait->deadline_ms).num("kept_for_ms", left > 0 ? left : 0);
    }
    // Guards the array lookup below. A wait with a deadline but no kind in 1 to 3 therefore
    // reports only the kept_ fields, without wait_for or note.
    if (v.wait->wait_kind < 1 || v.wait->wait_kind > 3) return;
    o.str("wait_why", kWaitWhy[v.wait->wait_kind]);
    if (v.wait->peer[0]) o.str("wait_for", v.wait->peer);
    if (v.wait->error[0]) o.str("note", v.wait->error);
}

// The wait of a row's deferred TEXT line, read from the database; false when none is known.
bool row_wait(station_manager *sm, const message_record &m, own_line_wait *w) {
    // The cheap tests come first, so the store is asked only for deferred TEXT rows and a long
    // list does not cost one lookup per row.
    return m.own_state == OUTBOX_DEFERRED && m.kind == PAYLOAD_KIND_TEXT &&
           station_manager_own_line_wait(sm, m.outbox_id, w);
}

// Builds the JSON for one row, leaving out optional fields that hold no value. Returns an empty
// string when the object yields no text; callers must check for that.
std::string message_object(station_manager *sm, const message_record &m) {
    ReplyObject o;
    char content_id[33];
    md5_hex(m.content_id, content_id);
    o.num("id", m.id).str("content_id", content_id).num("crc16", m.crc16);
    if (m.sender && m.sender[0]) o.str("sender", m.sender);
    if (m.receiver && m.receiver[0]) o.str("receiver", m.receiver);
    o.num("kind", m.kind).str("kind_name", payload_kind_name(uint32_t(m.kind))).flag("is_emergency", m.is_emergency);
    o.flag("mine", m.mine);
    if (m.mine) {
        // Declared outside the add_own_state call because the view only points to it; it has to
        // live until that call returns.
        own_line_wait w{};
        const bool waits = row_wait(sm, m, &w);
        add_own_state(o, {.outbox_id = m.outbox_id,
                          .state = m.own_state,
                          .tries = m.own_tries,
                          .end = m.own_end,
                          .receiver = m.receiver,
                          .wait = waits ? &w : nullptr});
        if (m.author && m.author[0]) o.str("author", m.author);
    }
    if (m.has_snr) {
        char snr[32];
        // Formatted by hand and added raw, so it appears as a JSON number with two decimals:
        // -7.256 becomes -7.26.
        std::snprintf(snr, sizeof snr, "%.2f", m.snr_db);
        o.raw("snr_db", snr);
    }
    // Zero is a valid tick, as it is for the channel further down, so a negative value means
    // absent. For written_ms and dial_hz zero itself means absent.
    if (m.tick >= 0) o.num("tick", m.tick);
    if (m.written_ms > 0) o.num("written_ms", m.written_ms);
    o.flag("complete", m.complete).num("length", m.length);
    if (m.preview[0]) o.str("preview", m.preview);
    // Both text and body_b64 depend on this. The text is cut for display, while body_b64 carries
    // all body_len bytes.
    const bool loaded = m.body && m.body_len > 0;
    if (m.kind == 1 && loaded) o.str("text", shown_text(m.body, size_t(m.body_len)).c_str());
    o.num("first_heard_ms", m.first_heard_ms).num("last_heard_ms", m.last_heard_ms);
    if (m.band && m.band[0]) o.str("band", m.band);
    if (m.dial_hz > 0) o.num("dial_hz", m.dial_hz);
    if (m.channel >= 0) o.num("zevra_channel", m.channel);
    if (loaded) o.str("body_b64", cmd_body_base64(m.body, size_t(m.body_len)).c_str());
    const char *t = o.text();
    return t ? t : "";
}

// "messages": [ ... ] of the rows.
std::string message_array(station_manager *sm, const message_record *rows, int n) {
    ReplyArray a;
    for (int i = 0; i < n; i++) {
        const std::string obj = message_object(sm, rows[i]);
        // A row that gave no text is skipped, since an empty element would break the array's JSON.
        if (!obj.empty()) a.element(obj.c_str());
    }
    const char *t = a.text();
    return t ? t : "[]";
}

void cmd_get_messages(zevrad_daemon *d, const command_request *req, arena *a) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    // A missing after_id reads as 0, the same as an explicit 0; only negative values are refused.
    const int64_t after_id = command_arg_int(req, "after_id", 0);
    if (after_id < 0) {
        command_send_error(d, "get_messages: 'after_id' must be 0 or a row id");
        return;
    }
    message_filter f{};
    const int64_t limit = command_arg_int(req, "limit", 50);
    // Zero or a negative limit falls back to 50, and anything above kListMax is lowered to it: -3
    // gives 50, 1000 gives 200. Clamping in 64 bits before the cast keeps a huge value from
    // wrapping.
    f.limit = int32_t(limit <= 0 ? 50 : limit > kListMax ? kListMax : limit);
    f.since_ms = command_arg_int(req, "since_ms", 0);
    f.until_ms = command_arg_int(req, "until_ms", 0);
    const std::string *sender = command_arg_string(req, "sender");
    const std::string *receiver = command_arg_string(req, "receiver");
    // An empty string counts as no filter, just like a missing argument. The pointers refer to
    // strings held by the request, so the filter must not outlive it.
    f.sender = sender && !sender->empty() ? sender->c_str() : nullptr;
    f.receiver = receiver && !receiver->empty() ? receiver->c_str() : nullptr;
    f.emergency_only = command_arg_bool(req, "emergency_only", false);
    f.complete_only = command_arg_bool(req, "complete_only", false);
    f.with_body = command_arg_bool(req, "include_body", false);
    f.after_id = after_id;
    // Presence is tested apart from the value, because a missing "mine" means both directions
    // while an explicit false means received lines only.
    f.mine = !command_arg_find(req, "mine") ? MESSAGES_ANY
             : command_arg_bool(req, "mine", false) ? MESSAGES_OWN
                                                    : MESSAGES_RECEIVED;
    // One buffer per thread, overwritten by the next call on that thread, so the reply text is
    // built from it before the handler returns.
    static thread_local message_record rows[kListMax];
    const int n = station_manager_get_messages(sm, &f, a, rows, kListMax);
    if (n < 0) {
        command_send_error(d, COMMAND_DB_UNREADABLE);
        return;
    }
    const std::string list = message_array(sm, rows, n);
    ReplyObject r;
    r.str("type", "messages").num("count", n).flag("include_body", f.with_body).raw("messages", list.c_str());
    command_send_response(d, r.text());
}

void cmd_get_message(zevrad_daemon *d, const command_request *req, arena *a) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    // The default of -1 lets a missing id fail the same check as zero or a negative one.
    const int64_t id = command_arg_int(req, "id", -1);
    if (id <= 0) {
        command_send_error(d, "get_message: 'id' (positive int) required");
        return;
    }
    message_record m{};
    // Three outcomes: negative is a database failure, zero means no such row, and positive means m
    // is filled.
    const int found = station_manager_get_message_by_id(sm, id, a, &m);
    if (found < 0) {
        command_send_error(d, COMMAND_DB_UNREADABLE);
        return;
    }
    if (found == 0) {
        command_send_error_code(d, nullptr, "not_found", "message not found");
        return;
    }
    const std::string obj = message_object(sm, m);
    ReplyObject r;
    r.str("type", "message").raw("message", obj.empty() ? nullptr : obj.c_str());
    command_send_response(d, r.text());
}

// Value of one hex digit, 0 to 15, or -1 for any other character; 'b' gives 11.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void cmd_get_message_thread(zevrad_daemon *d, const command_request *req, arena *a) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const std::string *id = command_arg_string(req, "content_id");
    if (!id) {
        command_send_error(d, "get_message_thread: 'content_id' (32-char hex md5) required");
        return;
    }
    uint8_t md5[16];
    // The length is checked first, so the loop never indexes past the string. It stops at the
    // first bad pair, and md5 is used only if all 16 bytes were decoded. Example: "3f" gives 3 *
    // 16 + 15 = 63.
    bool ok = id->size() == 32;
    for (size_t i = 0; ok && i < 16; i++) {
        const int hi = hex_value((*id)[2 * i]), lo = hex_value((*id)[2 * i + 1]);
        ok = hi >= 0 && lo >= 0;
        md5[i] = uint8_t(ok ? hi * 16 + lo : 0);
    }
    if (!ok) {
        command_send_error(d, "get_message_thread: 'content_id' must be 32 lowercase hex chars");
        return;
    }
    static thread_local message_record rows[kThreadMax];
    const int n = station_manager_get_message_thread(sm, md5, a, rows, kThreadMax);
    if (n < 0) {
        command_send_error(d, COMMAND_DB_UNREADABLE);
        return;
    }
    const std::string list = message_array(sm, rows, n);
    ReplyObject r;
    r.str("type", "message_thread").str("content_id", id->c_str()).num("count", n).raw("messages", list.c_str());
    command_send_response(d, r.text());
}

// The names here must match the strings cmd_get_messages looks up; renaming one means changing
// both.
const command_param kListParams[] = {
    {.name = "limit",
     .type = "int",
     .description = "Max messages to return (1-500, default 50)",
     .default_value = "50"},
    {.name = "since_ms",
     .type = "int",
     .description = "Only messages whose first_heard_ms >= this (epoch ms)"},
    {.name = "until_ms",
     .type = "int",
     .description = "Only messages whose first_heard_ms <= this (epoch ms)"},
    {.name = "sender", .type = "string", .description = "Filter to one sender callsign (exact match)"},
    {.name = "receiver",
     .type = "string",
     .description = "Filter to one receiver (callsign, " CALLSIGN_BROADCAST ", or 0CQQTH)"},
    {.name = "emergency_only",
     .type = "bool",
     .description = "Only emergency frames",
     .default_value = "false"},
    {.name = "complete_only",
     .type = "bool",
     .description = "Only fully reassembled + integrity-verified messages",
     .default_value = "false"},
    {.name = "include_body",
     .type = "bool",
     .description = "Include base64-encoded body bytes (expensive on long lists)",
     .default_value = "false"},
    {.name = "mine",
     .type = "bool",
     .description =
         "true: only the chat lines this station sent; false: only the ones it heard; omitted: both"},
    {.name = "after_id",
     .type = "int",
     .description = "Only rows with id greater than this, OLDEST first, at most 'limit' (a reader pages "
                    "forward by passing the last id it has). Without it: newest first"},
};

const command_param kIdParam[] = {
    {.name = "id", .type = "int", .description = "messages.id row id (from get_messages)", .required = true},
};

const command_param kThreadParam[] = {
    {.name = "content_id",
     .type = "string",
     .description = "32-char lowercase hex md5 of the message body",
     .required = true},
};

// Works only on true arrays; given a pointer it would divide the pointer's size and yield a wrong
// count.
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// Static storage matters here: registration passes the addresses of these entries, and they in
// turn point to the parameter tables above.
const command_descriptor kMessageCommands[] = {
    {.name = "get_messages",
     .help = "List the message log: lines heard AND the chat lines this station sent, filterable by "
             "sender/receiver/time/emergency; newest first, or oldest first from 'after_id'. Every row has "
             "\"mine\"; our own rows also carry outbox_id, state (the outbox state word), tries (airings so "
             "far), mark (queued, on_air, sent, next_hop, retry, failed, gave_up, handed_on, relay_wait, "
             "none) and author (operator account, when there is one). Their state follows the outbox row "
             "live on the \"messages\" stream (change=state) and is kept after the row is deleted. Bodies "
             "off by default (use include_body=true or get_message)",
     .category = "query",
     .handler = cmd_get_messages,
     .params = kListParams,
     .param_count = COUNT(kListParams),
     .role = ROLE_OPERATOR},
    {.name = "get_message",
     .help = "One stored message by row id, body included",
     .category = "query",
     .handler = cmd_get_message,
     .params = kIdParam,
     .param_count = COUNT(kIdParam),
     .role = ROLE_OPERATOR},
    {.name = "get_message_thread",
     .help = "All heard instances of one piece of content (same MD5), most recent first",
     .category = "query",
     .handler = cmd_get_message_thread,
     .params = kThreadParam,
     .param_count = COUNT(kThreadParam),
     .role = ROLE_OPERATOR},
};

}  // namespace

// Publishes one event for a change to an own line; user must be the zevrad_daemon pointer. A new
// line goes out in full with its body, a later change only with its id, and both then get the
// current state fields. Without a server or a change record it does nothing.
void cmd_messages_own_line_notify(void *user, const own_line_change *c) {
    auto *d = static_cast<zevrad_daemon *>(user);
    udp_server *s = d ? control_plane_server(control_plane_of(d)) : nullptr;
    if (!s || !c) return;
    own_line_wait w{};
    // The wait comes from the change record itself, so unlike row_wait no store lookup is made.
    // Either a deadline or a kind is enough.
    const bool waits = c->own_state == OUTBOX_DEFERRED && (c->wait_deadline_ms > 0 || c->wait_kind > 0);
    if (waits) {
        w.deadline_ms = c->wait_deadline_ms;
        w.wait_kind = c->wait_kind;
        text_copy(w.peer, sizeof w.peer, c->wait_peer);
        text_copy(w.error, sizeof w.error, c->outbox_error);
    }
    const own_state_view v{.outbox_id = c->outbox_id,
                           .state = c->own_state,
                           .tries = c->own_tries,
                           .end = c->own_end,
                           .receiver = c->receiver,
                           .wait = waits ? &w : nullptr};
    ReplyObject e;
    e.str("type", "event").str("stream", "messages");
    if (c->is_new) {
        // A new line without a body, or whose base64 text comes out empty, is not announced at
        // all; the half-built event is simply dropped.
        if (!c->body || c->length <= 0) return;
        const std::string b64 = cmd_body_base64(c->body, size_t(c->length));
        if (b64.empty()) return;
        e.num("id", c->message_id).str("sender", c->sender).str("dst", c->receiver).num("snr_db", 0);
        e.num("kind", c->kind).flag("is_emergency", false).num("bytes", c->length).str("body_b64", b64.c_str());
        e.num("ms", c->first_heard_ms).flag("mine", true);
        if (c->author && c->author[0]) e.str("author", c->author);
    } else {
        e.str("change", "state").num("id", c->message_id);
    }
    add_own_state(e, v);
    const char *text = e.text();
    if (text) udp_server_publish(s, "messages", text);
}

int cmd_messages_register(command_registry *r) {
    int rc = -1;
    // Taken by reference so that &desc is the address of the static table entry, not of a loop
    // copy that ends with each turn. The return value is that of the last add.
    for (const auto &desc : kMessageCommands) rc = command_registry_add(r, &desc);
    return rc;
}
