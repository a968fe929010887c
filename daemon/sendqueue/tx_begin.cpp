/*
 * Takes the one send waiting in sq->pending to the air, or ends it. do_begin_transmission passes a
 * begin_job through its stages: stale, refused and held checks, addressing, envelope, mode choice,
 * build and submit, then the bookkeeping in begin_keyed. The link estimate feeds both the mode
 * choice and the refusal text, and the outstanding record opened here is what later replies and
 * repeats work from. Two allocations need care throughout, the send and its envelope: a stage that
 * ends the begin frees them or hands them on, and the envelope moves into the exchange record when
 * one opens. The returned value is the MAC state to enter, idle when nothing was keyed.
 */
#include "daemon/sendqueue/tx_begin.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "common/version.h"
#include "daemon/frames/bulk_plan.h"
#include "daemon/frames/burst_frame.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/frames/geo_address.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/frames/msg_time.h"
#include "daemon/frames/ota_envelope.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mail.h"
#include "daemon/nets/mail_held.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/nav_book.h"
#include "daemon/air/presence_token.h"
#include "daemon/tx/tx_playback.h"
#include "daemon/loop/mac_word.h"
#include "daemon/air/mac_emit.h"
#include "daemon/nets/net_traffic.h"
#include "daemon/air/outstanding.h"
#include "daemon/loop/rule_miss.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/air/tx_kind.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/rxsessions/mail_slots.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/bcast_repair.h"
#include "daemon/sendqueue/mail_route.h"
#include "daemon/sendqueue/loop_world.h"
#include "daemon/air/send_submit.h"
#include "daemon/sendqueue/sendq_relay_hold.h"
#include "daemon/sendqueue/sendq_relay_for.h"
#include "daemon/sendqueue/seg_tx.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_ask.h"
#include "daemon/sendqueue/tx_longburst.h"
#include "daemon/sendqueue/tx_repair.h"
#include "daemon/stationdb/link_readings.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/rules/answer_picks.h"
#include "daemon/rules/send_ask.h"
#include "daemon/rules/link_curves.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/mac_words.h"
#include "daemon/rules/rts_timing.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/tx/tx_mode.h"
#include "daemon/tx/tx_stream.h"
#include "daemon/nets/nets.h"

namespace {

// Seconds. The limit serves this station's own hearing of a callsign and the age allowed to a
// report of how the callsign hears us; a hearing exactly 300 s old still counts.
constexpr int64_t k_heard_fresh_s = 300;
// This cap and the next are quoted in the build failure texts and are not passed to the builders,
// so changing them here changes no limit.
constexpr uint32_t k_sb_cap = 160;
constexpr uint32_t k_lb_cap = 640;
// The mode table's reason for a long burst sent as a probe on a link below the floor.
constexpr const char *k_below_floor = "161-601 B below the floor";

void tx_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_PROTO_TX, event, kv, n);
}

// The 32-bit FNV-1a hash: the byte is mixed in before the multiply, and the product wraps modulo
// 2^32 by unsigned arithmetic. An empty body gives the starting constant, not zero.
uint32_t fnv1a(const uint8_t *p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
    return h;
}

// The common end of a begin that fails: it consumes both the envelope (null is allowed) and the
// send, so a caller must return at once and touch neither. The row is updated first because its id
// is read from the send.
uint32_t begin_fail(sendq *sq, send_request *send, uint8_t *envelope, const char *text) {
    std::free(envelope);
    air_outbox_row_update(sq->loop, send->id, OUTBOX_FAILED, text, "failed");
    send_request_free(send);
    return MAC_STATE_IDLE;
}

// A build that failed, or a mode this station cannot send: logged, and the row fails with reason.
uint32_t build_failed(sendq *sq, send_request *send, uint8_t *envelope, const char *mode, const char *reason) {
    const log_kv kv[] = {log_kv_str("mode", mode), log_kv_str("reason", reason), log_kv_u32("corr_id", send->tag)};
    tx_log(LOG_WARN, "tx_build_failed", kv, std::size(kv));
    return begin_fail(sq, send, envelope, reason);
}

// Pass a null envelope once it has moved into an exchange record. The record owns it from then on,
// and passing the old pointer would free it twice.
uint32_t submit_failed(sendq *sq, send_request *send, uint8_t *envelope, const char *mode) {
    const log_kv kv[] = {log_kv_str("mode", mode), log_kv_u32("corr_id", send->tag)};
    tx_log(LOG_WARN, "tx_submit_failed", kv, std::size(kv));
    return begin_fail(sq, send, envelope, "tx mode build failed");
}

// Serves the checks made before an envelope has been wrapped, hence the null handed to begin_fail.
uint32_t refuse(sendq *sq, send_request *send, const char *event, const char *text) {
    const log_kv kv[] = {log_kv_u32("corr_id", send->tag), log_kv_u32("len", send->body_len)};
    tx_log(LOG_INFO, event, kv, std::size(kv));
    return begin_fail(sq, send, nullptr, text);
}

// Takes the first free slot and stamps it with the end of its pickup window. When no slot is free
// the mail is not noted, and the send goes on regardless.
void note_recent_mail(sendq *sq, uint16_t crc, bool broadcast, uint64_t tx_id, uint64_t now) {
    for (sendq_recent_mail &m : sq->recent_mails) {
        if (m.in_use) continue;  // an expired wait is the pickup sweep's to settle
        m = sendq_recent_mail{1, uint8_t(broadcast), crc, tx_id, now + sendq_pickup_window_ms()};
        return;
    }
}

// The record an exchange opens with; the envelope's ownership moves into it.
tx_begin_record begin_record(const send_request *send, uint16_t crc, const uint8_t *addr_packed, const char *to,
                             int32_t lane, const uint8_t *body, uint8_t *env, size_t env_len) {
    // The envelope pointer arrives by value, so the caller still holds a copy afterwards and must
    // null it; the callers here do so on the next line. The record then carries the sole ownership
    // until sendq_exchange_begin takes it.
    tx_begin_record rec{};
    rec.crc = crc;
    std::memcpy(rec.addressee_packed, addr_packed, sizeof rec.addressee_packed);
    text_copy(rec.addressee, sizeof rec.addressee, to, sizeof rec.addressee - 1);
    rec.tx_id = send->id;
    rec.corr_id = send->tag;
    rec.raw_len = send->body_len;
    // The fingerprint covers the raw body, as raw_len does, and not the wrapped envelope, whose
    // bytes can differ for the same message when the tick differs.
    rec.payload_hash = fnv1a(body, send->body_len);
    rec.lane = lane;
    rec.ask_again_budget = 3;
    rec.carry_serial = send->carry_serial;
    rec.handoff_serial = send->handoff_serial;
    rec.tries_before = send->tries_aired;
    rec.envelope = env;
    rec.envelope_len = uint32_t(env_len);
    return rec;
}

// What a build stage leaves for begin_keyed. It starts as the chosen mode with sequence 0 and rate
// -1, and the stage that submits fills in the other two.
struct built {
    uint32_t mode;
    uint64_t seq;
    int32_t rate;
};

}  // namespace

// Returns how many waits were dropped. The scan goes on after a match because note_recent_mail
// does not look for an id already present, so one id may hold several slots.
int sendq_recent_mail_release(sendq *sq, uint64_t tx_id) {
    if (!sq || tx_id == 0) return 0;
    int released = 0;
    for (sendq_recent_mail &m : sq->recent_mails) {
        if (!m.in_use || m.tx_id != tx_id) continue;
        m = sendq_recent_mail{};
        released++;
    }
    return released;
}

void sendq_own_sender(event_loop *loop, tx_sender *out) {
    *out = tx_sender{.callsign = event_loop_callsign(loop),
                     .token = air_tx_grid(loop),
                     .operator_present = uint8_t(el_mac_operator_present(loop))};
}

// Give either sb or tx and leave the other null: a non-null sb decides the kind whatever tx holds.
// The callers here take 0 as success and read the sequence from the transmitter afterwards. An
// `at` of 0 is what a begin without a MAC input passes.
int sendq_submit_send(transmitter *t, const tx_shortburst *sb, const tx_transmission *tx, int32_t lane,
                      uint64_t at) {
    const tx_submit_request req{.kind = sb ? TX_SUBMIT_SHORTBURST : TX_SUBMIT_TRANSMISSION,
                                .channel = lane,
                                .transmission = tx,
                                .shortburst = sb,
                                .at_ms = at,
                                .sense_mode = TX_SENSE_SEND,
                                .kind_tag = 1 + TX_KIND_SEND};
    return transmitter_submit(t, &req);
}

// The begin stages call this after a successful submit, so a logged keying was accepted by the
// transmitter. They pass -1 as cap_rate for short bursts.
void sendq_log_tx_keying(const char *frame, const char *to, int32_t lane, int32_t cap_rate, uint32_t env_len,
                         uint32_t corr_id) {
    const log_kv kv[] = {log_kv_str("frame", frame), log_kv_str("to", to),
                         log_kv_str("ch", rx_lane_name(lane)), log_kv_i32("cap_rate", cap_rate),
                         log_kv_u32("env_len", env_len), log_kv_u32("corr_id", corr_id)};
    tx_log(LOG_INFO, "tx_keying", kv, std::size(kv));
}

namespace {

// This station's own measurement of the callsign's signal, when it was heard lately: the mean of
// its recent readings (else its stored estimate) and the readings it rests on; the age of the last
// hearing (-1 when never heard) either way.
bool own_fresh_snr(station_manager *sm, const char *callsign, float *db, int64_t *heard_age_s,
                   uint32_t *readings = nullptr, uint32_t *kept = nullptr) {
    // Set before the first return, so a callsign without a record still reports the age as never
    // heard.
    if (heard_age_s) *heard_age_s = -1;
    const station_record *rec = station_manager_get(sm, callsign);
    if (!rec) return false;
    bool heard_fresh = false;
    if (rec->last_heard > 0) {
        // last_heard is kept in wall-clock seconds, so the age is taken from the wall clock. The
        // link figure below is asked with platform_time_ms instead; the two clocks must not be
        // mixed.
        const int64_t age = platform_wall_ms() / 1000 - rec->last_heard;
        if (heard_age_s) *heard_age_s = age;
        heard_fresh = age <= k_heard_fresh_s;
    }
    // The freshness test comes first, so a station not heard lately costs no figure lookup and
    // leaves db, readings and kept as the caller set them.
    return heard_fresh && station_manager_link_figure(sm, callsign, platform_time_ms(), db, readings, NAN, kept);
}

}  // namespace

// Works in three steps: this station's own fresh measurement, then a report of how the callsign
// hears us, which wins unless both fall in the same class, then a standing "too weak" answer,
// which can pull the result down. Any output pointer may be null. On false, db is left untouched
// while the other outputs hold their defaults, so a caller must set db beforehand if it reads it
// anyway.
bool sendq_link_estimate_src(event_loop *loop, const char *callsign, const char *purpose, float *db,
                             const char **source, int64_t *heard_age_s, uint32_t *readings, uint32_t *kept) {
    if (source) *source = "none";
    if (heard_age_s) *heard_age_s = -1;
    if (readings) *readings = 0;
    if (kept) *kept = 0;
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm || !callsign || !callsign[0]) return false;
    float own = 0.0f;
    uint32_t own_readings = 0, own_kept = 0;
    // The age of the last hearing is written through here even when the measurement does not
    // count, so a caller can log how stale the station is.
    const bool own_counts = own_fresh_snr(sm, callsign, &own, heard_age_s, &own_readings, &own_kept);
    float fwd = 0.0f;
    bool have = false;
    if (station_manager_link_forward_snr(sm, callsign, event_loop_callsign(loop), k_heard_fresh_s, &fwd)) {
        const log_kv kv[] = {log_kv_str("to", callsign), log_kv_str("for", purpose ? purpose : "?"),
                             log_kv_f3("fwd_db", fwd), log_kv_f3("proxy_db", own_counts ? own : -99.0),
                             log_kv_bool("had_proxy", own_counts)};
        tx_log(LOG_INFO, "tx_link_est_forward", kv, std::size(kv));
        // A report names how the station hears us by its class; the stored figure of a class is no
        // measurement: our own measurement stands while it lies in the class reported.
        const bool same_class = own_counts && air_heard_level_of_snr(int32_t(std::lround(own))) ==
                                                  air_heard_level_of_snr(int32_t(std::lround(fwd)));
        if (source) *source = same_class ? "heard" : "report";
        if (db) *db = same_class ? own : fwd;
        // A report stands as a single reading, while kept is given the full refusal count. When
        // our own figure is used, its own counts go with it.
        if (readings) *readings = same_class ? own_readings : 1;
        if (kept) *kept = same_class ? own_kept : LINK_REFUSAL_READINGS;
        have = true;
    } else if (own_counts) {
        if (source) *source = "heard";
        if (db) *db = own;
        if (readings) *readings = own_readings;
        if (kept) *kept = own_kept;
        have = true;
    }
    // The addressee measured us below its bulk threshold and said so lately: the link counts below
    // the threshold of any message of several frames (the long-burst series may still go).
    const sendq *sq = sendq_of_loop(loop);
    // The largest float under the threshold for two bulk frames. One step below is enough to fail
    // that threshold, and it leaves the figure as high as possible for the comparisons that decide
    // on a long-burst series.
    const float below = std::nextafter(link_bulk_refuse_db(2, LINK_READINGS_MAX), -INFINITY);
    // The answer can lower an estimate and never raises one: a figure already below stays with its
    // own source. Without any estimate (have is false) the answer changes nothing here, and the
    // caller still sees an unmeasured link.
    if (have && db && *db > below && tx_ask_too_weak_stands(sq, callsign, platform_time_ms())) {
        *db = below;
        // The threshold above was computed for LINK_READINGS_MAX readings. The same count must go
        // out with the figure, or a caller would compare it with the threshold of another count.
        if (readings) *readings = LINK_READINGS_MAX;
        if (kept) *kept = LINK_READINGS_MAX;
        if (source) *source = "too_weak_answer";
    }
    return have;
}

bool sendq_link_estimate(event_loop *loop, const char *callsign, const char *purpose, float *db) {
    return sendq_link_estimate_src(loop, callsign, purpose, db, nullptr, nullptr);
}

// Picks one of three sentences by what is known and returns the length that really stands in out,
// without the terminator. A null addressee is treated as empty text, and a null or zero-sized
// buffer gives 0.
size_t sendq_link_refusal_text(event_loop *loop, const char *to, uint32_t frames, char *out, size_t size) {
    if (!out || size == 0) return 0;
    if (!to) to = "";
    // The figure is the signal measured here: a reply's report names only a class, whose stored
    // figure is no measurement.
    float db = 0;
    uint32_t readings = 0;
    station_manager *sm = event_loop_get_station_manager(loop);
    const bool own = sm && own_fresh_snr(sm, to, &db, nullptr, &readings);
    // Our own figure has to win, and the short circuit sees to it: sendq_link_estimate_src zeroes
    // readings on entry and could replace db by a report's class figure.
    const bool any = own || sendq_link_estimate_src(loop, to, "refusal", &db, nullptr, nullptr, &readings);
    char heard[24] = "", need[24] = "";
    link_db_text(db, heard, sizeof heard);
    // The bulk threshold is asked for at least two frames, so a count of 0 or 1 is priced as 2.
    // When nothing was measured, the text made here is not used.
    link_db_text(link_bulk_db_for(frames < 2 ? 2 : frames, readings), need, sizeof need);
    const bool answered = tx_ask_too_weak_stands(sendq_of_loop(loop), to, platform_time_ms());
    int n;
    // This sentence quotes the level measured here, so the addressee's answer alone does not
    // select it; without an own figure one of the two sentences below is used.
    if (answered && own)
        n = std::snprintf(out, size,
                          "%s hears this station too weakly for a message this long (%u bulk frames; "
                          "%s heard at %s dB here)",
                          to, unsigned(frames), to, heard);
    else if (any)
        n = std::snprintf(out, size,
                          "the link to %s is too weak for a message this long (%u bulk frames; %s "
                          "heard at %s dB, and such a message needs about %s dB)",
                          to, unsigned(frames), to, heard, need);
    else
        n = std::snprintf(out, size,
                          "the link to %s is too weak for a message this long (%u bulk frames; no signal "
                          "reading of %s yet)",
                          to, unsigned(frames), to);
    // snprintf reports the length it wanted, not what fitted. With a buffer of 240 and a text of
    // 300 the result is 239, and a formatting error gives 0.
    return n < 0 ? 0 : size_t(n) < size ? size_t(n) : size - 1;
}

namespace {

// 24 hours in milliseconds: 24 * 3600 * 1000 = 86400000.
constexpr int64_t k_earlier_send_window_ms = 86400000;

// Carries the search through the outbox walk's void pointer. own and dest point at the caller's
// packed callsigns on its stack, so the struct must not outlive that call. A found_id of 0 means
// nothing matched yet.
struct earlier_search {
    const uint8_t *own, *dest;
    uint64_t tx_id;
    uint16_t crc;
    int64_t now;
    int64_t found_id = 0, found_age_ms = 0;
};

// Called for a candidate row of the outbox. The first row that satisfies the rule is kept, and
// later calls return before computing a CRC.
void earlier_candidate(void *user, int64_t id, int32_t kind, const uint8_t *body, int32_t body_len, int64_t updated_ms) {
    auto *s = static_cast<earlier_search *>(user);
    // A negative length must be turned away before the cast to size_t below, where -1 would become
    // the largest possible size.
    if (s->found_id || body_len < 0) return;
    earlier_send rec{};
    // The row now being sent can itself be among the candidates. It would match its own CRC, so
    // the rule is told whether the row is another one.
    rec.other_row = uint64_t(id) != s->tx_id;
    rec.set_a = rec.set_b = 1;
    // The CRC is computed afresh over the stored body and both packed callsigns, so the same text
    // sent to another station does not match.
    rec.crc_matches = msg_integrity_crc(s->own, s->dest, body, size_t(body_len)) == s->crc;
    rec.mail = kind == PAYLOAD_KIND_MAIL;
    rec.age_ms = s->now - updated_ms;
    if (qsl_earlier_send_answers(&rec)) {
        s->found_id = id;
        s->found_age_ms = rec.age_ms;
    }
}

}  // namespace

// Returns 1 when a row sent to dest within the last 24 hours carries the same message CRC and
// satisfies the rule for earlier sends, else 0. A missing store, a tx_id of 0 or an addressee that
// cannot be looked up counts as no. for_text names the caller in the log.
int sendq_earlier_send_answers(event_loop *loop, uint64_t tx_id, const char *dest, uint16_t crc16,
                               const char *for_text) {
    station_manager *sm = loop ? event_loop_get_station_manager(loop) : nullptr;
    if (!sm || tx_id == 0 || !dest || !dest[0] || dest[0] == '0') return 0;
    uint8_t own[6], to[6];
    // Both callsigns must pack, because the CRC is taken over their packed forms; with either
    // missing no row could be compared.
    if (!callsign_compress(event_loop_callsign(loop), own) || !callsign_compress(dest, to)) return 0;
    earlier_search s{.own = own, .dest = to, .tx_id = tx_id, .crc = crc16, .now = platform_wall_ms()};
    station_manager_outbox_sent_to(sm, dest, s.now - k_earlier_send_window_ms, earlier_candidate, &s);
    if (!s.found_id) return 0;
    const log_kv kv[] = {log_kv_str("to", dest),          log_kv_hex("crc16", crc16),
                         log_kv_u64("tx_id", tx_id),      log_kv_i64("earlier", s.found_id),
                         log_kv_i64("age_ms", s.found_age_ms), log_kv_str("for", for_text ? for_text : "")};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_ask_earlier_send", kv, std::size(kv));
    return 1;
}

namespace {

// A delivery of held mail names the mail's author in its ask.
bool held_holds(sendq *sq, uint64_t id) {
    return mail_held_for_lookup(nets_of(sq->loop), uint32_t(id), nullptr, nullptr);
}
bool held_first_try(sendq *sq, uint64_t id) { return mail_held_first_try(nets_of(sq->loop), uint32_t(id)); }
// No send names a carrier's courier id: no relay is carried under one.
bool courier_open(uint64_t) { return false; }

// The range test guards the narrowing cast. Without it an id such as 0x100000001 would be looked
// up as 1 and could match a different courier entry.
bool courier_carries(sendq *sq, uint64_t corr_id) {
    return corr_id <= 0xFFFFFFFFu &&
           sendq_mail_courier_for_lookup(sq->loop, uint32_t(corr_id), nullptr, nullptr);
}

// Gives the mark of a handoff that is in flight under an active relay search, and 0 in every other
// case, so 0 stands for none awaited.
uint64_t handoff_awaiting(sendq *sq) {
    relay_own_view own;
    return sendq_relay_own_of(sq->loop, &own) && own.search_active && own.handoff_in_flight ? own.handoff_mark : 0;
}

// The comparison is made in 32 signed bits: a CRC lies in 0 to 65535, so a negative result from
// the store can match no message.
bool outbox_aired_crc16(sendq *sq, int64_t row, uint16_t crc16) {
    station_manager *sm = event_loop_get_station_manager(sq->loop);
    return sm && station_manager_outbox_aired_crc16(sm, row) == int32_t(crc16);
}

}  // namespace

// Decides whether the ask must name the message. It collects the facts, lets send_ask_need judge
// them, and searches the outbox for an earlier send just in the one case that depends on it. The
// begin stages pass ask_kind 0 for no ask, 1 for bulk frames and 2 for chunks.
bool sendq_send_asks_named(sendq *sq, const send_request *send, uint32_t ask_kind, uint16_t crc16,
                           int relay_for_outcome, const char *to) {
    if (!sq || !send) return false;
    send_ask_input in{};
    in.ask_kind = ask_kind;
    in.crc16 = crc16;
    in.relay_for_outcome = relay_for_outcome;
    in.corr_id = send->tag;
    in.outbox_row = send->id;
    in.payload_kind = uint8_t(send->kind);
    in.relay_id = send->handoff_serial;
    in.tx_id = send->id;
    send_ask_facts facts{};
    facts.delivery_slot = sendq_mail_delivery_slot_of(sq->loop, in.corr_id);
    facts.handoff_awaiting = handoff_awaiting(sq);
    facts.courier_carries = courier_carries(sq, in.corr_id);
    facts.held_holds = held_holds(sq, in.corr_id);
    facts.held_first_try = held_first_try(sq, in.corr_id);
    facts.courier_open = courier_open(in.courier_id);
    // Only a mail is checked against what its outbox row aired before.
    facts.aired_crc16 =
        in.payload_kind == PAYLOAD_KIND_MAIL && in.outbox_row != 0 && outbox_aired_crc16(sq, in.outbox_row, crc16);
    const int need = send_ask_need(&in, &facts);
    if (need == SEND_ASK_NONE) return false;
    // The database search sits behind the verdict test so that the other verdicts do not pay for
    // it. An earlier send that answers turns the name off again.
    if (need == SEND_ASK_UNLESS_ANSWERED &&
        sendq_earlier_send_answers(sq->loop, in.tx_id, to, crc16, "ask") != 0)
        return false;
    // Reached when the name is really going out. The two returns above skip it, so nothing is
    // noted as owed for an ask that stays plain.
    send_ask_note_owed(&in, &facts);
    return true;
}

// The addressee was not heard here within the recent window while another station was: the
// addressee may be out of our reach and within another's.
static bool addressee_unheard_helper_heard(event_loop *loop, const char *dest) {
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm || !dest || !dest[0]) return false;
    // Hearing times are compared in wall-clock seconds, so the window is subtracted after the
    // milliseconds are divided down.
    const int64_t since = int64_t(platform_wall_ms() / 1000) - int64_t(RELAY_COUNT_WINDOW_S);
    return station_manager_heard_here(sm, dest, since) <= 0 && station_manager_heard_here_count(sm, since, nullptr) > 0;
}

// Counts the tries aired before this exchange opened together with those keyed in it, so a message
// sent again in a new exchange does not start from zero.
uint32_t sendq_tries_keyed(const tx_outstanding *x) { return uint32_t(x->tries_before) + x->tries_keyed; }

// Lowers the retries of an active exchange so that it stops after two tries in all. Carried
// messages, handoffs, reserved addressees and an exchange still waiting on its ask are left alone.
void sendq_retries_cut_unheard(sendq *sq) {
    tx_outstanding &x = *air_outstanding(sq->loop);
    if (!x.active || x.dest_reserved || x.carry_serial || x.handoff_serial || x.retries_left == 0 ||
        tx_outstanding_ask_pending(&x) || !addressee_unheard_helper_heard(sq->loop, x.dest))
        return;
    // A station not heard here that another station may reach: two tries, then a relay.
    const uint32_t tries = sendq_tries_keyed(&x);
    // After one try the cap is 1, so three retries left become one. After two or more it is 0. The
    // test also protects the subtraction: with three tries, 2 - 3 wraps in unsigned arithmetic and
    // the cast would give 255 retries.
    const uint8_t cap = tries >= 2 ? 0 : uint8_t(2 - tries);
    if (x.retries_left <= cap) return;
    x.retries_left = cap;
    const log_kv kv[] = {log_kv_str("to", x.dest), log_kv_u32("tries", tries), log_kv_u32("retries", cap),
                         log_kv_u32("corr_id", x.corr_id)};
    tx_log(LOG_INFO, "tx_retries_cut_unheard", kv, std::size(kv));
}

// Opens the loop's one outstanding record from rec and takes rec's envelope. Whatever exchange
// stood before is cleared first, together with the ask and repair state, so anything belonging to
// the new exchange, such as its ask or the expects_answer flag, must be set after this call.
void sendq_exchange_begin(sendq *sq, tx_begin_record *rec) {
    sendq_exchange_clear(sq);
    // The loop's outstanding record is the exchange: the router matches the peer's acknowledgement
    // against it, the tick times its reply wait out and the send side keys it again from it.
    tx_plan plan{};
    plan.has_ask = rec->ask ? 1 : 0;
    // Distinguishes an ask for chunks (1) from one for bulk frames (0). Without an ask it stays 0
    // and has_ask tells the difference.
    plan.ask_kind = rec->ask && rec->ask_unit == ASK_UNIT_CHUNKS ? 1 : 0;
    plan.origin.crc16 = rec->crc;
    std::memcpy(plan.origin.dest_packed, rec->addressee_packed, sizeof plan.origin.dest_packed);
    text_copy(plan.origin.dest, sizeof plan.origin.dest, rec->addressee, sizeof plan.origin.dest - 1);
    plan.origin.tx_id = rec->tx_id;
    plan.origin.corr_id = rec->corr_id;
    plan.origin.body_len = rec->raw_len;
    plan.origin.body_fp = rec->payload_hash;
    tx_outstanding &x = *air_outstanding(sq->loop);
    tx_outstanding_seed(&x, &plan);
    // No deadline yet: the largest time value cannot come due while the burst is still airing.
    // sendq_reply_deadline_set puts the real one in.
    x.deadline_ms = UINT64_MAX;
    x.shortburst = rec->shortburst;
    x.dest_reserved = callsign_str_is_reserved(rec->addressee) ? 1 : 0;
    x.lane = rec->lane;
    x.rate = rec->rate;
    x.retries_left = 3;  // armed by the reply window once the burst is out
    // The opening transmission counts as the first try, which sendq_tries_keyed adds to those made
    // before.
    x.tries_keyed = 1;
    x.tries_before = rec->tries_before;
    x.carry_serial = rec->carry_serial;
    x.handoff_serial = rec->handoff_serial;
    x.envelope = rec->envelope;
    x.envelope_len = rec->envelope_len;
    // Nulling the record completes the move. begin_bulk frees rec.envelope unconditionally
    // afterwards, and that must find null once the exchange holds the buffer.
    rec->envelope = nullptr;
    rec->envelope_len = 0;
    el_exchange_lane_set(sq->loop, rx_lane_announce_index(rec->lane), false);
    // The outbox search runs for this station's own bulk messages. A long-burst series is skipped
    // as well, because begin_longburst marks its record as a short burst.
    if (!x.shortburst && !x.carry_serial && !x.handoff_serial)
        x.earlier_send = uint8_t(sendq_earlier_send_answers(sq->loop, x.tx_id, x.dest, x.crc16, "exchange"));
}

// Sets the reply deadline and the record's general deadline together, replacing the open-ended
// value left by sendq_exchange_begin. Without an active exchange it does nothing.
void sendq_reply_deadline_set(sendq *sq, uint64_t at_ms) {
    tx_outstanding &x = *air_outstanding(sq->loop);
    if (!x.active) return;
    x.reply_deadline_ms = at_ms;
    x.deadline_ms = at_ms;
}

// Can be called with no exchange open: the ask, the repair and the expected answer are reset in
// any case, and the rest is skipped when the outstanding record is idle.
void sendq_exchange_clear(sendq *sq) {
    tx_ask_reset(sq);
    tx_repair_reset(sq);
    sq->expects_answer = 0;
    if (!sq->loop || !air_outstanding(sq->loop)->active) return;
    tx_longburst &lb = *air_longburst(sq->loop);
    // The token must be given back before the reset below clears the long-burst record, because
    // the rendered audio could not be named to the transmitter afterwards.
    if (lb.token) transmitter_prerender_drop(event_loop_get_transmitter(sq->loop), lb.token);
    tx_exchange_reset(air_outstanding(sq->loop), air_longburst(sq->loop));
    // Lane -1 marks that no exchange holds a lane; sendq_exchange_begin sets the announce index
    // when the next one opens.
    el_exchange_lane_set(sq->loop, -1, false);
}

namespace {

// What the stages of a begin share: the send, where it goes, its envelope and the mode chosen.
// The envelope is owned here until it moves into an exchange record (then null).
struct begin_job {
    sendq *sq;
    event_loop *loop;
    // Held by the job until a stage frees it, puts it back in the queue or in sq->pending, or
    // begin_keyed keeps it as the airing send.
    send_request *send = nullptr;
    transmitter *t = nullptr;
    uint64_t now = 0;
    uint64_t at = 0;  // the MAC input's time: the burst keys no earlier
    // Addressing.
    bool directed = false;
    // The broadcast unless begin_address finds a destination. It then borrows text from the send,
    // so it must not be read after the send is freed.
    const char *to = CALLSIGN_BROADCAST;
    geo_address geo{};
    // Points at geo in this same job, as crc_given points at crc. A copied job would still refer
    // to the first one's fields, so the job is passed by reference.
    const geo_address *geo_ptr = nullptr;
    const uint8_t *body = nullptr;
    // Envelope and mode.
    uint8_t *env = nullptr;
    size_t env_len = 0;
    uint8_t addr_packed[6] = {};
    uint16_t crc = 0;
    const uint16_t *crc_given = nullptr;  // &crc when the own callsign packs, else null
    int32_t lane = RX_LANE_ANNOUNCE_0;
    bool fzevra = false;
    // The deciding row of the mode table; 0 means that no row applied.
    uint32_t row_id = 0;
    txm_decision dec{};
    bool link_measured = false;  // the mode choice read a link estimate
    // Build and submit.
    tx_sender sender{};
    int slots = 0;  // reply slots a mail to several stations announces in its opener
    built b{};
    bool asked = false;
    bool asked_named = false;
    uint32_t frames_built = 0;  // frames of the transmission, for a broadcast's repair
};

// Takes the admitted send from the pending slot; false (the send dropped) when there is none or no
// transmitter.
bool begin_take_pending(begin_job &j) {
    sendq *sq = j.sq;
    j.send = sq->pending;
    // The slot is emptied as the send is taken, so it has one owner, and begin_unsupported can put
    // the send back for another pass.
    sq->pending = nullptr;
    if (!j.send) {
        tx_log(LOG_ERROR, "tx_begin_no_pending_send", nullptr, 0);
        return false;
    }
    // A mail walk survives just when it is active for this very send, as on the second pass
    // started by begin_unsupported. Otherwise a walk left by another message would make this one
    // skip its mail checks.
    if (!(sq->mail.walk.active && sq->mail.walk.send_id == j.send->id)) sq->mail.walk = sendq_mail_walk{};
    j.t = event_loop_get_transmitter(j.loop);
    if (!j.t) {
        const log_kv kv[] = {log_kv_u32("corr_id", j.send->tag)};
        tx_log(LOG_WARN, "tx_drop_no_transmitter", kv, std::size(kv));
        send_request_free(j.send);
        return false;
    }
    return true;
}

// A relay send that went stale while it waited is dropped.
bool begin_drop_stale_relay(begin_job &j) {
    send_request *send = j.send;
    // Ordinary sends leave here. For a relay send, a null kind from the check below means that it
    // is still wanted. A stale one is freed with a log line, and its outbox row is not updated
    // here.
    if (!(send->carry_serial || send->handoff_serial)) return false;
    const char *kind = sendq_relay_stale_kind(j.sq, send, true);
    if (!kind) return false;
    const char *dst_text = send->dst_call[0] ? send->dst_call : CALLSIGN_BROADCAST;
    const log_kv kv[] = {log_kv_str("to", dst_text), log_kv_str("kind", kind), log_kv_u32("len", send->body_len),
                         log_kv_str("at", "begin")};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_drop_stale_relay_send", kv, std::size(kv));
    send_request_free(send);
    return true;
}

// Where the station may not send now: refused (the row fails) or held (back at the queue's head).
bool begin_refused_or_held(begin_job &j) {
    sendq *sq = j.sq;
    event_loop *loop = j.loop;
    send_request *send = j.send;
    // The order matters where several conditions hold. Listen only fails the row even without
    // audio, while missing audio or an inhibit holds the send before the two keying checks could
    // fail it. True means that the send is no longer the job's.
    if (event_loop_listen_only(loop)) {
        refuse(sq, send, "tx_refused_listen_only",
               "the relay policy is listen only: change it in Settings > Radio > Relay policy");
        return true;
    }
    const bool no_audio = event_loop_audio_gone(loop);
    if (no_audio || event_loop_tx_inhibited(loop)) {
        const log_kv kv[] = {log_kv_u32("corr_id", send->tag), log_kv_u32("len", send->body_len),
                             log_kv_str("why", no_audio ? "no_audio" : "inhibit")};
        tx_log(LOG_INFO, "tx_send_inhibit_held", kv, std::size(kv));
        // The row goes back to pending with the reason for the wait, so the message shows as held
        // and not as failed.
        air_outbox_row_update(
            loop, send->id, OUTBOX_PENDING,
            no_audio ? EL_SEND_HELD_NO_AUDIO : EL_SEND_HELD_INHIBIT,
            "queued");
        // The send goes to the front, which keeps its place ahead of messages submitted later. The
        // queue owns it from here, so it must not be freed on this path.
        csq_push_front(air_client_send_queue(loop), send);
        return true;
    }
    if (transmitter_vox_unsupported(event_loop_get_transmitter(loop))) {
        refuse(sq, send, "tx_send_refused_vox_keying",
               "VOX keying is not supported on HF: set up CAT control or a keying line in Settings > Radio");
        return true;
    }
    if (transmitter_keying_lost(event_loop_get_transmitter(loop))) {
        refuse(sq, send, "tx_send_refused_keying_lost",
               "The radio is not connected (its link was lost): Zevra will not transmit until it is back");
        return true;
    }
    return false;
}

// The addressee: a directed call, a reserved call or token, or the broadcast; a geographic area
// only where the send is not directed.
void begin_address(begin_job &j) {
    const send_request *send = j.send;
    // Tested before the plain callsign case: a reserved call also arrives in dst_call, and taking
    // it as directed would make the begin ask for the channel and expect a reply from it.
    if (send->dst_call[0] && callsign_str_is_reserved(send->dst_call)) {
        j.to = send->dst_call;
    } else if (send->dst_call[0]) {
        j.to = send->dst_call;
        j.directed = true;
    } else if (send->dst_reserved[0]) {
        j.to = send->dst_reserved;
    }
    if (send->geo_present) std::memcpy(&j.geo, send->geo_area, sizeof j.geo);
    // A directed send drops its area even if one was given, and the builders then see null.
    j.geo_ptr = send->geo_present && !j.directed ? &j.geo : nullptr;
    j.body = send_request_body(send);
}

// The send's tick (taken from the store when it is still to be drawn) and its envelope; false when
// the wrap failed (the row fails).
bool begin_wrap_envelope(begin_job &j) {
    send_request *send = j.send;
    ota_tx_opts opts{};
    int tick = -1;
    if (payload_kind_carries_tick(send->kind)) {
        tick = send->send_tick;
        station_manager *sm = event_loop_get_station_manager(j.loop);
        // -2 marks a tick still to be drawn, which needs the store; without one the message goes
        // without a tick. A value of 0 or more was settled earlier and is used unchanged, so a
        // message sent again can keep its tick.
        if (tick == -2) {
            const send_tick_store store = sm ? station_manager_send_tick_store(sm) : send_tick_store{};
            tick = sm ? send_tick_take(&store, send->id, platform_wall_ms(), zevra_build_epoch_s()) : -1;
        }
        if (tick >= 0) {
            opts.has_tick = 1;
            opts.tick = uint8_t(tick);
        } else {
            // Any other negative value is brought to -1, so the log shows one figure for no tick;
            // opts.has_tick stays 0.
            tick = -1;
        }
    }
    // A null envelope counts as a failure even when the wrap returns 0. On the failing path
    // begin_fail receives whatever pointer was set, and null does no harm there.
    if (ota_envelope_wrap_for_tx(send->kind, j.body, send->body_len, &opts, &j.env, &j.env_len) != 0 || !j.env) {
        const log_kv kv[] = {log_kv_u32("len", send->body_len), log_kv_u32("corr_id", send->tag)};
        tx_log(LOG_WARN, "tx_envelope_wrap_failed", kv, std::size(kv));
        begin_fail(j.sq, send, j.env, "envelope wrap failed");
        return false;
    }
    const log_kv kv[] = {log_kv_u32("tx_id", send->id), log_kv_u32("kind", send->kind), log_kv_i32("tick", tick)};
    tx_log(LOG_INFO, "tx_envelope", kv, std::size(kv));
    return true;
}

// The message's CRC, the announce lane and the mode by the transmission mode table (facts it needs
// asked of the mail route), logged "tx_mode_chosen" with the deciding row.
void begin_choose_mode(begin_job &j) {
    sendq *sq = j.sq;
    event_loop *loop = j.loop;
    const send_request *send = j.send;
    uint8_t own_packed[6] = {};
    // If the station's own callsign does not pack, no message CRC can be formed: crc is then 0 and
    // crc_given null, and the builders and begin_note_mails go by the null pointer and not by the
    // 0.
    const bool own_ok = callsign_compress(event_loop_callsign(loop), own_packed);
    if (j.directed)
        callsign_compress(j.to, j.addr_packed);
    else
        callsign_compress_token(j.to, j.addr_packed);
    j.crc = own_ok ? msg_integrity_crc(own_packed, j.addr_packed, j.body, send->body_len) : 0;
    j.crc_given = own_ok ? &j.crc : nullptr;
    j.lane = announce_pick_or_default(sq->loop, j.now);
    uint8_t peer_ofdm = 0;
    float est_db = -99.0f;
    const char *est_src = "none";
    int64_t heard_age = -1;
    uint32_t readings = 0, kept = 0;
    bool est = false;
    station_manager *sm = event_loop_get_station_manager(loop);
    if (j.directed && sm) {
        if (const station_record *rec = station_manager_get(sm, j.to)) peer_ofdm = (rec->fm_caps & 0x02) ? 1 : 0;
        est = sendq_link_estimate_src(loop, j.to, "tx", &est_db, &est_src, &heard_age, &readings, &kept);
        // Restores the figure that stands for no estimate in the log. The mode table is told
        // through link_known, with a margin of 0.
        if (!est) est_db = -99.0f;
    }
    j.link_measured = est;
    j.fzevra = channel_plan_profile() == 1;
    // The two reading counts are clamped because their fields hold eight bits: 300 readings become
    // 255, where a bare cast would leave 44.
    txm_context ctx{.length = uint32_t(j.env_len),
                    .link_known = uint8_t(est),
                    .margin_db = est ? est_db : 0.0f,
                    .bulk_busy = uint8_t(nav_bulk_busy(air_nav(sq->loop), j.now)),
                    .broadcast = uint8_t(!j.directed),
                    .fzevra = uint8_t(j.fzevra),
                    .self_ofdm = 0,
                    .peer_ofdm = peer_ofdm,
                    .readings = uint8_t(readings > 255 ? 255 : readings),
                    .kept = uint8_t(kept > 255 ? 255 : kept)};
    txm_facts tf{};
    txm_facts_from_ctx(&ctx, &tf);
    // txm_decide names the next fact it needs, or returns a negative value when it is done, so the
    // mail route is asked for just the facts that matter to this message. The bound of
    // TXM_FACT_COUNT passes ends the loop even if the same fact were asked for again.
    for (int guard = 0; guard < TXM_FACT_COUNT; guard++) {
        const int need = txm_decide(&tf, &j.row_id);
        if (need < 0) break;
        txm_fact_set(&tf, need, mail_route_fact(sq, need, send, j.directed));
    }
    char fs[TXM_FACT_COUNT + 2];
    txm_facts_pack(&tf, fs, sizeof fs);
    // With no matching row the mode is set to unsupported by hand, which sends the message through
    // begin_unsupported instead of leaving it in limbo.
    if (j.row_id == 0) {
        el_rule_no_row(loop, "txm", mac_state_name(event_loop_mac_state(loop)), "choose_mode", "unsupported", fs);
        j.dec.mode = TX_MODE_UNSUPPORTED;
        j.dec.reason = "no context";
    } else {
        txm_row_decision(&j.dec, j.row_id);
        // The row's top rate is adjusted to the link when there is an estimate; an unmeasured link
        // keeps the row's own rate.
        if (est) j.dec.top_rate = link_top_rate(est_db, j.dec.top_rate);
    }
    const log_kv kv[] = {log_kv_str("mode", tx_mode_name(j.dec.mode)),
                         log_kv_str("reason", j.dec.reason ? j.dec.reason : ""),
                         log_kv_u64("env_len", j.env_len),
                         log_kv_u32("raw_len", send->body_len),
                         log_kv_str("to", j.to),
                         log_kv_u32("corr_id", send->tag),
                         log_kv_bool("est", est),
                         log_kv_f3("est_db", est_db),
                         log_kv_str("est_src", est_src),
                         log_kv_i64("heard_age_s", heard_age),
                         log_kv_f3("margin_db", est ? est_db : 0.0),
                         log_kv_u32("readings", readings),
                         log_kv_u32("kept", kept),
                         log_kv_bool("bulk_region_busy", ctx.bulk_busy),
                         log_kv_bool("broadcast", !j.directed),
                         log_kv_bool("fzevra", j.fzevra),
                         log_kv_bool("fm_self_ofdm", false),
                         log_kv_bool("fm_peer_ofdm", peer_ofdm),
                         log_kv_u32("tx_id", send->id),
                         log_kv_str("row", txm_row_name(j.row_id)),
                         log_kv_str("facts", fs)};
    tx_log(LOG_INFO, "tx_mode_chosen", kv, std::size(kv));
}

// Each mode's build and submit: nothing when the burst was submitted (b filled), else the MAC
// state the begin ends in (the row failed, or the send was set aside or handed on).

std::optional<uint32_t> begin_shortburst(begin_job &j) {
    // The envelope stays with the job on success, because a directed short burst gets its exchange
    // in begin_keyed and a broadcast needs the envelope for its repair.
    sendq *sq = j.sq;
    send_request *send = j.send;
    tx_shortburst sb{};
    const int st = tx_transmission_build_shortburst(&sb, &j.sender, j.to, j.env, uint32_t(j.env_len), j.crc_given,
                                                    j.geo_ptr);
    if (st != 0) {
        char reason[200];
        std::snprintf(reason, sizeof reason, "shortburst build failed (st=%d, compressed=%u B, raw=%u B, SB cap=%u B)",
                      st, unsigned(j.env_len), unsigned(send->body_len), unsigned(k_sb_cap));
        return build_failed(sq, send, j.env, "shortburst", reason);
    }
    // The relay-for frame and the reply slots are written into the built burst, so both steps must
    // come before the submit.
    sb.extra.relay_for_present = uint8_t(sendq_relay_for_fold(
        sq, send->tag, send->carry_serial, send->handoff_serial, sb.extra.relay_for_air, sb.opener_air));
    if (j.slots) announce_opener_set_reply_slots(sb.opener_air, uint32_t(j.slots));
    if (sendq_submit_send(j.t, &sb, nullptr, j.lane, j.at) != 0) return submit_failed(sq, send, j.env, "shortburst");
    j.b.seq = transmitter_last_submit_seq(j.t);
    j.b.rate = send->cap_rate;
    j.frames_built = sb.frame_count;
    sendq_log_tx_keying("SB_OPENER+SB", j.to, j.lane, -1, uint32_t(j.env_len), send->tag);
    return std::nullopt;
}

// The frames of the message planned at rate 1/2 alone (frames when it cannot be planned).
uint32_t robust_frames(const begin_job &j, uint32_t frames) {
    bulk_plan plan{};
    return bulk_plan_burst(uint32_t(j.env_len) + 2, 0, &plan) == 0 ? plan.frame_count : frames;
}

// Takes one of two roads. With an ask, the exchange opens now and the built transmission is kept
// for the grant, so what airs first is the ask. Without one, the bulk itself is submitted and
// begin_keyed opens the exchange if an answer is due.
std::optional<uint32_t> begin_bulk(begin_job &j) {
    sendq *sq = j.sq;
    send_request *send = j.send;
    tx_transmission tx{};
    const int st = tx_transmission_build_bulk_on(&tx, j.fzevra ? 1 : 0, &j.sender, j.to, j.env, uint32_t(j.env_len),
                                                 int32_t(j.dec.top_rate), j.crc_given, j.geo_ptr);
    if (st != 0) {
        char reason[200];
        std::snprintf(reason, sizeof reason, "bulk build failed (st=%d, compressed=%u B, raw=%u B)", st,
                      unsigned(j.env_len), unsigned(send->body_len));
        return build_failed(sq, send, j.env, "bulk", reason);
    }
    tx.extra.relay_for_present = uint8_t(sendq_relay_for_fold(
        sq, send->tag, send->carry_serial, send->handoff_serial, tx.extra.relay_for_air, tx.opener_air));
    if (j.slots) announce_opener_set_reply_slots(tx.opener_air, uint32_t(j.slots));
    const uint32_t frames = tx.plan.frame_count;
    j.frames_built = frames;
    // The largest number of frames an ask may reserve: 5 under the fzevra profile, 10 otherwise. A
    // plan of 12 frames is therefore asked for as 10.
    const uint32_t lane_cap = j.fzevra ? 5 : 10;
    const bool wants_rts = j.directed && !tx.addressee_reserved &&
                           rts_wanted(int(TX_MODE_BULK), frames, j.addr_packed, j.geo_ptr != nullptr, j.fzevra, false);
    // The twin check comes second because it logs a skipped RTS, which would be wrong for a
    // message that needed none. A twin sends the bulk without an ask.
    if (wants_rts && !sendq_rts_ask_skip_twin(sq, j.addr_packed, j.to, send->tag)) {
        tx_begin_record rec = begin_record(send, j.crc, j.addr_packed, j.to, j.lane, j.body, j.env, j.env_len);
        j.env = nullptr;
        rec.ask = 1;
        // Not measured yet: the grant takes the rate the link is heard at by then, at most the
        // frames of the most robust plan, so the ask reserves those.
        const uint32_t asked = j.link_measured || j.fzevra ? frames : robust_frames(j, frames);
        // For example, an unmeasured link with 4 frames planned and 7 in the most robust plan asks
        // for 7; a measured link asks for the 4.
        rec.ask_count = uint8_t(asked < lane_cap ? asked : lane_cap);
        rec.ask_unit = ASK_UNIT_BULK_FRAMES;
        rec.ask_named = sendq_send_asks_named(sq, send, 1, j.crc, tx.extra.relay_for_present, j.to);
        j.asked_named = rec.ask_named != 0;
        rec.rate = int32_t(j.dec.top_rate);
        // The three results part here: above 0 the exchange was already given up and just the send
        // is left to free, below 0 nothing was keyed and the row fails, and 0 means that the ask
        // is on its way.
        const int rc = tx_ask_begin(sq, &rec, &tx, j.at);
        // tx is left empty when the ask took it, so this frees the frames just when they were not
        // taken.
        tx_transmission_free(&tx);
        std::free(rec.envelope);  // still here only when the exchange did not open
        if (rc > 0) {
            send_request_free(send);
            return MAC_STATE_IDLE;
        }
        if (rc < 0) return submit_failed(sq, send, nullptr, "rts");
        // The ask was keyed inside the ask code, so its sequence is read from the queue's record
        // and not from the transmitter as on the direct road.
        j.b.seq = sq->last_submit_seq;
        j.b.rate = int32_t(j.dec.top_rate);
        j.asked = true;
        return std::nullopt;
    }
    if (seg_tx_submit(sq, &tx, j.lane, j.at) != 0) return submit_failed(sq, send, j.env, "bulk");
    j.b.seq = transmitter_last_submit_seq(j.t);
    j.b.rate = int32_t(j.dec.top_rate);
    sendq_log_tx_keying("OPENER+BULK", j.to, j.lane, j.b.rate, uint32_t(j.env_len), send->tag);
    return std::nullopt;
}

// Opens the exchange and the series here, with or without an ask, because the later chunks are
// sent from those records. begin_keyed is left with the common bookkeeping.
std::optional<uint32_t> begin_longburst(begin_job &j) {
    sendq *sq = j.sq;
    event_loop *loop = j.loop;
    send_request *send = j.send;
    auto *chunks = static_cast<tx_longburst_chunks *>(std::calloc(1, sizeof(tx_longburst_chunks)));
    // A failed allocation is turned into a build status, so one branch reports both failures;
    // freeing the null pointer there does nothing.
    const int st = chunks ? tx_transmission_build_longburst(chunks, &j.sender, j.to, j.env, uint32_t(j.env_len),
                                                            j.crc_given)
                          : TX_BUILD_BAD_ARG;
    if (st != 0) {
        std::free(chunks);
        char reason[200];
        std::snprintf(reason, sizeof reason,
                      "longburst build failed (st=%d, compressed=%u B, raw=%u B, longburst cap=%u B)", st,
                      unsigned(j.env_len), unsigned(send->body_len), unsigned(k_lb_cap));
        return build_failed(sq, send, j.env, "longburst", reason);
    }
    // The first chunk airs the manifest and the relay-for frame; the last opener the reply slots.
    tx_shortburst &first = chunks->chunk[0];
    first.manifest_present = 1;
    std::memcpy(first.manifest_air, chunks->manifest_air, sizeof first.manifest_air);
    first.extra.relay_for_present =
        uint8_t(sendq_relay_for_fold(sq, send->tag, send->carry_serial, send->handoff_serial,
                                     first.extra.relay_for_air, first.opener_air));
    if (j.slots)
        announce_opener_set_reply_slots(chunks->chunk[chunks->chunk_count - 1].opener_air, uint32_t(j.slots));
    // Both figures are read out before chunks is handed to tx_longburst_open; it is not touched
    // after that call.
    const uint32_t count = chunks->chunk_count;
    const uint32_t total = chunks->total_len;
    const bool wants_rts = j.directed && !chunks->addressee_reserved &&
                           rts_wanted(int(TX_MODE_LONGBURST), count, j.addr_packed, j.geo_ptr != nullptr, j.fzevra,
                                      false);
    j.asked = wants_rts && !sendq_rts_ask_skip_twin(sq, j.addr_packed, j.to, send->tag);
    tx_begin_record rec = begin_record(send, j.crc, j.addr_packed, j.to, j.lane, j.body, j.env, j.env_len);
    j.env = nullptr;
    rec.shortburst = 1;  // every chunk is a short burst
    rec.rate = send->cap_rate;
    if (j.asked) {
        rec.ask = 1;
        rec.ask_count = uint8_t(count);
        rec.ask_unit = ASK_UNIT_CHUNKS;
    }
    // Asked before the exchange opens, while the previous outstanding record still stands. Kind 2
    // stands for an ask in chunks and 0 for a series that starts without one.
    rec.ask_named =
        sendq_send_asks_named(sq, send, j.asked ? 2 : 0, j.crc, first.extra.relay_for_present, j.to);
    j.asked_named = rec.ask_named != 0;
    sendq_exchange_begin(sq, &rec);
    tx_outstanding &x = *air_outstanding(loop);
    tx_longburst_open(sq, chunks, x.envelope, x.envelope_len, !j.directed);
    // Compares the start of the reason alone, so a row may add words after the shared prefix and
    // still be marked as a probe.
    if (j.dec.reason && std::strncmp(j.dec.reason, k_below_floor, std::strlen(k_below_floor)) == 0) {
        x.below_floor_probe = 1;
        const log_kv kv[] = {log_kv_str("to", j.to), log_kv_bool("ladder", false)};
        tx_log(LOG_INFO, "tx_below_floor_probe", kv, std::size(kv));
    }
    int rc;
    if (j.asked) {
        // Must follow sendq_exchange_begin, which resets the ask. No plan is passed, since the
        // series record holds the chunks to send on the grant.
        tx_ask_open(sq, uint8_t(count), ASK_UNIT_CHUNKS, false, nullptr, send->cap_rate);
        // True means that the ask, and the exchange with it, was given up already, so the send is
        // the one thing left to free.
        if (sendq_ask_set_aside_if_too_slow(sq, "open")) {
            send_request_free(send);
            return MAC_STATE_IDLE;
        }
        rc = sendq_rts_key(sq, j.at);
        // Rendering ahead starts once the RTS is keyed; a failed key-up then has no rendered audio
        // to undo.
        if (rc == 0) tx_longburst_render_ahead(sq);
    } else {
        rc = tx_longburst_submit_chunk_at(sq, 0, j.at);
    }
    // Unwinds in reverse order, the series first and then the exchange under it. The envelope went
    // into the exchange, which is why submit_failed receives null.
    if (rc != 0) {
        tx_longburst_clear(sq);
        sendq_exchange_clear(sq);
        return submit_failed(sq, send, nullptr, j.asked ? "rts" : "longburst");
    }
    {
        const log_kv kv[] = {log_kv_str("to", j.to), log_kv_u32("total_len", total), log_kv_u32("chunk_count", count),
                             log_kv_u32("corr_id", send->tag)};
        tx_log(LOG_INFO, "tx_longburst_series_opened", kv, std::size(kv));
    }
    j.b.seq = sq->last_submit_seq;
    j.b.rate = send->cap_rate;
    if (!j.asked) sendq_log_tx_keying("SB_OPENER+SB", j.to, j.lane, -1, x.envelope_len, send->tag);
    return std::nullopt;
}

// The mode row of a message of more than one bulk frame on a link too weak for bulk.
constexpr uint32_t k_row_link_too_weak = 19;

// The operator hears at once why the message was refused and what would help.
void notify_link_too_weak(const begin_job &j, const char *why) {
    char text[480];
    std::snprintf(
        text, sizeof text,
        "The message to %s was not sent: %s. It goes if you shorten it to about 600 bytes, send it again "
        "when the link is better, or ask for a relay with request_relay.",
        j.to, why);
    const log_kv kv[] = {log_kv_str("to", j.to), log_kv_u64("env_len", j.env_len), log_kv_str("why", why),
                         log_kv_u32("corr_id", j.send->tag)};
    tx_log(LOG_INFO, "tx_link_too_weak_notified", kv, std::size(kv));
    event_loop_notify(j.loop, 1, "tx_link_too_weak", text);
}

// A mode this station cannot send: own mail may take another road (the mode walk again, to the
// new addressee); anything else fails its row.
uint32_t begin_unsupported(begin_job &j, uint32_t proposed, const mac_facts *facts, const mac_input *input) {
    sendq *sq = j.sq;
    send_request *send = j.send;
    char reason[300];
    std::snprintf(reason, sizeof reason, "tx mode UNSUPPORTED (%s) for %u B compressed (%u B raw)",
                  j.dec.reason ? j.dec.reason : "", unsigned(j.env_len), unsigned(send->body_len));
    const log_kv kv[] = {log_kv_str("reason", j.dec.reason ? j.dec.reason : ""), log_kv_u64("env_len", j.env_len),
                         log_kv_u32("raw_len", send->body_len), log_kv_u32("corr_id", send->tag)};
    tx_log(LOG_WARN, "tx_mode_unsupported", kv, std::size(kv));
    // The mail route may fail the send, end it itself, or point it at a new addressee. On an ended
    // route the send is not touched again here.
    const int route = mail_route_unsupported(sq, send, j.body, j.directed, j.row_id, j.env_len);
    if (route != MAIL_UNSUP_FAIL) {
        // Freed on both remaining paths: a second pass wraps a new envelope for the new addressee.
        std::free(j.env);
        if (route == MAIL_UNSUP_ENDED) return MAC_STATE_IDLE;
        // The whole begin runs again with the same send. The active walk lets begin_take_pending
        // keep its state and skips the mail checks already made, and it is cleared on return so
        // that the next message starts afresh.
        sq->pending = send;
        const uint32_t state = do_begin_transmission(sq, proposed, facts, input);
        sq->mail.walk = sendq_mail_walk{};
        return state;
    }
    // Replaces the technical reason made above, so the row and the notice to the operator carry
    // the same explanation. Other unsupported cases keep the first text.
    if (j.dec.row_id == k_row_link_too_weak) {
        // The row says why in the operator's words, with the figure measured here.
        char why[240];
        sendq_link_refusal_text(j.loop, j.to, link_bulk_frames(uint32_t(j.env_len)), why, sizeof why);
        notify_link_too_weak(j, why);
        std::snprintf(reason, sizeof reason, "refused: %s", why);
    }
    return begin_fail(sq, send, j.env, reason);
}

// A mail's pickup window opens for each message it carries (a bundle's every mail).
void begin_note_mails(begin_job &j) {
    sendq *sq = j.sq;
    const send_request *send = j.send;
    // Without crc_given the CRC is a bare 0 that identifies nothing, so such a mail opens no
    // pickup window.
    if (send->kind == PAYLOAD_KIND_MAIL && j.crc_given && send->id) {
        note_recent_mail(sq, j.crc, !j.directed, send->id, j.now);
    } else if (send->kind == PAYLOAD_KIND_MAIL_BUNDLE && send->id) {
        const uint8_t *mails[MAIL_BUNDLE_MAX];
        size_t lens[MAIL_BUNDLE_MAX];
        const int n = payload_mail_bundle_decode(j.body, send->body_len, mails, lens, MAIL_BUNDLE_MAX);
        for (int i = 0; i < n; i++) {
            // The first mail belongs to the send's own row and the others to bundle_ids, shifted
            // by one. With bundle_count 2, mails 0, 1 and 2 get send->id, bundle_ids[0] and
            // bundle_ids[1]; a fourth would get 0 and be skipped.
            const uint64_t id = i == 0 ? send->id : i - 1 < send->bundle_count ? send->bundle_ids[i - 1] : 0;
            // A mail in a bundle is noted by the CRC-16 of its own bytes, unlike a single mail,
            // which is noted by the message CRC bound to both callsigns.
            if (id) note_recent_mail(sq, crc16(mails[i], lens[i]), !j.directed, id, j.now);
        }
    }
}

// After the submit: a broadcast's repair and sent row, the reply slots, the mail pickup windows,
// the exchange opened where an answer is awaited, and the send kept as the one airing.
uint32_t begin_keyed(begin_job &j) {
    // Runs after something was keyed, so nothing here can fail the send. The order matters: the
    // repair and the reply slots use the envelope and body while the job still has them, and the
    // exchange takes the envelope afterwards.
    sendq *sq = j.sq;
    event_loop *loop = j.loop;
    send_request *send = j.send;
    sq->last_submit_seq = j.b.seq;
    sq->last_submit_kind = TX_KIND_SEND;
    sq->arq = j.directed;
    // The repair needs the envelope, which is still the job's for a broadcast sent as a short
    // burst or bulk. A long-burst series has already moved its own into the exchange, so the null
    // test skips it.
    if (!j.directed && j.env && !j.asked)
        bcast_repair_stage(sq, j.env, j.env_len, j.crc, j.b.rate, j.lane, j.frames_built,
                           j.b.mode == TX_MODE_SHORTBURST, j.to, j.slots);
    // A broadcast has no addressee to acknowledge it, so its row is marked sent as soon as it is
    // keyed. The sequence and id are kept to tie the burst to that row.
    if (!j.directed && send->id) {
        air_outbox_row_update(loop, send->id, OUTBOX_SENT, nullptr, "sent");
        sq->last_bcast_seq = j.b.seq;
        sq->last_bcast_tx_id = send->id;
    }
    if (j.slots && send->id)
        rx_reply_slots_stage(loop, send->id, j.crc, j.body, send->body_len, j.lane, j.b.mode == TX_MODE_BULK,
                             j.now);
    begin_note_mails(j);
    // An asked send and a long-burst series opened their exchange in their build stage, so the
    // test is given both facts; opening another would wipe the records they set up.
    if (tx_begin_seeds_exchange(j.directed, j.b.mode == TX_MODE_LONGBURST, j.asked)) {
        if (air_longburst(loop)->active) {
            const log_kv kv[] = {log_kv_u32("chunk_idx", air_longburst(loop)->chunk_index),
                                 log_kv_u32("chunk_count", air_longburst(loop)->chunk_count),
                                 log_kv_u32("tx_id", send->id)};
            tx_log(LOG_WARN, "tx_longburst_stale_ended", kv, std::size(kv));
        }
        tx_begin_record rec = begin_record(send, j.crc, j.addr_packed, j.to, j.lane, j.body, j.env, j.env_len);
        j.env = nullptr;
        rec.shortburst = j.b.mode == TX_MODE_SHORTBURST;
        rec.rate = j.b.rate;
        sendq_exchange_begin(sq, &rec);
        // Set after sendq_exchange_begin, because its clearing step zeroes expects_answer.
        sq->exchange_burst_seq = j.b.seq;
        sq->exchange_burst_kind = TX_KIND_SEND;
        sq->expects_answer = 1;
        sq->arq = 1;
    }
    // Null when an exchange took the envelope, and then this does nothing; otherwise the job is
    // its last owner.
    std::free(j.env);
    {
        const log_kv kv[] = {log_kv_str("to", j.to), log_kv_u64("env_len", j.env_len),
                             log_kv_str("mode", tx_mode_name(j.b.mode)), log_kv_u32("corr_id", send->tag),
                             log_kv_bool("arq", sq->arq), log_kv_bool("ask", j.asked),
                             log_kv_bool("ask_named", j.asked_named)};
        tx_log(LOG_INFO, "tx_transmission_keyed", kv, std::size(kv));
    }
    net_on_own_send_keyed(nets_of(loop), int64_t(send->id), j.crc, j.to);
    // The previously airing send is released before the slot is reused, and from here sq owns the
    // new one. The job must not free it.
    send_request_free(sq->airing);
    sq->airing = send;
    sq->airing_seq = j.b.seq;
    return MAC_STATE_TX_TRANSMISSION;
}

}  // namespace

// Runs the stages in order and returns the MAC state to enter. Each check that ends the begin has
// already disposed of the send, so the caller has nothing to clean up. Mail checks are skipped
// while a walk is active, since they were made on the first pass.
uint32_t do_begin_transmission(sendq *sq, uint32_t proposed, const mac_facts *facts, const mac_input *input) {
    begin_job j{.sq = sq, .loop = sq->loop};
    if (!begin_take_pending(j)) return MAC_STATE_IDLE;
    j.now = platform_time_ms();
    // Without an input the time is 0, which sets no earliest moment for the key-up.
    j.at = input ? input->time_ms : 0;
    // Staleness is tested first, so a relay send that is no longer wanted is dropped and not put
    // back in the queue by a hold.
    if (begin_drop_stale_relay(j) || begin_refused_or_held(j)) return MAC_STATE_IDLE;
    begin_address(j);
    // Own mail may go to the mail server or be held first.
    if (!sq->mail.walk.active && mail_checks_before_envelope(sq, j.send, j.body, mail_facts_of(sq, j.send)) == MAIL_CHECK_ENDED)
        return MAC_STATE_IDLE;
    // The mode table chooses by the envelope's length, so the wrap has to come before the choice.
    if (!begin_wrap_envelope(j)) return MAC_STATE_IDLE;
    begin_choose_mode(j);
    sendq_own_sender(j.loop, &j.sender);
    j.b = built{j.dec.mode, 0, -1};
    // Reply slots exist for mail alone; 0 for other kinds turns off the slot steps in the builders
    // and in begin_keyed.
    j.slots = j.send->kind == PAYLOAD_KIND_MAIL ? rx_reply_slots_for_send(j.body, j.send->body_len) : 0;
    std::optional<uint32_t> ended;
    if (j.dec.mode == TX_MODE_SHORTBURST)
        ended = begin_shortburst(j);
    else if (j.dec.mode == TX_MODE_BULK)
        ended = begin_bulk(j);
    else if (j.dec.mode == TX_MODE_LONGBURST)
        ended = begin_longburst(j);
    else
        return begin_unsupported(j, proposed, facts, input);
    // A build stage returns a value when it ended the begin itself, and the job's send is gone by
    // then. An empty result means that something was keyed and the bookkeeping is still due.
    return ended ? *ended : begin_keyed(j);
}
