/*
 * Asks other stations over the air for weather and answers their requests from this station's
 * internet queries. An ask goes from a stored query through a loop message to a control frame, and
 * the reply is matched to the query by its session number while the answer window is open. A heard
 * request becomes a peer-served query; when its fetch finishes, the encoded answer waits in a
 * pending table until the sweep sends it or another station answers first. sendq_inet_proxy_bind
 * has to run before the rest, because the other entry points reach the loop and the worker through
 * what it stores. Two mutexes guard the ask table and the pending table.
 */
#include "daemon/sendqueue/inet_proxy.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "common/log.h"
#include "common/maidenhead.h"
#include "common/platform.h"
#include "common/text.h"
#include "common/zevra_constants.h"
#include "daemon/air/channel_sense.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/geo_frame.h"
#include "daemon/frames/msg_time.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/inet/inet_query.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/air/chain_listen.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/loop_message.h"
#include "daemon/air/mac_emit.h"
#include "daemon/air/slot_draw.h"
#include "daemon/air/tx_kind.h"
#include "daemon/air/send_submit.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/inet_queries.h"
#include "daemon/stationdb/stations.h"

namespace {

constexpr size_t kFrameLen = 11;
// Two leading bytes, kind and session, followed by at most 186 bytes of encoded weather.
constexpr size_t kBodyMax = 2 + 186;

// Atomic because these are read outside the loop thread as well. Null means unbound, and users
// check for it before going on.
std::atomic<event_loop *> g_loop{nullptr};
std::atomic<inet_worker *> g_worker{nullptr};

void ilog(int level, const char *event, std::initializer_list<log_kv> kv) {
    log_write_kv(level, LOG_CAT_INET, event, kv.begin(), kv.size());
}

// Returns -1 in every case, so callers can report and leave in one statement. A null or zero-sized
// err simply drops the text.
int fail(char *err, size_t size, const char *why) {
    if (err && size) text_copy(err, size, why);
    return -1;
}

// ---- asking ----

struct ask_entry {
    int64_t query_id;
    // Asks sent in this round: 1 after the first, 2 after the re-ask, at which point followup_run
    // gives up.
    uint32_t count;
    int64_t last_ms;  // 0: free
};

// The open answer windows: written by the worker, read by the loop when an answer comes.
std::mutex g_asks_lock;
ask_entry g_asks[INET_PROXY_ASKS];

// Allocated with malloc and released with free, so it has to stay a plain struct without
// constructors or owning members.
struct queued_request {
    uint8_t frame[kFrameLen];
    uint8_t kind;
    uint8_t session;
};

uint8_t new_session() {
    uint32_t r = 0;
    // Without random bytes the clock supplies the number. The result lies in 1..254: 253 gives 254
    // and 254 wraps to 1. Zero is left out because the answering side refuses sessions of 0 or
    // below.
    if (platform_random_bytes(&r, sizeof r) != 0) r = uint32_t(platform_time_ms());
    return uint8_t(r % 254 + 1);
}

void params_latlon(const char *params, double *lat, double *lon) {
    *lat = 0;
    *lon = 0;
    // A missing or unreadable number leaves its output untouched, so the zeros set above act as
    // the defaults.
    inet_proxy_payload_number(params, "lat", lat);
    inet_proxy_payload_number(params, "lon", lon);
}

void followup_run(void *data);
void followup_free(void *data) { delete static_cast<int64_t *>(data); }

// Counts a repeated ask on the query's existing entry, or starts a new entry at count 1. Either
// way the time is renewed, which restarts the period that followup_run judges.
void book_ask(int64_t id) {
    std::lock_guard<std::mutex> hold(g_asks_lock);
    ask_entry *e = nullptr;
    for (ask_entry &a : g_asks)
        if (a.last_ms != 0 && a.query_id == id) e = &a;
    if (e) {
        e->count++;
    } else {
        // Picks the smallest last_ms. Free entries hold 0 and so win over live ones; with a full
        // table the longest-waiting ask is evicted. Its follow-up then finds no entry and ends,
        // and a late answer to it is refused.
        e = &g_asks[0];
        for (ask_entry &a : g_asks)
            if (a.last_ms < e->last_ms) e = &a;
        *e = {id, 1, 0};
    }
    e->last_ms = platform_real_wall_ms();
}

// The entry of a query (copied out); false when it has none.
bool ask_of(int64_t id, ask_entry *out) {
    std::lock_guard<std::mutex> hold(g_asks_lock);
    for (const ask_entry &a : g_asks)
        if (a.last_ms != 0 && a.query_id == id) {
            *out = a;
            return true;
        }
    return false;
}

// Clears the query's entry; true when it had one (its window was open).
bool ask_close(int64_t id) {
    std::lock_guard<std::mutex> hold(g_asks_lock);
    for (ask_entry &a : g_asks)
        if (a.last_ms != 0 && a.query_id == id) {
            a = {};
            return true;
        }
    return false;
}

void followup_run(void *data) {
    // The id is copied out and the heap object left alone; followup_free is the function that
    // deletes it.
    const int64_t id = *static_cast<int64_t *>(data);
    event_loop *loop = g_loop.load();
    ask_entry e{};
    // No entry means the answer was taken or the entry was evicted, so nothing is left to follow
    // up.
    if (!ask_of(id, &e) || !loop) return;
    station_manager *sm = event_loop_get_station_manager(loop);
    inet_query_row q;
    if (!sm || !station_inet_query_get(sm, id, &q)) {
        ask_close(id);
        return;
    }
    // A good status alone is not enough, since it may come from an earlier fetch. With the last
    // ask at 5000, a 200 fetched at 4000 still counts as unanswered.
    const bool unanswered = q.last_status < 200 || q.last_status > 299 || q.last_fetched_ms < e.last_ms;
    if (!unanswered || !q.enabled || q.mode == "tracked") {
        ask_close(id);
        return;
    }
    // The first follow-up finds count 1 and asks again; the second finds 2, closes the entry and
    // marks the query unanswered. A query therefore goes out at most twice per round.
    if (e.count >= 2) {
        ask_close(id);
        inet_query_mark_unanswered(sm, id);
        return;
    }
    ilog(LOG_INFO, "inet_query_reask", {log_kv_i64("id", id), log_kv_u32("ask", e.count + 1)});
    char err[128] = "";
    // The retransmit books the ask and arms the next follow-up itself, so no further scheduling is
    // needed here.
    if (sendq_inet_proxy_retransmit(id, err, sizeof err) != 0)
        log_write(LOG_WARN, LOG_CAT_INET, "inet_proxy: re-ask of query #%lld failed: %s", static_cast<long long>(id),
                  err);
}

// The query runs' on-air road.
bool ota_sender(void *, int64_t id, char *err, size_t size) { return sendq_inet_proxy_retransmit(id, err, size) == 0; }

// ---- answering ----

struct pending_answer {
    // A free entry is claimed in sendq_inet_proxy_on_query_changed. The sweep first gives it a due
    // time and later sends it, unless sendq_inet_response_heard releases it before that.
    bool used;
    char requester[11];
    uint8_t session, kind;
    uint64_t due_ms;  // 0: no slot drawn yet
    uint8_t body[kBodyMax];
    size_t len;
    int64_t query_id;
};

std::mutex g_pending_lock;
pending_answer g_pending[INET_PROXY_PENDING];
// Queries answered lately (sent, or ceded to another station's answer): a query answers once,
// however many times its row is said to have changed.
int64_t g_answered[8];
unsigned g_answered_next;

// Whether the query is slotted or answered already (under g_pending_lock).
bool answer_known(int64_t query_id) {
    for (const pending_answer &p : g_pending)
        if (p.used && p.query_id == query_id) return true;
    for (int64_t id : g_answered)
        if (id == query_id) return true;
    return false;
}

// The caller holds g_pending_lock. The array is a ring of eight, so the ninth note overwrites the
// first and that older query is no longer remembered.
void answered_note(int64_t query_id) { g_answered[g_answered_next++ % std::size(g_answered)] = query_id; }

// Recent heard requests, for the repeat and rate rules (loop thread only).
constexpr int kHeardReqs = 32;
inet_proxy_heard_req g_heard[kHeardReqs];
uint64_t g_hour[INET_PROXY_PER_HOUR];  // times of the queries made in the last hour

// The 32-bit FNV-1a hash. Null and empty strings both give the starting value, and letter case
// changes the result.
uint32_t fnv1a(const char *s) {
    uint32_t h = 0x811C9DC5u;
    for (; s && *s; s++) h = (h ^ uint8_t(*s)) * 16777619u;
    return h;
}

int heard_count(event_loop *loop) {
    // Without a station manager the count is -1, which the slot functions treat like a quiet
    // channel, giving 6 first slots and 4 redraw slots. Otherwise stations heard in the last 1800
    // seconds are counted.
    station_manager *sm = loop ? event_loop_get_station_manager(loop) : nullptr;
    if (!sm) return -1;
    heard_filter f{};
    f.any_group = true;
    return station_manager_heard_here_count(sm, platform_wall_ms() / 1000 - 1800, &f);
}

bool channel_busy(event_loop *loop, uint64_t now) {
    return event_loop_mac_state(loop) != MAC_STATE_IDLE || air_frame_sense(loop, now) ||
           air_fm_voice_hold(loop, now) || now < air_chain_listen_release(loop);
}

// The enabled weather source a request is fetched from: "wttr_now" first, else the lowest id.
std::string weather_source(station_manager *sm) {
    std::string best;
    for (const inet_source_row &s : station_inet_sources_list(sm)) {
        // Disabled sources and those with another output kind are skipped before the name is
        // looked at, so a disabled "wttr_now" is passed over. An empty result means there is no
        // source, and the request is dropped.
        if (!s.enabled || s.output_kind != "weather_obs") continue;
        if (s.id == "wttr_now") return s.id;
        if (best.empty() || s.id < best) best = s.id;
    }
    return best;
}

}  // namespace

// ---- pieces ----

bool inet_proxy_payload_number(const char *json, const char *name, double *out) {
    if (!json || !name || !out) return false;
    char key[64];
    // The quotes belong to the search key, so "lat" does not match inside "latency". This is a
    // text search, not a JSON parser: the first occurrence decides, at whatever depth, and without
    // a colon after it the lookup fails.
    std::snprintf(key, sizeof key, "\"%s\"", name);
    const char *p = std::strstr(json, key);
    if (!p) return false;
    p += std::strlen(key);
    while (*p == ' ' || *p == '\t') p++;
    if (*p != ':') return false;
    p++;
    while (*p == ' ' || *p == '\t') p++;
    // An opening quote is skipped, so {"lat":"48.2000"} reads the same as {"lat":48.2}. The params
    // built in this file use the quoted form.
    if (*p == '"') p++;
    if (std::strncmp(p, "null", 4) == 0) return false;
    char *end = nullptr;
    const double v = std::strtod(p, &end);
    // Refuses text without a number, and also the infinities and NaN that strtod accepts. The
    // output is written only on success, which callers rely on for their defaults.
    if (end == p || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

void inet_proxy_weather_of(const char *payload_json, uint32_t now_s, inet_weather_header *out) {
    inet_weather_header h{};
    double v = 0;
    // Temperature is kept in tenths of a degree and cut toward zero: 21.57 becomes 215 and -0.57
    // becomes -5.
    if (inet_proxy_payload_number(payload_json, "temp_c", &v)) h.temp_dc = int16_t(std::trunc(v * 10));
    // Both units end up in tenths of a hectopascal: 101325 Pa and 1013.25 mb each give 10132.
    // Pascals win when both are present.
    if (inet_proxy_payload_number(payload_json, "pres_pa", &v))
        h.pressure_dhpa = uint16_t(std::trunc(v * 0.1));
    else if (inet_proxy_payload_number(payload_json, "pres_mb", &v))
        h.pressure_dhpa = uint16_t(std::trunc(v * 10));
    // Speeds become whole knots, and the added 0.5 rounds to the nearest: 20 km/h is 10.8 and
    // gives 11, 5 m/s is 9.7 and gives 10.
    if (inet_proxy_payload_number(payload_json, "wind_speed_kmph", &v))
        h.wind_kt = uint8_t(std::trunc(v * 0.53995680809021 + 0.5));
    else if (inet_proxy_payload_number(payload_json, "wind_speed_mps", &v))
        h.wind_kt = uint8_t(std::trunc(v * 1.943843960762024 + 0.5));
    // Set explicitly, because the zero left by initialisation would read as a wind from north.
    h.wind_dir = INET_WEATHER_DIR_UNKNOWN;
    // Scales a circle to 256 steps: 90 degrees gives 64 and 270 gives 192. A value of 360 gives
    // 256, which wraps to 0 in the byte and so means north again.
    if (inet_proxy_payload_number(payload_json, "wind_dir_deg", &v)) h.wind_dir = uint8_t(int32_t(v) * 256 / 360);
    // The observation time is the caller's current time; a time inside the payload is not looked
    // at.
    h.obs_time = now_s;
    double lat = 0, lon = 0;
    // A grid needs both coordinates. If the conversion fails, the first character is cleared so
    // that no partial locator is left.
    if (inet_proxy_payload_number(payload_json, "lat", &lat) && inet_proxy_payload_number(payload_json, "lon", &lon))
        if (latlon_to_grid(lat, lon, 6, h.grid) != 0) h.grid[0] = 0;
    *out = h;
}

size_t inet_proxy_cell_json(const inet_weather_header &h, size_t n_forecast, double lat, double lon, char *out,
                            size_t cap) {
    char g[7];
    // Unset grid characters become spaces. Printed with %c, a zero byte would end the JSON text in
    // the middle.
    for (int i = 0; i < 6; i++) g[i] = h.grid[i] ? h.grid[i] : ' ';
    g[6] = 0;
    // obs_time counts seconds from the ZEVRA epoch; adding that epoch's own Unix time in seconds
    // gives the Unix timestamp the cell stores.
    const long long valid = static_cast<long long>(h.obs_time) + ZEVRA_EPOCH_UNIX_MS / 1000;
    // The direction is turned back into degrees with rounding: a stored 64 gives (64 * 360 + 128)
    // >> 8 = 90, so 90 degrees survives the round trip.
    const int n = std::snprintf(out, cap,
                                "{\"temp_c\":%.1f,\"pres_hpa\":%.1f,\"wind_kt\":%u,\"wind_dir_deg\":%u,"
                                "\"valid_ts\":%lld,\"grid\":\"%c%c%c%c%c%c\",\"n_forecast\":%u,\"lat\":%.4f,"
                                "\"lon\":%.4f}",
                                h.temp_dc / 10.0, h.pressure_dhpa * 0.1, unsigned(h.wind_kt),
                                unsigned((uint32_t(h.wind_dir) * 360 + 128) >> 8), valid, g[0], g[1], g[2], g[3],
                                g[4], g[5], unsigned(n_forecast), lat, lon);
    // snprintf returns the length it wanted, so a result of cap or more means cut-off JSON. That
    // is reported as 0, and the caller then stores nothing.
    return n > 0 && size_t(n) < cap ? size_t(n) : 0;
}

// Limits the count to 6..8: an unknown count of -1 gives 6, 7 stays 7 and 20 gives 8. The
// comparisons come before the cast, which would turn -1 into a huge number.
uint32_t inet_proxy_first_slots(int heard) { return heard > 6 ? uint32_t(heard > 8 ? 8 : heard) : 6; }

// Limits the count to 4..12, so more stations heard spread the retries wider: -1 gives 4, 9 stays
// 9 and 30 gives 12.
uint32_t inet_proxy_redraw_slots(int heard) { return heard < 5 ? 4 : uint32_t(heard > 12 ? 12 : heard); }

uint32_t inet_proxy_first_wait_ms(const char *callsign, uint32_t salt, const char *requester, uint8_t session,
                                  int heard) {
    // Uses the same requester hash, session tag, 1200 and added 300 as the sweep's first draw, but
    // takes callsign and salt from the caller instead of a loop. Change the two together or they
    // will disagree.
    slot_draw_input in{callsign,     salt, fnv1a(requester), uint32_t(session) ^ 0x69727370u, 1200, 0,
                       inet_proxy_first_slots(heard), SLOT_DRAW_EVEN, 0};
    return slot_draw_compute(&in) + 300;
}

// ---- binding ----

void sendq_inet_proxy_bind(event_loop *loop, inet_worker *w) {
    g_loop.store(loop);
    g_worker.store(loop ? w : nullptr);
    inet_query_set_ota_sender(loop ? ota_sender : nullptr, nullptr);
    // The tables are cleared on unbinding only, when the loop is null. The repeat and rate records
    // in g_heard and g_hour are left as they are.
    if (loop) return;
    {
        std::lock_guard<std::mutex> hold(g_asks_lock);
        for (ask_entry &a : g_asks) a = {};
    }
    // Clearing the answered ring together with the pending entries lets query ids be answered
    // again after the next bind.
    std::lock_guard<std::mutex> hold(g_pending_lock);
    for (pending_answer &p : g_pending) p.used = false;
    for (int64_t &id : g_answered) id = 0;
}

// ---- asking ----

int64_t sendq_inet_proxy_send_request(int kind, double lat, double lon, int freshness_s, const char *label, char *err,
                                      size_t err_size) {
    event_loop *loop = g_loop.load();
    if (!loop) return fail(err, err_size, "no daemon");
    if (!event_loop_get_station_manager(loop)) return fail(err, err_size, "no station_manager");
    char params[64];
    // Coordinates are written as quoted strings with four decimals, the same form that heard
    // requests are given.
    std::snprintf(params, sizeof params, "{\"lat\":\"%.4f\",\"lon\":\"%.4f\"}", lat, lon);
    int64_t id = -1;
    // Nothing is transmitted from here. The query is stored with transport "ota", and the frame
    // goes out later through sendq_inet_proxy_retransmit, which bind registers as the sender.
    if (inet_query_add_with_session(event_loop_get_station_manager(loop), g_worker.load(),
                                    kind == 1 ? "wttr_now" : "", params, "one_off", label, "self",
                                    freshness_s, 0, new_session(), "ota", &id, err, err_size) != 0)
        return -1;
    log_write(LOG_INFO, LOG_CAT_INET, "inet_proxy: queued INET_REQ (kind=0x%02X, query=#%lld) for TX", unsigned(kind),
              static_cast<long long>(id));
    return id;
}

int sendq_inet_proxy_retransmit(int64_t query_id, char *err, size_t err_size) {
    event_loop *loop = g_loop.load();
    station_manager *sm = loop ? event_loop_get_station_manager(loop) : nullptr;
    if (!sm) return fail(err, err_size, "no daemon");
    inet_query_row q;
    // Only weather queries with parameters can be packed; other output kinds are refused before
    // anything is changed.
    if (!station_inet_query_get(sm, query_id, &q) || q.output_kind != "weather_obs" || q.params_json.empty())
        return fail(err, err_size, "missing kind/params");
    double lat = 0, lon = 0;
    params_latlon(q.params_json.c_str(), &lat, &lon);
    // Each ask gets a fresh session, stored before the frame is queued so that a quick reply can
    // already be matched. It is stored even when one of the checks below then refuses the send.
    const uint8_t session = new_session();
    station_inet_query_set_session(sm, query_id, session, platform_real_wall_ms());
    if (!event_loop_get_transmitter(loop)) return fail(err, err_size, "no transmitter");
    if (event_loop_listen_only(loop)) return fail(err, err_size, "listen_only: OTA request suppressed");
    if (event_loop_tx_inhibited(loop)) return fail(err, err_size, "transmit is inhibited: OTA request not sent");
    // The frame carries freshness in 16 bits, so 1..65535 passes unchanged, while zero, negative
    // or larger values are replaced by the default.
    inet_request r{.kind = 1,
                   .session = session,
                   .freshness_s = uint16_t(q.freshness_max_s > 0 && q.freshness_max_s < 65536
                                               ? q.freshness_max_s
                                               : INET_PROXY_DEFAULT_FRESHNESS_S),
                   .params = {}};
    pack_inet_weather_params(lat, lon, r.params);
    auto *qr = static_cast<queued_request *>(std::malloc(sizeof(queued_request)));
    if (!qr) return fail(err, err_size, "out of memory");
    if (pack_inet_req(&r, qr->frame) != 0) {
        std::free(qr);
        return fail(err, err_size, "inet_req pack failed");
    }
    qr->kind = r.kind;
    qr->session = session;
    loop_message m{.type = LOOP_MSG_INET_REQUEST, .payload = qr, .arg = sizeof *qr, .time_ms = platform_time_ms()};
    // A successful post hands qr to the loop, where the handler frees it. After a failed post it
    // still belongs to this function and is freed here.
    if (event_loop_post(loop, &m) != 0) {
        std::free(qr);
        return fail(err, err_size, "transmitter queue full");
    }
    // Booked after the post succeeded, so an ask that was refused earlier does not use up one of
    // the two tries.
    book_ask(query_id);
    auto *job = new (std::nothrow) int64_t(query_id);
    // The request is already queued at this point, so failing to arm the window is logged and the
    // call still returns 0.
    if (!job || !inet_worker_post_delayed_onair(g_worker.load(), INET_PROXY_ANSWER_WINDOW_MS, followup_run,
                                                followup_free, job)) {
        delete job;
        log_write(LOG_WARN, LOG_CAT_INET, "inet_proxy: could not arm the answer window for query #%lld",
                  static_cast<long long>(query_id));
    }
    return 0;
}

void sendq_inet_proxy_handle_req_tx(event_loop *loop, loop_message *msg, void *) {
    auto *qr = static_cast<queued_request *>(msg->payload);
    // Takes ownership out of the message, so that nobody else releases the payload; both outcomes
    // below reach the free at the end.
    msg->payload = nullptr;
    if (!qr) return;
    int32_t slot = 0;
    const uint64_t now = platform_time_ms();
    // A missing transmitter and a refused announce end in the same failure event, and the frame is
    // not queued again here.
    if (event_loop_get_transmitter(loop) &&
        air_emit_control_announce(loop, qr->frame, TX_KIND_ASK_NOW, 0, now, 0, &slot, nullptr) == 0)
        ilog(LOG_INFO, "tx_inet_req",
             {log_kv_u32("kind", qr->kind), log_kv_u32("session", qr->session), log_kv_str("ch", air_slot_name(slot))});
    else
        ilog(LOG_WARN, "tx_inet_req_submit_failed", {log_kv_u32("kind", qr->kind), log_kv_u32("session", qr->session)});
    std::free(qr);
}

bool sendq_inet_response_received(event_loop *loop, uint8_t kind, uint8_t session, const uint8_t *payload,
                                  size_t len) {
    station_manager *sm = loop ? event_loop_get_station_manager(loop) : nullptr;
    // A null payload is accepted only together with a length of zero.
    if (!sm || (!payload && len != 0)) return false;
    log_write(LOG_INFO, LOG_CAT_INET, "inet_proxy: INET_RESP kind=0x%02X session=%u len=%zu", unsigned(kind),
              unsigned(session), len);
    if (kind != 1) return false;
    inet_weather_header h{};
    size_t n = 0;
    if (decode_inet_weather_payload(payload, len, &h, nullptr, &n) != 0) {
        log_write(LOG_WARN, LOG_CAT_INET, "inet_proxy: weather payload decode failed");
        return false;
    }
    const int64_t id = station_inet_query_by_session(sm, session);
    inet_query_row q;
    // An id of 0 means that no query carries this session, for example after a re-ask has replaced
    // it.
    if (id == 0 || !station_inet_query_get(sm, id, &q)) {
        log_write(LOG_WARN, LOG_CAT_INET, "inet_proxy: no inet_query matches session=%u", unsigned(session));
        return false;
    }
    // Only our own asking query, and only while its answer window is open: an answer is taken once.
    if (q.transport != "ota" || !ask_close(id)) {
        ilog(LOG_INFO, "inet_resp_unasked", {log_kv_i64("query", id), log_kv_u32("session", session)});
        return false;
    }
    // The coordinates come from our own query, not from the reply, so the cell describes the place
    // we asked about.
    double lat = 0, lon = 0;
    params_latlon(q.params_json.c_str(), &lat, &lon);
    char cell[1024];
    if (inet_proxy_cell_json(h, n, lat, lon, cell, sizeof cell) == 0) return false;
    const int64_t now = platform_real_wall_ms();
    // The reply is filed under the query's own source and parameter hash with status 200, just as
    // a successful fetch would be.
    inet_cell_update u{.source_id = q.source_id.c_str(),
                       .params_hash = q.params_hash.c_str(),
                       .params_json = q.params_json.c_str(),
                       .fetched_ms = now,
                       .last_status = 200,
                       .etag = nullptr,
                       .payload_json = cell,
                       .last_error = ""};
    if (!station_inet_query_peer_answered(sm, id, u)) return false;
    log_write(LOG_INFO, LOG_CAT_INET, "inet_proxy: peer reply consumed for query #%lld (session=%u)",
              static_cast<long long>(id), unsigned(session));
    inet_query_set(sm, id, nullptr, 0, 1, nullptr, 0);
    return true;
}

// ---- answering ----

void sendq_inet_req_heard(event_loop *loop, const uint8_t *sender, const uint8_t *frame) {
    inet_request r{};
    if (!loop || !sender || !frame || unpack_inet_req(frame, &r) != 0) return;
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm) {
        log_write(LOG_DEBUG, LOG_CAT_INET, "inet_proxy: no station_manager; dropping request");
        return;
    }
    char from[16] = "";
    if (!callsign_decompress(sender, from, sizeof from)) return;
    log_write(LOG_INFO, LOG_CAT_INET, "inet_proxy: INET_REQ from %s kind=0x%02X session=%u freshness=%us", from,
              unsigned(r.kind), unsigned(r.session), unsigned(r.freshness_s));
    // Kinds other than 1 get no source and end at the next check, like a weather request when no
    // weather source is enabled.
    const std::string source = r.kind == 1 ? weather_source(sm) : std::string();
    if (source.empty()) {
        ilog(LOG_INFO, "inet_req_no_source",
             {log_kv_str("requester", from), log_kv_hex("kind", r.kind), log_kv_u32("session", r.session)});
        return;
    }
    inet_worker *w = g_worker.load();
    if (!w) {
        log_write(LOG_WARN, LOG_CAT_INET, "inet_proxy: no inet_worker; cannot schedule peer-served fetch");
        return;
    }
    const uint64_t now = platform_time_ms();
    // Admission comes after the source and worker checks because it records the request. One that
    // could not be served anyway thus uses none of the hourly or per-requester allowance.
    const char *why = inet_proxy_admit(g_heard, kHeardReqs, g_hour, INET_PROXY_PER_HOUR, from, r.session, now);
    if (why) {
        ilog(LOG_INFO, "inet_req_limited",
             {log_kv_str("requester", from), log_kv_u32("session", r.session), log_kv_str("why", why)});
        return;
    }
    double lat = 0, lon = 0;
    unpack_inet_weather_params(r.params, &lat, &lon);
    char params[64];
    const int pn = std::snprintf(params, sizeof params, "{\"lat\":\"%.4f\",\"lon\":\"%.4f\"}", lat, lon);
    // A cut-off string would be broken JSON, so the request is dropped instead of being stored.
    if (pn <= 0 || size_t(pn) >= sizeof params) {
        log_write(LOG_WARN, LOG_CAT_INET, "inet_proxy: cannot build params for kind=0x%02X", unsigned(r.kind));
        return;
    }
    char label[64];
    std::snprintf(label, sizeof label, "OTA from %s (session=%u)", from, unsigned(r.session));
    int64_t id = 0;
    char err[128] = "";
    // The requester's session is kept on the query so that the answer can carry it back. Transport
    // "inet" marks it as fetched by us, which also stops sendq_inet_response_received from taking
    // a reply for it.
    if (inet_query_add_with_session(sm, w, source.c_str(), params, "peer_served", label, from, r.freshness_s, 0,
                                    r.session, "inet", &id, err, sizeof err) != 0) {
        log_write(LOG_WARN, LOG_CAT_INET, "inet_proxy: query_add failed: %s", err);
        return;
    }
    log_write(LOG_INFO, LOG_CAT_INET, "inet_proxy: peer_served query #%lld scheduled (src=%s, params=%s)",
              static_cast<long long>(id), source.c_str(), params);
}

void sendq_inet_proxy_on_query_changed(int64_t query_id) {
    event_loop *loop = g_loop.load();
    station_manager *sm = loop ? event_loop_get_station_manager(loop) : nullptr;
    inet_query_row q;
    // Changes to our own queries arrive here too; only those made for another station go further.
    if (!sm || !station_inet_query_get(sm, query_id, &q) || q.source_id.empty() || q.mode != "peer_served") return;
    if (event_loop_listen_only(loop) || event_loop_tx_inhibited(loop)) {
        log_write(LOG_INFO, LOG_CAT_INET, "inet_proxy: listen_only or inhibited; INET_RESP suppressed (query #%lld)",
                  static_cast<long long>(query_id));
        return;
    }
    // A query that is still enabled has not finished, and one without a 2xx status has nothing to
    // send. A later change of the row can still bring the answer.
    if (q.enabled || q.last_status < 200 || q.last_status > 299) return;
    if (q.output_kind != "weather_obs") {
        log_write(LOG_WARN, LOG_CAT_INET, "inet_proxy: unsupported output_kind=0x%02X for response TX", 0u);
        return;
    }
    // The session travels in one byte, so larger values would be cut and match the wrong request.
    if (q.ota_session <= 0 || q.ota_session > 255) return;
    if (q.requestor.empty()) {
        log_write(LOG_WARN, LOG_CAT_INET, "inet_proxy: query #%lld has no requestor; cannot reply",
                  static_cast<long long>(query_id));
        return;
    }
    const std::vector<inet_cell_row> cells = station_inet_cells_of(sm, q.source_id.c_str(), q.params_json.c_str());
    if (cells.empty() || cells[0].payload_json.empty()) {
        log_write(LOG_WARN, LOG_CAT_INET, "inet_proxy: query #%lld has no cached payload; cannot reply",
                  static_cast<long long>(query_id));
        return;
    }
    inet_weather_header h{};
    // Only the first cell is used, and the time given is the moment of encoding.
    inet_proxy_weather_of(cells[0].payload_json.c_str(), unix_ms_to_zevra_epoch_s(platform_wall_ms()), &h);
    pending_answer a{};
    a.used = true;
    text_copy(a.requester, sizeof a.requester, q.requestor.c_str());
    a.session = uint8_t(q.ota_session);
    a.kind = 1;
    a.query_id = query_id;
    a.body[0] = a.kind;
    a.body[1] = a.session;
    // Encoded behind the two header bytes, with no forecast entries. A length of 0 means failure
    // and leaves the pending table untouched.
    const size_t n = encode_inet_weather_payload(&h, nullptr, 0, a.body + 2, sizeof a.body - 2);
    if (n == 0) {
        log_write(LOG_WARN, LOG_CAT_INET, "inet_proxy: failed to encode weather payload");
        return;
    }
    a.len = n + 2;
    if (!event_loop_get_transmitter(loop)) {
        log_write(LOG_WARN, LOG_CAT_INET, "inet_proxy: no transmitter; cannot send response");
        return;
    }
    {
        // The check for a known query and the insertion share one lock hold; otherwise two changes
        // arriving together could both slot the same answer.
        std::lock_guard<std::mutex> hold(g_pending_lock);
        // The row is said to have changed by its adder and by the fetch that finished it, in
        // either order: the second says nothing new.
        if (answer_known(query_id)) return;
        pending_answer *free_one = nullptr;
        for (pending_answer &p : g_pending)
            if (!p.used) {
                free_one = &p;
                break;
            }
        // A dropped answer is not noted as answered, so a further change of the same row may still
        // find room.
        if (!free_one) {
            log_write(LOG_WARN, LOG_CAT_INET, "inet_proxy: answer ring full; dropping INET_RESP for %s", a.requester);
            return;
        }
        *free_one = a;
    }
    ilog(LOG_INFO, "inet_resp_slotted",
         {log_kv_str("requester", a.requester), log_kv_u32("session", a.session), log_kv_i64("query", query_id),
          log_kv_u64("bytes", a.len)});
}

void sendq_inet_proxy_sweep(event_loop *loop, uint64_t now) {
    // A loop other than the bound one is ignored, because the pending answers belong to the bound
    // loop.
    if (!loop || loop != g_loop.load()) return;
    {
        // A quick look first, so that an empty table costs neither the station count nor the
        // channel sensing.
        std::lock_guard<std::mutex> hold(g_pending_lock);
        bool any = false;
        for (const pending_answer &p : g_pending) any = any || p.used;
        if (!any) return;
    }
    const int heard = heard_count(loop);
    const bool busy = channel_busy(loop, now);
    // Due answers are copied out and sent after the lock is released, so the submit does not run
    // while other users of the table wait.
    std::vector<pending_answer> due;
    {
        std::lock_guard<std::mutex> hold(g_pending_lock);
        for (pending_answer &p : g_pending) {
            if (!p.used) continue;
            const uint32_t tag = uint32_t(p.session) ^ 0x69727370u;
            // The first pass only draws a slot: at 10000 with a wait of 1500 the answer is due at
            // 11500. Until then another station's answer can still cancel it.
            if (p.due_ms == 0) {
                const uint32_t wait =
                    air_slot_draw(loop, fnv1a(p.requester), tag, 1200, 0, inet_proxy_first_slots(heard), SLOT_DRAW_EVEN) +
                    300;
                p.due_ms = now + wait;
                ilog(LOG_INFO, "inet_resp_slot_drawn",
                     {log_kv_str("requester", p.requester), log_kv_u32("session", p.session),
                      log_kv_u32("wait_ms", wait)});
                continue;
            }
            if (now < p.due_ms) continue;
            // On a busy channel the answer moves to a new, shorter-stepped slot. The current time
            // goes into the draw, so repeated redraws need not give the same wait.
            if (busy) {
                p.due_ms = now + air_slot_draw(loop, uint32_t(now), tag, 450, 0, inet_proxy_redraw_slots(heard),
                                              SLOT_DRAW_EVEN) +
                           250;
                ilog(LOG_DEBUG, "inet_resp_redraw", {log_kv_str("requester", p.requester)});
                continue;
            }
            due.push_back(p);
            // The entry is released and noted before the send is tried, so an answer suppressed or
            // refused below is not taken up again.
            p.used = false;
            answered_note(p.query_id);
        }
    }
    for (const pending_answer &p : due) {
        // The first matching reason is the one logged; an answer held back for several reasons
        // shows only that one.
        const char *why = event_loop_listen_only(loop)             ? "listen_only"
                          : event_loop_audio_gone(loop)            ? "no_audio"
                          : event_loop_tx_inhibit_phase(loop) != 0 ? "inhibit"
                                                                   : nullptr;
        if (why) {
            ilog(LOG_INFO, "inet_resp_suppressed_listen_only", {log_kv_str("requester", p.requester),
                                                                log_kv_str("why", why)});
            continue;
        }
        if (!event_loop_get_transmitter(loop)) continue;
        // The answer goes as the station's own send to the requester, with its exchange.
        const char *fail_why = nullptr;
        int64_t outbox_id = -1;
        // The body is the kind and session bytes plus the encoded weather, and -1 in outbox_id
        // stands until the submit fills in an id.
        if (air_submit_client_send_id(loop, p.requester, p.body, p.len, -1, 0, PAYLOAD_KIND_INET_RESP, nullptr,
                                             &outbox_id, &fail_why) != 0) {
            log_write(LOG_WARN, LOG_CAT_INET, "inet_proxy: answer submit failed (%s)", fail_why ? fail_why : "?");
            continue;
        }
        ilog(LOG_INFO, "tx_inet_resp",
             {log_kv_str("requester", p.requester), log_kv_u32("session", p.session), log_kv_u64("bytes", p.len),
              log_kv_i64("outbox_id", outbox_id)});
    }
}

// Another station has answered this requester and session, so our pending answer is withdrawn.
// Noting the query as answered keeps a later change of its row from slotting it again. The names
// must match exactly, including case.
void sendq_inet_response_heard(event_loop *, const char *requester, uint8_t session) {
    if (!requester) return;
    std::lock_guard<std::mutex> hold(g_pending_lock);
    for (pending_answer &p : g_pending) {
        if (!p.used || p.session != session || std::strcmp(p.requester, requester) != 0) continue;
        p.used = false;
        answered_note(p.query_id);
        ilog(LOG_INFO, "inet_resp_ceded", {log_kv_str("requester", p.requester), log_kv_u32("session", session)});
    }
}

// Returns null when the request is admitted, and only then writes to the tables; a refusal gives
// its reason and changes nothing. Callers pass a clock that does not run backwards, because the
// ages are unsigned differences.
const char *inet_proxy_admit(inet_proxy_heard_req *table, int n, uint64_t *hour, int hour_n, const char *requester,
                             uint8_t session, uint64_t now_ms) {
    int recent = 0;
    for (int i = 0; i < n; i++) {
        const inet_proxy_heard_req &h = table[i];
        if (h.requester[0] == 0 || strcasecmp(h.requester, requester) != 0) continue;
        // The same requester and session within the repeat time is one request heard again.
        // Requesters are compared without regard to case.
        if (h.session == session && now_ms - h.at_ms < INET_PROXY_REPEAT_MS) return "repeat";
        if (now_ms - h.at_ms < 60000) recent++;
    }
    if (recent >= INET_PROXY_PER_REQUESTER_MINUTE) return "rate";
    int in_hour = 0, oldest = 0;
    for (int i = 0; i < hour_n; i++) {
        if (hour[i] != 0 && now_ms - hour[i] < 3600000) in_hour++;
        // Free entries hold 0 and so come out as the oldest, which means they are filled before a
        // used entry is overwritten.
        if (hour[i] < hour[oldest]) oldest = i;
    }
    // The array length is also the hourly limit: with 3 entries, all younger than an hour, a
    // fourth request is refused.
    if (in_hour >= hour_n) return "rate";
    hour[oldest] = now_ms ? now_ms : 1;  // 0 marks a free entry
    int slot = 0;
    // The scan stops as soon as the chosen entry is free. When there is none it ends on the one
    // with the smallest time, so the oldest request is forgotten.
    for (int i = 0; i < n && table[slot].requester[0]; i++)
        if (!table[i].requester[0] || table[i].at_ms < table[slot].at_ms) slot = i;
    text_copy(table[slot].requester, sizeof table[slot].requester, requester);
    table[slot].session = session;
    table[slot].at_ms = now_ms;
    return nullptr;
}
