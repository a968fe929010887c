/*
 * Keeps the chat lines in one table of fixed size, newest first, fed from three sides: lines heard
 * live, the station's message list, and the outbox with the operator's own lines. A line typed
 * here is shown at once as a pending own row and is tied to its outbox row when the sent answer
 * arrives. A list answer replaces the heard rows and keeps the own ones. While list_wanted is set,
 * the tick or the next event asks for the list again, and a good list answer clears it.
 */
#include "client/models/messages_model.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "client/core/client_clock.h"
#include "client/core/client_cmd.h"
#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/friends_model.h"
#include "client/models/model_answers.h"
#include "client/models/notices_model.h"
#include "client/models/notify.h"
#include "common/base64.h"
#include "common/platform.h"
#include "common/text.h"

namespace {

// While this is null, applet payloads are dropped.
messages_applet_sink g_applet_sink = nullptr;

// Own rows kept aside while a get_messages answer replaces the heard ones (UI thread only).
cs_message_row g_kept[CS_MESSAGE_ROWS];

// Negative when a sorts before b: newer place, then newer arrival, then higher id, then own first.
int order(const cs_message_row &a, const cs_message_row &b) {
    // A line written at 5000 but heard at 9000 sorts as 5000, below one heard at 6000 that carries
    // no written time.
    const int64_t pa = messages_model_place_ms(a), pb = messages_model_place_ms(b);
    if (pa != pb) return pa > pb ? -1 : 1;
    if (a.arrived_ms != b.arrived_ms) return a.arrived_ms > b.arrived_ms ? -1 : 1;
    if (a.id != b.id) return a.id > b.id ? -1 : 1;
    // An own row carries an outbox id and a heard row a message id, so equal ids do not mean the
    // same line.
    if (a.mine != b.mine) return a.mine ? -1 : 1;
    return 0;
}

// Decodes Base64 text into out (at most cap bytes); the byte count, 0 when nothing decodes.
// The whole decoded text ("" when it is not base64).
std::string decode_b64_all(const json_value &v) {
    if (v.kind != JSON_KIND_STRING || v.len == 0) return {};
    std::string text = json_string_text(v);
    std::string bytes(text.size(), '\0');
    // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
    // enough.
    const int64_t n = base64_decode(text.data(), text.size(), bytes.data(), bytes.size());
    bytes.resize(n > 0 ? size_t(n) : 0);
    return bytes;
}

// What fits of the decoded text.
size_t decode_b64(const json_value &v, uint8_t *out, size_t cap) {
    const std::string bytes = decode_b64_all(v);
    // Longer text is cut without notice. Callers pass 255 and then write a terminator at the
    // returned index, so a row's body must hold at least 256 bytes.
    const size_t k = std::min(bytes.size(), cap);
    if (k) std::memcpy(out, bytes.data(), k);
    return k;
}

}  // namespace

void messages_model_set_applet_sink(messages_applet_sink sink) { g_applet_sink = sink; }

cs_messages *messages_model_create() { return new (std::nothrow) cs_messages; }

void messages_model_destroy(cs_messages *m) { delete m; }

// A written time below 1 means unknown, and the arrival time takes its place.
int64_t messages_model_place_ms(const cs_message_row &r) { return r.written_ms >= 1 ? r.written_ms : r.arrived_ms; }

// Expects the table to be sorted already and puts the row before the first one that is not newer.
// With places 900, 700 and 500, a new 700 that arrived no earlier goes to index 1. The row must
// not be a reference into m->rows, since the shift runs before it is copied. The returned pointer
// names a slot, which a later insert, removal or sort can fill with another line.
cs_message_row *messages_model_insert(cs_messages *m, const cs_message_row &row) {
    if (!m) return nullptr;
    const int64_t place = messages_model_place_ms(row);
    int at = m->count;
    for (int i = 0; i < m->count; i++) {
        const int64_t pi = messages_model_place_ms(m->rows[i]);
        if (place > pi || (place == pi && row.arrived_ms >= m->rows[i].arrived_ms)) {
            at = i;
            break;
        }
    }
    // A full table refuses a row older than all it holds; any other row pushes the last one out.
    if (at == m->count && m->count == CS_MESSAGE_ROWS) return nullptr;
    const int last = m->count == CS_MESSAGE_ROWS ? CS_MESSAGE_ROWS - 1 : m->count;
    // Runs from the end so that no row is overwritten before it has been moved.
    for (int i = last; i > at; i--) m->rows[i] = m->rows[i - 1];
    if (m->count < CS_MESSAGE_ROWS) m->count++;
    m->rows[at] = row;
    m->gen++;
    return &m->rows[at];
}

cs_message_row *messages_model_add_local(cs_messages *m, const char *sender, const char *dst, const char *text,
                                         int64_t time_ms, int64_t outbox_floor) {
    if (!m) return nullptr;
    cs_message_row r;
    text_copy(r.sender, sizeof r.sender, sender);
    text_copy(r.receiver, sizeof r.receiver, dst);
    text_copy(r.body, sizeof r.body, text);
    r.mine = true;
    // Counts the whole text, even when the copy in body was cut to fit.
    r.length = text ? int64_t(std::strlen(text)) : 0;
    int64_t t = time_ms >= 1 ? time_ms : platform_wall_ms();
    // The station clock may run behind lines already shown: a line just typed still goes on top.
    bool have = false;
    int64_t newest = 0;
    for (int i = 0; i < m->count; i++) {
        const cs_message_row &o = m->rows[i];
        // Rows with a written time are placed by that, so their arrival says nothing about the
        // top.
        if (o.written_ms > 0) continue;
        if (!have || o.arrived_ms > newest) newest = o.arrived_ms;
        have = true;
    }
    // With the newest arrival at 10000 and t at 8000, the line gets 10001. Beyond one hour
    // (3600000 ms) the gap is left alone, so one row far in the future does not drag new lines
    // along with it. The INT64_MAX test keeps the + 1 from overflowing.
    if (have && newest >= t && newest - t < 3600001 && newest < INT64_MAX) t = newest + 1;
    r.arrived_ms = t;
    // The row stays pending until messages_model_apply_sent finds an outbox row with the same
    // receiver and text.
    r.bind_pending = true;
    r.bind_floor = outbox_floor;
    // Echo 0 stands for no line, and messages_model_take_back refuses it, so the counter skips 0
    // when it wraps.
    if (++m->echo_next == 0) m->echo_next = 1;
    r.echo = m->echo_next;
    return messages_model_insert(m, r);
}

// Removes a typed line again, found by its echo, as long as it is pending. Once the outbox row is
// bound the line stays and the answer is false.
bool messages_model_take_back(cs_messages *m, uint32_t echo) {
    if (!m || echo == 0) return false;
    for (int i = 0; i < m->count; i++) {
        const cs_message_row &r = m->rows[i];
        if (!r.mine || !r.bind_pending || r.echo != echo) continue;
        std::copy(m->rows + i + 1, m->rows + m->count, m->rows + i);
        // The shift leaves a second copy of the last row behind; it is cleared as the count drops.
        m->rows[--m->count] = cs_message_row{};
        m->gen++;
        return true;
    }
    return false;
}

// Needed after places or arrivals were changed in the table directly, because
// messages_model_insert relies on the order. Rows move, so indexes and pointers taken before no
// longer name the same lines.
void messages_model_resort(cs_messages *m) {
    if (!m) return;
    std::stable_sort(m->rows, m->rows + m->count,
                     [](const cs_message_row &a, const cs_message_row &b) { return order(a, b) < 0; });
    m->gen++;
}

// Accepts printable ASCII, tab, line feed, carriage return and multi-byte UTF-8 sequences. Other
// control codes, byte 127 and an empty input make it false.
bool messages_model_bytes_are_text(const uint8_t *b, size_t len) {
    if (!b || len == 0) return false;
    for (size_t i = 0; i < len;) {
        const uint8_t c = b[i];
        if ((c >= 32 && c <= 126) || c == '\t' || c == '\n' || c == '\r') {
            i++;
            continue;
        }
        size_t more = 0;
        // The lead byte gives the number of bytes to follow. C0 and C1 could only start overlong
        // forms, and F5 upwards lies past the last Unicode code point, so these are refused.
        if (c >= 0xC2 && c <= 0xDF)
            more = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            more = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            more = 3;
        else
            return false;
        // For E2 82 at the end of a text of length 2, i is 0 and more is 2, so 0 + 2 >= 2 refuses
        // it before b[2] is read.
        if (i + more >= len) return false;  // cut short by the end
        for (size_t k = 1; k <= more; k++)
            if (b[i + k] < 0x80 || b[i + k] > 0xBF) return false;
        i += more + 1;
    }
    return true;
}

void messages_model_apply_event(client_state *cs, const char *event) {
    cs_messages *m = cs ? cs->messages : nullptr;
    if (!m || !event) return;
    // The code below reads these by position, so a new name belongs at the end, or the indexes
    // must change with it.
    model_field f[] = {{"mine", {}},         {"change", {}},     {"sender", {}},     {"dst", {}},
                       {"body_b64", {}},     {"bytes", {}},      {"kind", {}},       {"is_emergency", {}},
                       {"snr_db", {}},       {"arrived_ms", {}}, {"written_ms", {}}};
    json_value whole{JSON_KIND_OBJECT, event, std::strlen(event)};
    model_read_fields(whole, f);
    if (model_value_bool(f[0].value, false)) return;  // own lines come through the outbox
    // An event with a "change" field is not taken as a new line.
    if (f[1].value.kind != JSON_KIND_ABSENT) return;
    // A missing kind counts as 1, the plain chat line; apart from 16, other kinds are dropped
    // below.
    const int64_t kind = model_value_int(f[6].value, 1);
    char sender[16], dst[16];
    model_value_copy(f[2].value, sender, sizeof sender);
    model_value_copy(f[3].value, dst, sizeof dst);
    if (kind == 16) {
        // An applet's payload goes on whole, however large the station let it be.
        const std::string bytes = decode_b64_all(f[4].value);
        if (!bytes.empty() && g_applet_sink)
            g_applet_sink(sender, dst, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        return;
    }
    if (kind != 1 || model_value_bool(f[7].value, false)) return;
    cs_message_row r;
    text_copy(r.sender, sizeof r.sender, sender);
    text_copy(r.receiver, sizeof r.receiver, dst);
    r.length = model_value_int(f[5].value, 0);
    r.snr_db = model_double_float(model_value_double(f[8].value, 0), 0);
    r.arrived_ms = model_value_int(f[9].value, 0);
    // An event without a usable arrival time is stamped with this computer's clock, or it would
    // sink to the bottom of the table.
    if (r.arrived_ms < 1) r.arrived_ms = platform_wall_ms();
    r.written_ms = model_value_int(f[10].value, 0);
    uint8_t body[255];
    const size_t n = decode_b64(f[4].value, body, sizeof body);
    // Control bytes, line breaks included, show as dots; a zero byte would otherwise end the text
    // early.
    for (size_t i = 0; i < n; i++) r.body[i] = body[i] < 32 ? '.' : char(body[i]);
    r.body[n] = '\0';
    // A line too old for a full table raises no notice either.
    if (!messages_model_insert(m, r)) return;
    // A line from a friend does what the friend's alert says: nothing (Mute), a notice (Notify, and
    // any value it does not know), or a notice with the alert tone (Sound).
    const int fi = sender[0] ? cs_friend_find(cs, sender) : -1;
    const int alert = fi >= 0 ? cs->friends->rows[size_t(fi)].alert : 0;
    // The tone is asked for whether or not the list channel tested next is on.
    if (alert == 2) notices_model_alert_sound(cs, NP_CHAT_FRIEND);
    if (alert != 0 && fi >= 0 && np_on(NP_CHAT_FRIEND, NP_CH_LIST)) {
        char text[64], tag[32];
        std::snprintf(text, sizeof text, "Friend %s sent a chat message", sender);
        std::snprintf(tag, sizeof tag, "chat:%s", sender);
        cs_notify(cs, 0, text, tag, "friend_activity", false, 0);
    }
}

void messages_model_apply_list(client_state *cs, const char *answer, const char *err) {
    cs_messages *m = cs ? cs->messages : nullptr;
    if (!m) return;
    const json_value list = err || !answer ? json_value{} : model_array(answer, "messages", "items");
    if (list.kind != JSON_KIND_ARRAY) {
        // The table stays as it was, and the request is repeated later.
        m->list_wanted = true;
        return;
    }
    m->list_wanted = false;
    int kept = 0;
    // Cannot overflow, as g_kept has as many places as the table.
    for (int i = 0; i < m->count; i++)
        if (m->rows[i].mine) g_kept[kept++] = m->rows[i];
    m->count = 0;
    json_walk w;
    json_value el;
    int examined = 0;
    if (json_array_open(&w, list)) {
        // The limit is tested first so that no further element is read once it is reached. Skipped
        // own or emergency lines count towards it; elements that are not objects do not.
        while (examined < CS_MESSAGE_ROWS && json_array_next(&w, &el)) {
            if (el.kind != JSON_KIND_OBJECT) continue;
            examined++;
            model_field f[] = {{"mine", {}},     {"is_emergency", {}}, {"kind", {}},           {"id", {}},
                               {"length", {}},   {"first_heard_ms", {}}, {"written_ms", {}},   {"sender", {}},
                               {"receiver", {}}, {"preview", {}},      {"content_id", {}}};
            model_read_fields(el, f);
            if (model_value_bool(f[0].value, false) || model_value_bool(f[1].value, false)) continue;
            if (model_value_int(f[2].value, 1) != 1 || m->count >= CS_MESSAGE_ROWS) continue;
            cs_message_row &r = m->rows[m->count++];
            // The slot still holds a row from before the answer.
            r = cs_message_row{};
            r.id = model_value_int(f[3].value, 0);
            r.length = model_value_int(f[4].value, 0);
            r.arrived_ms = model_value_int(f[5].value, 0);
            r.written_ms = model_value_int(f[6].value, 0);
            model_value_copy(f[7].value, r.sender, sizeof r.sender);
            model_value_copy(f[8].value, r.receiver, sizeof r.receiver);
            model_value_copy(f[9].value, r.body, sizeof r.body);
            model_value_copy(f[10].value, r.content_id, sizeof r.content_id);
        }
    }
    // The heard rows must be in order before the own ones are put back, since each insert looks
    // for its place in a sorted table. If heard rows fill the table, an own row older than all of
    // them is lost here.
    messages_model_resort(m);
    for (int i = 0; i < kept; i++) messages_model_insert(m, g_kept[i]);
    m->loaded = true;
}

// Matches the station's outbox against the own rows. An outbox row already bound changes nothing,
// one that fits a pending line is tied to it, and the rest are added as new rows.
void messages_model_apply_sent(client_state *cs, const char *answer, const char *err) {
    cs_messages *m = cs ? cs->messages : nullptr;
    if (!m || err || !answer) return;
    json_walk w;
    json_value el;
    if (!json_array_open(&w, model_array(answer, "outbox", "items"))) return;
    while (json_array_next(&w, &el)) {
        model_field f[] = {{"kind_name", {}}, {"state_name", {}}, {"id", {}},
                           {"body_b64", {}},  {"dst", {}},        {"created_ms", {}}};
        model_read_fields(el, f);
        char kind[12], state[16];
        model_value_copy(f[0].value, kind, sizeof kind);
        model_value_copy(f[1].value, state, sizeof state);
        const int64_t id = model_value_int(f[2].value, 0);
        // Drafts have not been sent, and a row without a state, a positive id or a body cannot be
        // matched.
        if (std::strcmp(kind, "TEXT") != 0 || f[1].value.kind == JSON_KIND_ABSENT || std::strcmp(state, "draft") == 0 ||
            id <= 0 || f[3].value.kind == JSON_KIND_ABSENT)
            continue;
        uint8_t body[255];
        const size_t n = decode_b64(f[3].value, body, sizeof body);
        // Bodies that are not readable text are not shown as chat.
        if (n == 0 || !messages_model_bytes_are_text(body, n)) continue;
        cs_message_row r;
        r.id = id;
        r.mine = true;
        r.length = int64_t(n);
        std::memcpy(r.body, body, n);
        r.body[n] = '\0';
        model_value_copy(f[4].value, r.receiver, sizeof r.receiver);
        text_copy(r.sender, sizeof r.sender, cs->station_callsign[0] ? cs->station_callsign : "me");
        r.arrived_ms = model_value_int(f[5].value, 0);
        bool matched = false;
        // Stops at the first match, so one outbox row settles at most one line of the table.
        for (int i = 0; i < m->count && !matched; i++) {
            cs_message_row &o = m->rows[i];
            if (!o.mine) continue;
            if (!o.bind_pending && o.id == id) {
                matched = true;
            } else if (o.bind_pending && std::strcmp(o.receiver, r.receiver) == 0 && std::strcmp(o.body, r.body) == 0) {
                o.id = id;
                o.bind_pending = false;
                matched = true;
                if (r.arrived_ms > 0 && r.arrived_ms != o.arrived_ms) {
                    // The station's creation time replaces the local guess, which can change the
                    // line's place. After the sort o may refer to another row; it is not used
                    // again, because matched ends the loop.
                    o.arrived_ms = r.arrived_ms;
                    messages_model_resort(m);
                }
            }
        }
        if (!matched) messages_model_insert(m, r);
    }
}

void messages_model_own_callsign(client_state *cs) {
    cs_messages *m = cs ? cs->messages : nullptr;
    if (!m || !cs->station_callsign[0]) return;
    for (int i = 0; i < m->count; i++)
        if (m->rows[i].mine && std::strcmp(m->rows[i].sender, "me") == 0)
            text_copy(m->rows[i].sender, sizeof m->rows[i].sender, cs->station_callsign);
}

namespace {

void ask_list(client_state *cs, int64_t now_ms) {
    // Both callers measure their waiting time from this stamp, so a request from one also holds
    // back the other.
    cs->messages->list_asked_ms = now_ms;
    // Own lines are left out because they come from the outbox. The answer name must equal the one
    // in k_rows for the reply to reach messages_model_apply_list.
    act_call_model(cs, "get_messages", "{\"mine\":false}", "cs_messages_on_get_messages_resp");
}

// A line heard while the list is wanted asks for it at once (at most once a second).
void on_event(client_state *cs, const char *, const char *event) {
    // The line is shown first, so it does not wait for the list, whose answer later replaces it
    // with the station's row.
    messages_model_apply_event(cs, event);
    cs_messages *m = cs ? cs->messages : nullptr;
    const int64_t now = zevra_link_now_ms();
    if (m && m->list_wanted && now - m->list_asked_ms >= 1000 && zevra_client_state(cs->link) == ZC_CONNECTED)
        ask_list(cs, now);
}

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_messages_on_get_messages_resp",
     .on_answer = messages_model_apply_list},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_messages_on_sent_chat_resp",
     .on_answer = messages_model_apply_sent},
    {.stream = "messages", .type = nullptr, .on_event = on_event, .answer = nullptr, .on_answer = nullptr},
};

}  // namespace

bool messages_model_register() { return cr_register("messages", k_rows); }

// Holds one awaited callsign at a time, a new call replacing the last. An empty pending_from means
// that nothing is awaited.
void messages_model_wait_mail_from(cs_messages *m, const char *callsign, int64_t deadline_ms) {
    if (!m || !callsign) return;
    text_copy(m->pending_from, sizeof m->pending_from, callsign);
    // Upper-cases ASCII letters, so "n0call" is kept as "N0CALL".
    for (char *p = m->pending_from; *p; p++)
        if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
    m->pending_from_deadline_ms = deadline_ms;
}

void messages_model_mail_from_done(cs_messages *m) {
    if (m) m->pending_from[0] = '\0';
}

void messages_model_mail_from_tick(cs_messages *m, int64_t now_ms) {
    // At the deadline itself the wait still holds; it ends one millisecond later. now_ms must come
    // from the same clock as the deadline.
    if (m && m->pending_from[0] && now_ms > m->pending_from_deadline_ms) m->pending_from[0] = '\0';
}

void messages_model_tick(client_state *cs, int64_t now_ms) {
    cs_messages *m = cs ? cs->messages : nullptr;
    // While the link is down the stamp is not renewed, so once the retry time has passed the first
    // tick after connecting asks at once.
    if (!m || !m->list_wanted || now_ms - m->list_asked_ms < MESSAGES_LIST_RETRY_MS) return;
    if (zevra_client_state(cs->link) == ZC_CONNECTED) ask_list(cs, now_ms);
}
