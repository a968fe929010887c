/*
 * Builds the JSON arguments for chat, virtual net, station, note, send queue and diagnostic
 * commands and passes them to the command layer. The handler or model row given with each command
 * decides where its answer goes. Chat lines also show a local echo, tied to the request by a heap
 * record until the answer comes. Net commands pass through net_call, which tells the net model
 * that an answer is due. Changes to the send queue are followed by fresh reads of the queue and
 * the outbox, so the client shows the station's state and not its own guess.
 */
#include "client/core/act_operate.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "client/core/client_cmd.h"
#include "client/core/client_routes.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/geo.h"
#include "client/core/zevra_client.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/text.h"

static std::string num(int64_t v) { return std::to_string(v); }

// ---- chat and sends ----------------------------------------------------------------------------

// The line goes whole: the station refuses one longer than it sends, never a cut one.
static std::string send_args(const char *dst, const char *text) {
    return "{\"dst\":\"" + jesc_text(dst, 64) + "\",\"message\":\"" + jesc_whole(text) + "\"}";
}

// Sends without a local echo, unlike act_send_chat. A missing or empty destination or text gives
// -1 and nothing is sent.
int act_send_text(client_state *cs, const char *dst, const char *text) {
    if (!dst || !dst[0] || !text || !text[0]) return -1;
    return act_call(cs, "send", send_args(dst, text).c_str(), toast_error_handler);
}

int act_send_chat(client_state *cs, const char *dst, const char *text) {
    // act_send_chat_then hands its handler the user pointer given here, so cs is passed on for
    // toast_error_handler, which is given the client state elsewhere too.
    return act_send_chat_then(cs, dst, text, toast_error_handler, cs);
}

namespace {

// A chat line on its way: the caller's answer handler, and the mark of the line shown as sent.
struct chat_send {
    client_state *cs;
    // May be null, in which case the answer only settles the echo.
    void (*cb)(const char *answer, const char *err, void *user);
    void *user;
    // 0 until the local line has been added, which happens after the request is on its way.
    uint32_t echo;
};

void on_chat_sent(const char *answer, const char *err, void *user) {
    chat_send *c = static_cast<chat_send *>(user);
    // A line the station refused gets no outbox row: its echo goes before the caller shows the
    // refusal. One whose answer was lost on the way stays: its row may be there.
    const client_seams &s = client_seams_get();
    if (err && !zevra_client_err_fate_unknown(err) && s.messages_take_back)
        s.messages_take_back(c->cs, c->echo);
    // The caller gets its own user pointer back, not this record.
    if (c->cb) c->cb(answer, err, c->user);
    // The record's only release once the request was accepted; nothing may use c after this.
    delete c;
}

}  // namespace

int act_send_chat_then(client_state *cs, const char *dst, const char *text,
                       void (*cb)(const char *answer, const char *err, void *user), void *user) {
    if (!cs || !dst || !dst[0] || !text || !text[0]) return -1;
    const client_seams &s = client_seams_get();
    // Read before sending, so that the row the station makes for this line has a higher id. With
    // 41 as the highest id now, row 42 or later can be matched to the echo; read afterwards, the
    // floor might already include it.
    const int64_t floor = s.outbox_max_id ? s.outbox_max_id(cs) : 0;
    const int64_t now = s.station_now_ms ? s.station_now_ms(cs) : 0;
    chat_send *c = new (std::nothrow) chat_send{cs, cb, user, 0};
    if (!c) return -1;
    // A request that was not accepted gets no answer, so the record is freed here and no echo is
    // shown.
    if (zevra_client_call(cs->link, "send", send_args(dst, text).c_str(), on_chat_sent, c) != 0) {
        delete c;
        return -1;
    }
    // Shown at once once it is on its way; the messages model binds it to the first newer outbox row.
    if (s.messages_add_local)
        c->echo = s.messages_add_local(cs, cs->station_callsign[0] ? cs->station_callsign : "me", dst, text,
                                       now, floor);
    return 0;
}

static void on_stop_chat_line_done(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err) toast_error_handler(answer, err, user);
    // The outbox is read again after a refusal as well, since the line may have gone out or
    // changed in the meantime.
    act_call_model(cs, "get_outbox", nullptr, "cs_outbox_on_get_outbox_resp");
}

int act_stop_chat_line(client_state *cs, int64_t outbox_id, const char *to) {
    // Only the first 15 bytes of the addressee are sent; null becomes an empty string.
    char first[16];
    text_copy(first, sizeof first, to ? to : "");
    char *e = json_escape_string(first);
    const std::string args = "{\"id\":" + num(outbox_id) + ",\"to\":\"" + (e ? e : "") + "\"}";
    std::free(e);
    return act_call(cs, "stop_chat_line", args.c_str(), on_stop_chat_line_done);
}

int act_send_announce(client_state *cs) { return act_call(cs, "send_announce", nullptr, log_error_handler); }
int act_beacon_now(client_state *cs) { return act_call(cs, "beacon_now", nullptr, log_error_handler); }
int act_cancel_transmission(client_state *cs) { return act_call(cs, "cancel_transmission", nullptr, log_error_handler); }

bool act_send_geopoll(client_state *cs, double lat, double lon, int radius_km) {
    if (!cs || !cs->link) return false;
    // Checked before formatting, so an impossible position is logged here and does not reach the
    // station.
    if (!geo_position_ok(lat, lon)) {
        std::fprintf(stderr, "[action] error: %s\n", "poll area: invalid coordinates");
        return false;
    }
    char args[160];
    // A radius below 1 km is raised to 1, so 0 and -5 both ask for 1 km.
    std::snprintf(args, sizeof args, "{\"address_type\":\"latlon\",\"lat\":%.6f,\"lon\":%.6f,\"radius_km\":%d}", lat,
                  lon, radius_km < 1 ? 1 : radius_km);
    // True means the request was accepted for sending; a refusal by the station comes later, as a
    // toast.
    return act_call(cs, "send_geopoll", args, toast_error_handler) == 0;
}

// ---- virtual nets ------------------------------------------------------------------------------

void net_name_clean(const char *name, char out[9]) {
    // Keeps ASCII letters and digits in upper case and drops the rest, up to eight characters:
    // "net 40m #2 east" becomes "NET40M2E". The limit counts kept characters, not characters read.
    // Null or a name with nothing usable gives an empty string.
    size_t n = 0;
    for (const char *p = name ? name : ""; *p && n < 8; p++) {
        // isalnum is undefined for negative values, which a plain char may hold, hence the
        // unsigned type. The 0x80 test drops the bytes of accented letters whatever the locale.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80 && std::isalnum(c)) out[n++] = static_cast<char>(std::toupper(c));
    }
    out[n] = 0;
}

// A net command's answer: toasted as every command's, and a refusal kept by the net model too,
// so the Nets window can say why under its controls for as long as it stands.
static void net_answer(const char *answer, const char *err, void *user) {
    toast_result_handler(answer, err, user);
    cr_answer(static_cast<client_state *>(user), "cs_net_on_command_resp", answer, err);
}

// A bulletin's or orders' answer: the net model keeps what was sent until it knows.
static void bulletin_answer(const char *answer, const char *err, void *user) {
    // The general net handling runs first, so the toast and the kept refusal are the same as for
    // other net commands; the bulletin's own row is told after that.
    net_answer(answer, err, user);
    cr_answer(static_cast<client_state *>(user), "cs_net_on_bulletin_resp", answer, err);
}

static void orders_answer(const char *answer, const char *err, void *user) {
    net_answer(answer, err, user);
    cr_answer(static_cast<client_state *>(user), "cs_net_on_orders_resp", answer, err);
}

// A net command sent with that answer; the net model counts it until the answer comes.
static int net_call(client_state *cs, const char *command, const char *args,
                    void (*answer)(const char *, const char *, void *) = net_answer) {
    const int rc = act_call(cs, command, args, answer);
    // Counted only when the request was accepted, because only then will an answer come to end the
    // wait. Counting a failed request would leave the model waiting.
    if (rc == 0) cr_answer(cs, "cs_net_on_command_asked", nullptr, nullptr);
    return rc;
}

// out is filled in either case. A name such as "--" cleans to nothing, gives the toast and stops
// the caller before anything is sent.
static bool clean_or_toast(client_state *cs, const char *name, char out[9]) {
    net_name_clean(name, out);
    if (out[0]) return true;
    cs_toast(cs, TOAST_ERROR, "nets", "Virtual Net name: 1-8 letters or digits");
    return false;
}

// Returns the escaped text without quotes, so callers supply them. Null, or a failed escape, gives
// an empty string.
static std::string escaped(const char *s) {
    char *e = json_escape_string(s ? s : "");
    std::string out = e ? e : "";
    std::free(e);
    return out;
}

int act_net_open(client_state *cs, const char *name) {
    char n[9];
    if (!clean_or_toast(cs, name, n)) return -1;
    // The cleaned name holds only letters and digits, so it needs no escaping.
    return net_call(cs, "net_open", ("{\"name\":\"" + std::string(n) + "\"}").c_str());
}

int act_net_open_type(client_state *cs, const char *name, bool safety_critical) {
    if (!name || !name[0]) return -1;
    // The name goes as typed, only escaped, without the cleaning act_net_open does.
    const std::string args = "{\"name\":\"" + escaped(name) + "\",\"net_type\":\"" +
                             (safety_critical ? "safety_critical" : "casual") + "\"}";
    return net_call(cs, "net_open", args.c_str());
}

int act_net_join(client_state *cs, const char *name, bool standing) {
    char n[9];
    if (!clean_or_toast(cs, name, n)) return -1;
    const std::string args = "{\"name\":\"" + std::string(n) + "\",\"standing\":" + (standing ? "true" : "false") + "}";
    return net_call(cs, "net_join", args.c_str());
}

int act_net_leave(client_state *cs) { return net_call(cs, "net_leave", "{}"); }

int act_net_hand_over(client_state *cs, const char *callsign) {
    // Handing over is a net_leave that names a callsign. Without one the arguments are "{}", the
    // same as act_net_leave.
    const std::string args = callsign && callsign[0] ? "{\"callsign\":\"" + escaped(callsign) + "\"}" : "{}";
    return net_call(cs, "net_leave", args.c_str());
}

int act_net_close(client_state *cs) { return net_call(cs, "net_close", "{}"); }

int act_net_roll(client_state *cs, int first, int last) {
    return net_call(cs, "net_roll", ("{\"first\":" + num(first) + ",\"last\":" + num(last) + "}").c_str());
}

// Net texts take the jesc escapes, so a tab or carriage return cannot make the object invalid;
// the text is cut where the whole object would pass its size.
static std::string net_text(const char *text, size_t room) { return jesc_text(text, room); }

int act_net_bulletin(client_state *cs, const char *text) {
    if (!text || !text[0]) return -1;
    const std::string head = "{\"message\":\"", tail = "\"}";
    // The room for the escaped text is what the fixed parts leave of 600: the head takes 12
    // characters and the tail 2, so 586 remain. Cutting the text and not the finished object keeps
    // the closing quote and brace.
    const std::string args = head + net_text(text, 600 - head.size() - tail.size()) + tail;
    const int rc = net_call(cs, "net_bulletin", args.c_str(), bulletin_answer);
    // The model gets the very arguments that were sent, so it keeps the text as cut. This follows
    // net_call, so a bulletin that was not accepted is not recorded as sent.
    if (rc == 0) cr_answer(cs, "cs_net_on_bulletin_sent", args.c_str(), nullptr);
    return rc;
}

int act_net_orders(client_state *cs, const char *subject, const char *text) {
    if (!text || !text[0]) return -1;
    const bool has_subject = subject && subject[0];
    const std::string sub = has_subject ? net_text(subject, 160) : "";
    // The tail is built first because its length decides the room for the message. Without a
    // subject it is 2 characters and 2386 remain of 2400; with the subject "ROUTE" it is 20 and
    // 2368 remain.
    const std::string tail = has_subject ? "\",\"subject\":\"" + sub + "\"}" : "\"}";
    const std::string head = "{\"message\":\"";
    const std::string args = head + net_text(text, 2400 - head.size() - tail.size()) + tail;
    const int rc = net_call(cs, "net_orders", args.c_str(), orders_answer);
    // Recorded only once accepted, as for bulletins, and with the subject included in the
    // arguments.
    if (rc == 0) cr_answer(cs, "cs_net_on_orders_sent", args.c_str(), nullptr);
    return rc;
}

int act_net_status(client_state *cs, bool traffic, bool need_help) {
    // Both flags go in each call, so a caller changing one has to pass the present value of the
    // other.
    const std::string args = std::string("{\"traffic\":") + (traffic ? "true" : "false") +
                             ",\"need_help\":" + (need_help ? "true" : "false") + "}";
    return net_call(cs, "net_status", args.c_str());
}

// Shared by the net commands whose only argument is a callsign; an empty one is refused before
// net_call, so the model counts nothing.
static int callsign_command(client_state *cs, const char *command, const char *callsign) {
    if (!callsign || !callsign[0]) return -1;
    return net_call(cs, command, ("{\"callsign\":\"" + escaped(callsign) + "\"}").c_str());
}

int act_net_remove(client_state *cs, const char *callsign) { return callsign_command(cs, "net_remove", callsign); }
int act_net_delegate(client_state *cs, const char *callsign) { return callsign_command(cs, "net_delegate", callsign); }

int act_net_set_type(client_state *cs, bool safety_critical) {
    return net_call(cs, "net_set_type", safety_critical ? "{\"net_type\":\"safety_critical\"}" : "{\"net_type\":\"casual\"}");
}

int act_net_recall(client_state *cs) { return net_call(cs, "net_recall", "{}"); }
int act_net_report(client_state *cs) { return net_call(cs, "net_report", "{}"); }

int act_net_period(client_state *cs, int seconds) {
    return net_call(cs, "net_period", ("{\"period_s\":" + num(seconds) + "}").c_str());
}

int act_net_alternate(client_state *cs, const char *callsign, int rank) {
    if (!callsign || !callsign[0]) return -1;
    return net_call(cs, "net_alternate", ("{\"callsign\":\"" + escaped(callsign) + "\",\"rank\":" + num(rank) + "}").c_str());
}

int act_net_roster_request(client_state *cs, int number) {
    return net_call(cs, "net_roster_request", ("{\"number\":" + num(number) + "}").c_str());
}

// Goes through act_call and not net_call, so the net model does not count it as a command awaiting
// an answer.
int act_ncv_close(client_state *cs) { return act_call(cs, "ncv_close", "{}", log_error_handler); }
int act_get_net(client_state *cs) { return act_call_model(cs, "get_net", "{}", "cs_net_on_resp"); }

// ---- stations, relays, notes, points of interest, messages -------------------------------------

int act_get_status(client_state *cs) { return act_call_model(cs, "get_status", nullptr, "cs_radio_on_get_status_resp"); }

int act_get_recent_stations(client_state *cs, int seconds) {
    return act_call_model(cs, "get_recent_stations", ("{\"max_age_seconds\":" + num(seconds) + "}").c_str(),
                          "cs_stations_on_resp");
}

int act_get_station_detail(client_state *cs, const char *callsign) {
    return act_call(cs, "get_station_detail", ("{\"callsign\":\"" + jesc_text(callsign, 48) + "\"}").c_str(),
                    log_error_handler);
}

int act_get_links(client_state *cs) { return act_call_model(cs, "get_links", "{}", "cs_links_on_resp"); }

int act_get_relays(client_state *cs, int limit) {
    return act_call(cs, "get_relays", ("{\"limit\":" + num(limit) + "}").c_str(), log_error_handler);
}

int act_request_relay(client_state *cs, const char *target, int crc16) {
    return act_call(cs, "request_relay",
                    ("{\"target\":\"" + jesc_text(target, 48) + "\",\"crc16\":" + num(crc16) + "}").c_str(),
                    toast_error_handler);
}

int act_get_messages(client_state *cs, int limit, int64_t since_ms) {
    std::string args = "{\"limit\":" + num(limit);
    // A since_ms below 1 is left out instead of sent as 0. A limit of 50 with no start time gives
    // {"limit":50,"mine":false}.
    if (since_ms >= 1) args += ",\"since_ms\":" + num(since_ms);
    return act_call_model(cs, "get_messages", (args + ",\"mine\":false}").c_str(), "cs_messages_on_get_messages_resp");
}

int act_get_message(client_state *cs, int64_t id) {
    return act_call(cs, "get_message", ("{\"id\":" + num(id) + "}").c_str(), log_error_handler);
}

int act_get_notes(client_state *cs, const char *kind, const char *key) {
    // The filter needs both kind and key; if either is missing, the request goes without a filter.
    const std::string args = kind && kind[0] && key && key[0]
                                 ? "{\"target_kind\":\"" + escaped(kind) + "\",\"target_key\":\"" + jesc_text(key, 48) + "\"}"
                                 : "{}";
    return act_call_model(cs, "get_notes", args.c_str(), "cs_notes_on_get_notes_resp");
}

int act_add_note(client_state *cs, const char *kind, const char *key, const char *body) {
    // A missing kind falls back to "station". The body goes through jesc_whole, with no size limit
    // given, while the key is limited.
    const std::string args = "{\"target_kind\":\"" + escaped(kind && kind[0] ? kind : "station") +
                             "\",\"target_key\":\"" + jesc_text(key, 48) + "\",\"body\":\"" +
                             jesc_whole(body) + "\"}";
    return act_call(cs, "add_note", args.c_str(), log_error_handler);
}

int act_update_note(client_state *cs, int64_t id, const char *body) {
    return act_call(cs, "update_note",
                    ("{\"id\":" + num(id) + ",\"body\":\"" + jesc_whole(body) + "\"}").c_str(),
                    log_error_handler);
}

int act_delete_note(client_state *cs, int64_t id) {
    return act_call(cs, "delete_note", ("{\"id\":" + num(id) + "}").c_str(), log_error_handler);
}

int act_get_pois(client_state *cs) { return act_call_model(cs, "get_pois", nullptr, "cs_poi_on_get_pois_resp"); }

int act_set_poi(client_state *cs, const char *callsign, const char *label, bool is_poi) {
    std::string args = "{\"callsign\":\"" + jesc_text(callsign, 48) + "\"";
    // Null leaves the label out of the request, while an empty string is sent as an empty label.
    if (label) args += ",\"label\":\"" + jesc_text(label, 128) + "\"";
    args += std::string(",\"is_poi\":") + (is_poi ? "true" : "false") + "}";
    return act_call(cs, "set_poi", args.c_str(), log_error_handler);
}

// ---- send queue --------------------------------------------------------------------------------

struct queue_reader {
    // Carried through the walk over the queue array, because the row callback returns nothing and
    // cannot end the walk itself.
    client_state *cs;
    // Once set, the remaining elements are still visited but ignored.
    bool stopped;
};

static void queue_row(const char *element, void *ctx) {
    queue_reader *r = static_cast<queue_reader *>(ctx);
    client_state *cs = r->cs;
    if (r->stopped) return;
    if (!element || element[0] != '{') {
        r->stopped = true;  // an element that is not an object ends the reading
        return;
    }
    // Rows past the table's size are dropped. The depth, read separately from the answer, can
    // therefore be larger than the number of rows.
    if (cs->send_queue_rows >= CS_SEND_QUEUE_ROWS) return;
    cs_send_queue_row &row = cs->send_queue[cs->send_queue_rows++];
    // The slot may still hold a row from an earlier answer. Resetting it also clears the preview,
    // which is filled below without writing a terminator.
    row = cs_send_queue_row{};
    row.id = json_get_int64(element, "id", 0);
    row.bytes = json_get_int64(element, "bytes", 0);
    row.age_ms = json_get_int64(element, "age_ms", 0);
    char *dst = json_get_string(element, "dst");
    text_copy(row.dst, sizeof row.dst, dst ? dst : "");
    std::free(dst);
    char *b64 = json_get_string(element, "body_b64");
    if (b64) {
        uint8_t raw[4096];
        const size_t n = std::strlen(b64);
        // Only the first 95 bytes are shown: decode a prefix of whole Base64 groups.
        const size_t take = n > 128 ? 128 : n;
        const int got = base64_decode(b64, take, raw, sizeof raw);
        // Control bytes become spaces, so a line feed in "A\nB" shows as "A B" on one line. A
        // decode result of zero or less leaves the preview empty.
        for (int i = 0; i < got && i < 95; i++) row.preview[i] = raw[i] < 0x20 ? ' ' : static_cast<char>(raw[i]);
        std::free(b64);
    }
}

void act_apply_send_queue(client_state *cs, const char *answer) {
    if (!cs || !answer) return;
    // queue_row appends, so the count starts from zero for each answer. A null answer returns
    // before this and leaves the earlier list in place.
    cs->send_queue_rows = 0;
    cs->send_queue_depth = json_get_int64(answer, "depth", 0);
    queue_reader r{cs, false};
    json_foreach_array_object(answer, "queue", queue_row, &r);
}

static void on_send_queue_resp(const char *answer, const char *err, void *user) {
    // After an error the rows and depth from the last good answer stay as they were.
    if (err) {
        log_error_handler(answer, err, user);
        return;
    }
    act_apply_send_queue(static_cast<client_state *>(user), answer);
}

// The common ending of clearing and editing the queue; the success text is the only difference
// between them.
static void queue_changed(const char *err, void *user, const char *success) {
    client_state *cs = static_cast<client_state *>(user);
    if (err) {
        // An error that amounts to a sign-out is not logged, but the toast is shown for it too.
        if (!zevra_client_err_is_sign_out(err)) std::fprintf(stderr, "[action] error: %s\n", err);
        cs_toast(cs, TOAST_ERROR, "station:queue", err);
        return;
    }
    cs_toast(cs, TOAST_SUCCESS, "station:queue", success);
    // Both lists are asked for again, since stopping or editing a waiting message can change its
    // outbox row as well as the queue.
    act_get_send_queue(cs);
    act_call_model(cs, "get_outbox", nullptr, "cs_outbox_on_get_outbox_resp");
}

static void on_send_queue_cleared(const char *, const char *err, void *user) {
    queue_changed(err, user, "Every waiting message was stopped.");
}

static void on_send_queue_edited(const char *, const char *err, void *user) {
    queue_changed(err, user, "Changed; it will go out as edited.");
}

int act_get_send_queue(client_state *cs) { return act_call(cs, "get_send_queue", nullptr, on_send_queue_resp); }
int act_clear_send_queue(client_state *cs) { return act_call(cs, "clear_send_queue", nullptr, on_send_queue_cleared); }

int act_edit_send(client_state *cs, int64_t id, const char *text, const char *dst) {
    char buf[640];
    // len is the running length passed from one append to the next.
    int len = body_append(buf, sizeof buf, 0, "{\"id\":%lld,\"message\":\"%s\"", static_cast<long long>(id),
                          jesc_text(text, 512).c_str());
    // An empty destination is left out, so the request then changes only the text.
    if (dst && dst[0]) len = body_append(buf, sizeof buf, len, ",\"dst\":\"%s\"", jesc_text(dst, 32).c_str());
    len = body_append(buf, sizeof buf, len, "}");
    // An object longer than 638 characters is not sent, as it may have been cut short and no
    // longer be valid JSON. The caller gets -1 and no toast is raised here.
    if (len > static_cast<int>(sizeof buf) - 2) return -1;
    return act_call(cs, "edit_send", buf, on_send_queue_edited);
}

// ---- diagnostic reads --------------------------------------------------------------------------

int act_get_protocol_stats(client_state *cs) { return act_call(cs, "get_protocol_stats", nullptr, log_error_handler); }
// No model row is named for these reads; the answer goes to log_error_handler alone.
int act_get_statistics(client_state *cs) { return act_call(cs, "get_statistics", nullptr, log_error_handler); }
int act_list_subscriptions(client_state *cs) { return act_call(cs, "list_subscriptions", nullptr, log_error_handler); }

int act_get_captures(client_state *cs, int limit) {
    return act_call(cs, "get_captures", ("{\"limit\":" + num(limit) + "}").c_str(), log_error_handler);
}

int act_freeze_recent_captures(client_state *cs, int n) {
    return act_call(cs, "freeze_recent_captures", ("{\"n\":" + num(n) + "}").c_str(), log_error_handler);
}

int act_get_commands(client_state *cs) { return act_call(cs, "get_commands", nullptr, log_error_handler); }

int act_help(client_state *cs, const char *command) {
    // Without a command name the arguments are "{}", which asks for help in general.
    const std::string args = command && command[0] ? "{\"command_name\":\"" + jesc_text(command, 64) + "\"}" : "{}";
    return act_call(cs, "help", args.c_str(), log_error_handler);
}
