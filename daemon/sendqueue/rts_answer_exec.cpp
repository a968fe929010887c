/*
 * Decides and sends this station's answer to a request to send, and books the air that other
 * stations' requests, grants and acknowledgements take up. An incoming request is judged by a rule
 * table whose facts come from gather, except that an ASK naming a message may be answered from
 * what is already held. A CTS that goes out for a positive number of frames becomes the single
 * grant in sq->answering.grant, which ends when its time is up, another replaces it or the asker's
 * opener is heard. The observing functions write the lane bookings and the single peer note in
 * sq->answering.peer; the busy checks read them before this station grants or sends.
 */
#include "daemon/calibration/tune_run.h"
#include "daemon/sendqueue/rts_answer_exec.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "daemon/air/net_holds.h"
#include "daemon/frames/bulk_grid.h"
#include "daemon/air/reply_holds.h"
#include "daemon/air/distress_holds.h"
#include "common/log.h"
#include "daemon/air/beacons.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/chain_listen.h"
#include "daemon/air/mac_emit.h"
#include "daemon/air/nav_book.h"
#include "daemon/sendqueue/sendq_relay_hold.h"
#include "daemon/loop/rule_miss.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/air/tx_kind.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/rxsessions/rx_kept.h"
#include "daemon/rxsessions/rx_overhear.h"
#include "daemon/rxsessions/rx_qsl.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/sendq_yield.h"
#include "daemon/sendqueue/mail_pickup.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_ask.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/stationdb/link_readings.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/answer_picks.h"
#include "daemon/rules/fm_ceiling.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/mac_words.h"
#include "daemon/rules/rts_answer.h"
#include "daemon/rules/rts_timing.h"
#include "daemon/rules/link_curves.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/calibration/calibration_wiring.h"

namespace {

constexpr uint64_t k_cts_yield_ms = 4833;
constexpr uint64_t k_cts_yield_sos_ms = AIR_CTS_YIELD_SOS_MS;
constexpr uint64_t k_fz_rts_extra_ms = 2300;

void mac_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_MAC, event, kv, n);
}

const char *unit_name(uint8_t unit) { return unit == ASK_UNIT_CHUNKS ? "longburst" : "bulk"; }
bool fzevra() { return channel_plan_profile() == 1; }

// Lanes 1 to 3 become index 0 to 2 and lane 5 becomes 3: lane 2 gives 1, lane 4 gives -1. The
// index is what the nav bookings take; -1 means no lane to book, and callers have to check for it.
int32_t lane_index_of(const mac_input *in) {
    if (!in || !in->lane_result) return -1;
    const int32_t lane = in->lane_result->lane;
    return lane >= 1 && lane <= 3 ? lane - 1 : lane == 5 ? 3 : -1;
}

// The short id is the CRC of the six packed callsign bytes, the same form in which frames name a
// station. It is 0 when the own callsign cannot be packed.
uint16_t own_id(const event_loop *loop) {
    uint8_t own[6];
    return el_own_packed(loop, own) ? crc16(own, 6) : 0;
}

bool is_self(const event_loop *loop, const char *text) {
    return text && strcasecmp(text, event_loop_callsign(loop)) == 0;
}

// Holds are counted from when the frame was heard, not from when it is handled, so a late call
// does not lengthen them. The input must not be null.
uint64_t heard_at(const mac_input *in) { return in->heard_ms ? in->heard_ms : platform_time_ms(); }

// How long another station's RTS (or an unbound ASK) and CTS hold the channel.
uint64_t rts_hold() { return fzevra() ? 2 * el_fzevra_codeword_ms() + k_fz_rts_extra_ms : rts_hold_ms(); }
// The answer path passes false for fz_stride when it times its own grant; the observers pass true
// for grants they overhear.
uint64_t cts_hold(uint8_t unit, uint8_t frames, bool fz_stride) { return air_cts_hold_ms(unit, frames, fz_stride); }

// How this station hears the asker: the mean of its recent readings (or the database's estimate)
// when it has one (or the frame has no SNR), else the frame's own SNR. The measured figure (NaN when
// there is none), the readings it rests on, and its class, 1 weak, 2 fair, 3 strong, 0 none: the
// class is what the CTS speaks, the figure what decides.
int32_t heard_code(event_loop *loop, const mac_input *in, float *snr_out, float *est_out,
                   uint32_t *readings_out, uint32_t *kept_out) {
    // A missing lane result gets -200, which falls under the -127 limit below and so counts as a
    // frame without an SNR.
    const float snr = in->lane_result ? in->lane_result->snr_db : -200.0f;
    *snr_out = snr;
    *est_out = NAN;
    *readings_out = 0;
    *kept_out = 0;
    // Stays false without a station manager or a record of the sender; a frame with a usable SNR
    // is then judged on that reading alone.
    bool has_est = false;
    station_manager *sm = event_loop_get_station_manager(loop);
    if (sm)
        if (const station_record *rec = station_manager_get(sm, in->sender_text)) has_est = rec->has_snr_est;
    if (has_est || snr <= -127.0f) {
        int32_t level = 0, rounded = 0;
        // With no class to be had the result is 0 and the outputs keep their start values: no
        // figure and no readings.
        if (!air_heard_code(loop, in->sender_text, platform_wall_ms() / 1000, &level, &rounded)) return 0;
        float db = 0;
        uint32_t readings = 0, kept = 0;
        // The ask's own frame is one reading more.
        if (station_manager_link_figure(sm, in->sender_text, platform_time_ms(), &db, &readings,
                                        snr > -127.0f ? snr : NAN, &kept)) {
            *est_out = db;
            *readings_out = readings;
            *kept_out = kept;
        }
        // The class can be known while the link figure is not. The figure is then still NaN, and
        // heard_below_bulk goes by the class.
        return level;
    }
    *est_out = snr;
    *readings_out = 1;
    *kept_out = 1;
    // Only the class is taken from the rounded value: -11.6 is classed as -12, while the figure
    // handed out stays -11.6.
    return air_heard_level_of_snr(int32_t(std::lround(snr)));
}

// The inputs of one decision, built on the stack by sendq_rts_answer and read by gather for as
// long as the table is walked.
struct gather_ctx {
    sendq *sq;
    const mac_input *in;
    uint64_t t;
    int32_t lane_index;
    int32_t code;
    float est_db;       // the measured figure of how the asker is heard (NaN: none)
    uint32_t readings;  // the readings it rests on
    uint32_t kept;      // the recent readings there are in all
};

// Where the link table tries a message of the frames asked for, from a figure resting on readings.
float bulk_from_db(const gather_ctx &g) { return link_bulk_db_for(g.in->rts_frames, g.readings); }

// Too weak for bulk: the measured figure below the link table's threshold for a whole message of
// the frames asked for (an ask for bulk is always for more than one frame). Without a figure, the
// class stands.
bool heard_below_bulk(const gather_ctx &g) {
    // Without a figure, classes 0 and 1 are too weak and 2 and 3 are not. With one, the class is
    // ignored, and a figure equal to the threshold is good enough.
    return std::isnan(g.est_db) ? g.code < 2 : g.est_db < bulk_from_db(g);
}

// Tells whether the air is promised to someone other than the asker. The asker's id goes into each
// nav query, so that a booking is judged with regard to that station.
bool air_reserved(const gather_ctx &g) {
    event_loop *loop = g.sq->loop;
    const uint16_t crc = crc16(g.in->sender, 6);
    // An ask for chunks depends only on its own lane's booking; the bulk lane and the listening
    // holds below do not stop it. With no lane index it counts as free.
    if (g.in->rts_unit == ASK_UNIT_CHUNKS)
        return g.lane_index >= 0 && nav_busy_for(air_nav(loop), g.lane_index, crc, g.t) == 1;
    // An ask for bulk is checked against the bulk lane, whichever lane the ask itself came in on.
    if (nav_busy_for(air_nav(loop), NAV_BULK_LANE, crc, g.t) == 1) return true;
    if (const rx_sessions *rs = rx_sessions_of(loop)) {
        const overhear_listen_hold &h = rs->listen;
        // While this hold runs, no tags blocks every asker, one tag lets only that id through, and
        // two let either through. With one tag equal to the asker's id, the third test is false as
        // well, because it compares the first tag again.
        if (g.t < air_overhear_listen_until(loop)) {
            if (h.tag_count == 0) return true;
            if (h.tag_count == 1 && crc != h.tags[0]) return true;
            if (crc != h.tags[0] && crc != h.tags[1]) return true;
        }
    }
    // The chain listening period lets nobody through: an asker that passed the tags above is still
    // refused until it ends.
    return g.t < air_chain_listen_release(g.sq->loop);
}

// The callback for the rule table: answers one fact at a time as 0 or 1 from the state at that
// moment and changes nothing. A fact it does not know counts as false.
uint8_t gather(void *user, int fact, int) {
    const gather_ctx &g = *static_cast<const gather_ctx *>(user);
    sendq *sq = g.sq;
    event_loop *loop = sq->loop;
    const tx_outstanding &x = *air_outstanding(sq->loop);
    const mac_input *in = g.in;
    const uint32_t state = event_loop_mac_state(loop);
    switch (fact) {
        case RTA_NO_TX:
            return event_loop_listen_only(loop) || event_loop_audio_gone(loop) ||
                   event_loop_tx_inhibited(loop) || event_loop_tx_inhibit_phase(loop) == 1 ||
                   tune_run_holds_sends(calibration_of(loop));
        // A request for zero frames asks for nothing, and under channel plan profile 1 a request
        // for chunks is treated the same way.
        case RTA_NO_ASK:
            return in->rts_frames == 0 || (fzevra() && in->rts_unit == ASK_UNIT_CHUNKS);
        case RTA_UNIT_BULK:
            return in->rts_unit == ASK_UNIT_BULK_FRAMES;
        case RTA_HEARD_BELOW_BULK:
            return !fzevra() && heard_below_bulk(g);
        // A crossing means both stations asked each other: this station's ask is out and its
        // destination is the very station now asking. RTA_ID_HIGHER then tells which side yields.
        case RTA_CROSSING:
            return x.active && x.ask_state == 1 && std::memcmp(x.dest_packed, in->sender, 6) == 0;
        case RTA_ID_HIGHER: {
            uint8_t own[6] = {};
            if (!el_own_packed(loop, own)) std::memset(own, 0, sizeof own);
            return rts_crossing_we_yield(own, in->sender);
        }
        case RTA_RX_SESSION:
            return state == MAC_STATE_RX_TRANSMISSION;
        // An outstanding send whose ask is parked does not count as an own exchange, so a parked
        // ask does not keep this station from granting others.
        case RTA_OWN_EXCHANGE:
            return state == MAC_STATE_TX_TRANSMISSION || (x.active && !sq->asking.parked);
        case RTA_RELAY_SEARCH:
            return state == MAC_STATE_RELAY;
        case RTA_ROLL_HOLD:
            return air_net_roll_hold(loop, g.t);
        // True only while the earlier grant to this same asker still runs. At exactly hold_until
        // it is over, which matches the expiry test at the start of sendq_rts_answer.
        case RTA_REGRANT: {
            const sendq_reply_grant &gr = sq->answering.grant;
            return gr.active && std::memcmp(gr.peer, in->sender, 6) == 0 && g.t < gr.hold_until;
        }
        case RTA_AIR_RESERVED:
            return air_reserved(g);
        default:
            return 0;
    }
}

// The ASK names a message: an ask answer when this station holds it (or part of it); false when
// the table's CTS answer goes out instead.
bool answer_ask(sendq *sq, const mac_input *in, uint32_t table, int32_t li, uint64_t t) {
    event_loop *loop = sq->loop;
    ask_held_result held{};
    rx_ask_held(loop, in, t, &held);
    ask_answer_inputs ai{};
    ai.session_live = held.session != nullptr;
    // Recently delivered and found in the store count alike here; the log below keeps them apart
    // through held_word.
    ai.have_it = held.delivered_recent || held.store_holds;
    ai.table_answer = ask_table_answer_of(table);
    ai.partial_kept = held.partial != nullptr;
    ai.author_ok = held.same_origin;
    ai.unit_plain = in->rts_unit == ASK_UNIT_BULK_FRAMES;
    ai.fzevra = fzevra();
    const int pick = ask_answer_pick(&ai);
    // The author is worked out for the log only. relay_for and relay_origin are set by
    // sendq_ask_chain_for; without them it is logged empty with id 0.
    char author[16] = "";
    uint16_t author_id = 0;
    if (in->relay_for) {
        callsign_decompress(in->relay_origin, author, sizeof author);
        author_id = crc16(in->relay_origin, 6);
    }
    // A store hit that does not count as held is logged as stored_too_old, so the log tells a
    // message that was found and passed over from one not found.
    const bool hit = held.store_hit.mail_hit || held.store_hit.message_hit;
    const char *held_word = held.delivered_recent ? "recent"
                            : held.store_holds    ? (held.store_hit.mail_hit ? "mail" : "message")
                                                  : "";
    const log_kv kv[] = {log_kv_str("from", in->sender_text),
                         log_kv_hex("crc16", in->msg_crc),
                         log_kv_str("author", author),
                         log_kv_hex("author_id", author_id),
                         log_kv_u32("frames", in->rts_frames),
                         log_kv_str("unit", unit_name(in->rts_unit)),
                         log_kv_str("answer", ask_answer_name(pick)),
                         log_kv_str("table", rta_answer_name(table)),
                         log_kv_bool("kept", held.partial != nullptr),
                         log_kv_bool("author_ok", held.same_origin),
                         log_kv_str("held", held_word),
                         log_kv_bool("store_read", held.store_looked),
                         log_kv_bool("stored_too_old", hit && !held.store_holds),
                         log_kv_u64("store_us", uint64_t(held.lookup_us > 0 ? held.lookup_us : 0))};
    mac_log(LOG_INFO, "rx_ask_answer", kv, std::size(kv));
    const uint64_t now = platform_time_ms();
    switch (pick) {
        // The asker is told the message is here, so frames still kept towards it are of no more
        // use and are freed. Returning true holds the table's CTS back, and no grant is made.
        case ASK_HAVE_IT:
            air_set_reply_to(loop, in->sender_text);
            mac_emit_ask_answer(loop, true, in->msg_crc, 0, 0, li, 0, now);
            if (held.partial) {
                const log_kv pk[] = {log_kv_str("from", in->sender_text), log_kv_hex("crc16", in->msg_crc)};
                log_write_kv(LOG_INFO, LOG_CAT_ARQ, "rx_ask_partial_dropped", pk, std::size(pk));
                rx_retx_free(loop, in->sender);
            }
            return true;
        // Asks for the missing frames only, by the mask of the kept partial. Without a partial
        // nothing is sent, but true still keeps the table's CTS from going out.
        case ASK_SEND_THESE:
            air_set_reply_to(loop, in->sender_text);
            if (held.partial)
                mac_emit_ask_answer(loop, false, 0, held.partial->missing_mask, 0, li, held.partial->frame_count,
                                    now);
            return true;
        // Nothing is sent from here, and true holds the table's CTS back as well.
        case ASK_FINALIZE_EARLY:
            return true;
        // Any other pick leaves the answer to the rule table, and the caller goes on to its CTS.
        default:
            return false;
    }
}

}  // namespace

// Runs the whole answer: expire the old grant, judge the asker, walk the table, log, send, then
// record the grant. The proposed state comes back unchanged on every path, so the answer shows
// only in what was sent and in the shared state.
uint32_t sendq_rts_answer(sendq *sq, uint32_t proposed, mac_input *in) {
    if (!sq || !in || !in->lane_result) return proposed;
    event_loop *loop = sq->loop;
    const int32_t li = lane_index_of(in);
    // Read before anything is sent: this station was waiting for the reply to its own request and
    // is now leaving that wait. The parking at the end depends on it.
    const bool own_rts_out = proposed == MAC_STATE_IDLE && event_loop_mac_state(loop) == MAC_STATE_WAIT_REPLY;
    const uint64_t t = heard_at(in);
    sendq_reply_grant &gr = sq->answering.grant;
    // The expired grant has to go before the facts are gathered and before a new one is compared
    // with it. With hold_until 10000, a frame heard at 10000 already finds it over.
    if (gr.active && t >= gr.hold_until) {
        gr.active = 0;
        sendq_holds_publish(sq);
    }

    float snr = 0, est = NAN;
    uint32_t readings = 0, kept = 0;
    const int32_t code = heard_code(loop, in, &snr, &est, &readings, &kept);
    gather_ctx g{sq, in, t, li, code, est, readings, kept};
    rta_facts facts;
    rta_facts_init(&facts);
    // Row 0 means that no rule matched. There is then no row info, the answer is silence, and the
    // miss is reported below.
    const uint32_t row = rta_walk(&facts, gather, &g);
    const rta_row *info = row ? rta_row_info(row) : nullptr;
    const uint32_t answer = info ? info->answer : RTA_SILENT;
    // A refusal for weakness rests on two readings at least (three of a fading link): below the
    // threshold on fewer, one of which may have been taken in a fade, the CTS is held back and the
    // asker's repeat, a reading more, is judged on them all.
    const bool withheld = answer == RTA_TOO_WEAK && !std::isnan(est) &&
                          link_bulk_judge(in->rts_frames, est, readings, kept) == LINK_BULK_ASK_AGAIN;
    char fs[RTA_FACT_COUNT + 2];
    rta_facts_pack(&facts, fs, sizeof fs);
    {
        const log_kv kv[] = {log_kv_str("from", in->sender_text),
                             log_kv_u32("frames", in->rts_frames),
                             log_kv_str("unit", unit_name(in->rts_unit)),
                             log_kv_i32("heard", g.code),
                             log_kv_f3("heard_db", std::isnan(est) ? -99.0 : double(est)),
                             log_kv_u32("readings", readings),
                             log_kv_u32("kept", kept),
                             log_kv_f3("bulk_from_db", bulk_from_db(g)),
                             log_kv_str("answer", rta_answer_name(withheld ? RTA_SILENT : answer)),
                             log_kv_str("why", withheld ? "few_readings" : info && info->why ? info->why : ""),
                             log_kv_str("row", rta_row_name(row)),
                             log_kv_str("facts", fs)};
        mac_log(LOG_INFO, "rts_answer_decision", kv, std::size(kv));
    }
    if (!info) el_rule_no_row(loop, "rta", mac_state_name(event_loop_mac_state(loop)), "rts", "silent", fs);
    // A repeated grant is known only by the row's why word. Changing that word in the table would
    // turn regrants into plain CTS here without any error.
    const bool regrant = info && info->why && std::strcmp(info->why, "regrant") == 0;

    // answer_ask runs only for an ASK that names a message. When it returns true the table's
    // answer is skipped entirely, with its grant, booking and yield.
    if (!(in->ask && answer_ask(sq, in, answer, li, t))) {
        if (answer == RTA_NOT_NOW) {
            // A bulk CTS of no frames that names the weak class reads as "too weak": an asker heard
            // well enough for bulk is told "not now" with the fair class.
            const bool bulk = in->rts_unit == ASK_UNIT_BULK_FRAMES;
            // Example for a bulk ask: class 1 with a figure above the threshold is spoken as 2,
            // and with one below it stays 1. Under profile 1 it becomes 2 either way. For chunks
            // the class is spoken as it is.
            const int32_t spoken = bulk && g.code < 2 && (fzevra() || !heard_below_bulk(g)) ? 2 : g.code;
            mac_emit_cts(sq, in->sender, in->sender_text, 0, in->rts_unit, spoken, 0, li, false, nullptr);
            // The asker waits to hear this station: it is told at once when this station is free.
            air_presence_owe_when_free(loop, in->sender_text, t);
        } else if (answer == RTA_TOO_WEAK && !withheld) {
            // Class 1 is spoken whatever class was worked out, since the figure decides: an asker
            // of class 2 whose figure is under the threshold still has to read this as too weak.
            mac_emit_cts(sq, in->sender, in->sender_text, 0, in->rts_unit, 1, 0, li, false, nullptr);
        } else if (answer == RTA_GO) {
            const bool bulk = in->rts_unit == ASK_UNIT_BULK_FRAMES;
            // A ceiling is worked out only for bulk under profile 1, from this frame's own SNR and
            // not from the averaged figure; elsewhere 0 is sent.
            const int32_t ceiling =
                fzevra() && bulk ? fm_ceiling_from_snr(in->lane_result ? snr : std::nanf("")) : 0;
            uint64_t seq = 0;
            // The grant is recorded only once the CTS was accepted for sending. After a failure
            // the earlier grant, the booking and the yield stay as they were.
            if (mac_emit_cts(sq, in->sender, in->sender_text, in->rts_frames, in->rts_unit, g.code, ceiling, li,
                             regrant, &seq) == 0) {
                const uint64_t end = t + cts_hold(in->rts_unit, in->rts_frames, false);
                // Has to be worked out before the new peer is copied in below, or it would compare
                // the asker with itself.
                const bool same = gr.active && std::memcmp(gr.peer, in->sender, 6) == 0;
                // A regrant to the same asker may extend the hold but not shorten it: with
                // hold_until 20000 and a new end of 18000 it stays 20000. A first grant, or one to
                // another station, takes 18000.
                if (!(regrant && same && gr.hold_until > end)) gr.hold_until = end;
                gr.active = 1;
                sendq_holds_publish(sq);
                std::memcpy(gr.peer, in->sender, 6);
                text_copy(gr.peer_text, sizeof gr.peer_text, in->sender_text);
                gr.lane_index = li;
                gr.frames = in->rts_frames;
                gr.unit = in->rts_unit;
                gr.cts_seq = seq;
                // Books the lane for the asker together with this station's id, up to the grant's
                // end, which may be the longer one kept from before. Without a lane index the
                // grant stands but no lane is booked.
                if (li >= 0)
                    nav_apply_held_by(air_nav(loop), li, gr.hold_until, 2, crc16(in->sender, 6), own_id(loop));
                const bool sos = air_distress_sos_armed(loop);
                // Keeps the own send queue off the air after the grant; with a distress call armed
                // the wait is a different one.
                sendq_yield(sq, sos ? k_cts_yield_sos_ms : k_cts_yield_ms, regrant ? "cts_regrant" : "cts",
                            in->sender_text);
                sendq_mail_get_have_it(loop, in->sender_text);
            }
        }
    }
    // Done after the answer and whatever it was, silence included. The outstanding send is looked
    // at afresh, since only one that is still active can be parked.
    if (own_rts_out && air_outstanding(sq->loop)->active) sendq_ask_park(sq, "crossing");
    return proposed;
}

// Returns 0 once the CTS is accepted by the transmitter and -1 when it is held back or fails. Zero
// frames makes it a refusal. seq_out is optional and written only on success, so a caller must not
// read it after -1.
int mac_emit_cts(sendq *sq, const uint8_t *peer, const char *peer_text, uint8_t frames, uint8_t unit, int32_t heard,
                 int32_t ceiling, int32_t li, bool regrant, uint64_t *seq_out) {
    event_loop *loop = sq->loop;
    transmitter *t = event_loop_get_transmitter(loop);
    if (!t || !peer) return -1;
    const char *to = peer_text ? peer_text : "";
    auto suppressed = [&](const char *why) {
        const log_kv kv[] = {log_kv_str("to", to), log_kv_str("why", why)};
        mac_log(LOG_DEBUG, "mac_listen_only_suppress_cts", kv, std::size(kv));
        return -1;
    };
    // Listen-only comes first and holds for every kind of CTS; the checks below depend on the
    // kind's row.
    if (event_loop_listen_only(loop)) return suppressed("listen_only");
    const int32_t kind = regrant ? TX_KIND_CTS_REGRANT : TX_KIND_CTS;
    const tx_kind_row &row = tx_kind_rows[kind];
    const bool gone = event_loop_audio_gone(loop);
    // A row of hold class 0 passes both lost audio and the inhibit. Inhibit phase 1 also lets
    // through rows marked passes_soft_inhibit.
    if ((gone || event_loop_tx_inhibited(loop)) && row.hold_class != 0) return suppressed(gone ? "no_audio" : "inhibit");
    if (event_loop_tx_inhibit_phase(loop) == 1 && !row.passes_soft_inhibit && row.hold_class != 0)
        return suppressed("inhibit");
    tx_sender sender;
    sendq_own_sender(loop, &sender);
    tx_announce cts{};
    if (tx_transmission_build_cts(&cts, &sender, peer, frames, unit, uint8_t(heard), uint8_t(ceiling)) != 0) return -1;
    // Tried only with a distress call armed. The flag feeds the log alone: when no beacon can be
    // put in front, the CTS still goes out.
    bool front = false;
    if (air_distress_sos_armed(loop))
        front = tx_transmission_reply_front_beacon(&sender, &cts) == 0 && !cts.no_identity;
    // The reverse of lane_index_of: index 0 to 2 becomes lane 1 to 3, and 3 becomes lane 5. An
    // index outside that range takes the announce lane picked for this moment.
    const int32_t lane = li < 0 || li > 3 ? announce_pick_or_default(loop, platform_time_ms()) : li == 3 ? 5 : li + 1;
    const tx_submit_request req{
        .kind = TX_SUBMIT_REPLY, .channel = lane, .announce = &cts, .kind_tag = 1 + kind};
    const int rc = transmitter_submit(t, &req);
    if (rc != 0) return -1;
    // Read straight after the submit, because it reports the transmitter's latest submission;
    // another one in between would give the wrong number.
    if (seq_out) *seq_out = transmitter_last_submit_seq(t);
    const log_kv kv[] = {log_kv_str("to", to),           log_kv_hex("to_id", crc16(peer, 6)),
                         log_kv_u32("frames", frames),   log_kv_str("unit", unit_name(unit)),
                         log_kv_i32("heard", heard),     log_kv_i32("ceiling", ceiling),
                         log_kv_str("ch", rx_lane_name(lane)), log_kv_bool("beacon_front", front),
                         log_kv_bool("regrant", regrant)};
    mac_log(LOG_INFO, "tx_cts", kv, std::size(kv));
    return 0;
}

// The granted station has begun to send, so the grant is used up. A sender other than the granted
// one leaves it alone. Only the active flag is cleared, which is why the name and frames can still
// be logged below.
void sendq_rts_opener_heard(sendq *sq, const uint8_t *sender) {
    sendq_reply_grant &gr = sq->answering.grant;
    if (!gr.active || !sender || std::memcmp(gr.peer, sender, 6) != 0) return;
    gr.active = 0;
    sendq_holds_publish(sq);
    const log_kv kv[] = {log_kv_str("from", gr.peer_text), log_kv_u32("frames", gr.frames)};
    mac_log(LOG_INFO, "rx_cts_grant_used", kv, std::size(kv));
}

// Books the lane for requests and grants between other stations. The facts pointer may be null;
// frames without a sender, or from this station itself, are ignored.
void sendq_rts_observe(sendq *sq, const mac_facts *f, const mac_input *in) {
    event_loop *loop = sq->loop;
    if (!in || !in->sender_text[0] || is_self(loop, in->sender_text)) return;
    const int32_t li = lane_index_of(in);
    const uint64_t t = heard_at(in);
    // A sender with packed bytes is booked as a pair with the station it names. Otherwise only the
    // named station's id is left to book by.
    const bool sender_packs = !el_packed_is_zero(in->sender);
    const uint16_t sender_id = sender_packs ? crc16(in->sender, 6) : 0;
    if (in->rts_seen && !in->cts_seen) {
        // A request meant for this station is not booked as foreign air, and one for no frames
        // takes up none.
        if ((f && f->rts_for_us) || in->rts_frames == 0) return;
        const uint64_t end = t + rts_hold();
        if (li >= 0) {
            if (sender_packs)
                nav_apply_held_by(air_nav(loop), li, end, 2, sender_id, in->rts_to_crc);
            else
                nav_apply_held_by(air_nav(loop), li, end, 1, in->rts_to_crc, 0);
        }
        const log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_str("ch", air_slot_name(li < 0 ? 0 : li == 3 ? 5 : li + 1)),
                             log_kv_u64("busy_ms", end - t)};
        mac_log(LOG_INFO, "mac_observe_rts_nav", kv, std::size(kv));
        return;
    }
    if (!in->cts_seen) return;
    // Comes before the return below on purpose: it is also told of a CTS for no frames and of one
    // that names this station.
    sendq_own_cancel_cts_heard(sq, in->sender_text, in->cts_frames, li < 0 ? 0 : li == 3 ? 5 : li + 1, t);
    if ((f && f->cts_ours) || in->cts_frames == 0 || in->cts_named_crc == own_id(loop)) return;
    const uint64_t end = t + cts_hold(in->cts_unit, in->cts_frames, true);
    // Every booking for a CTS goes through here, so a missing lane index is dealt with in one
    // place: nothing is booked, though the caller still logs.
    auto hold = [&](uint64_t until) {
        if (li < 0) return;
        if (sender_packs)
            nav_apply_held_by(air_nav(loop), li, until, 2, sender_id, in->cts_named_crc);
        else
            nav_apply_held_by(air_nav(loop), li, until, 1, in->cts_named_crc, 0);
    };
    const char *ch = air_slot_name(li < 0 ? 0 : li == 3 ? 5 : li + 1);
    // Under profile 1 the lane is booked but the peer note is not updated by a CTS.
    if (fzevra()) {
        hold(end);
        const log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_str("ch", ch), log_kv_u64("busy_ms", end - t)};
        mac_log(LOG_INFO, "mac_observe_cts_nav", kv, std::size(kv));
        return;
    }
    sendq_peer_note &note = sq->answering.peer;
    bool regrant = false;
    // There is room for one note only, so a CTS from another sender, or for another asker,
    // overwrites the one before.
    if (strcasecmp(note.callsign, in->sender_text) != 0 || note.series != in->cts_named_crc) {
        text_copy(note.callsign, sizeof note.callsign, in->sender_text);
        note.series = in->cts_named_crc;
        note.until = end;
        hold(end);
    } else {
        // The same sender granting the same asker before the note ran out is a regrant and keeps
        // the later end: heard at 5000 with the note at 9000 and a new end of 8000, it stays 9000.
        // Heard at 9500, the note is over and takes the new end.
        regrant = t < note.until;
        hold(end);
        note.until = regrant && note.until > end ? note.until : end;
    }
    const log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_str("ch", ch), log_kv_u32("frames", in->cts_frames),
                         log_kv_str("unit", unit_name(in->cts_unit)), log_kv_u64("busy_ms", end - t),
                         log_kv_bool("regrant", regrant)};
    mac_log(LOG_INFO, "mac_observe_cts_nav", kv, std::size(kv));
}

// Handles an ASK whose asker is not known. One for this station is only logged, as there is nobody
// to answer; one for another station books the lane by the addressed id alone.
void sendq_ask_unbound_heard(sendq *sq, int32_t li, const mac_input *in) {
    if (!in || !in->lane_result) return;
    event_loop *loop = sq->loop;
    if (in->rts_to_crc == own_id(loop)) {
        const log_kv kv[] = {log_kv_hex("crc16", in->msg_crc), log_kv_str("why", "no_asker")};
        mac_log(LOG_INFO, "rx_ask_unbound", kv, std::size(kv));
        return;
    }
    const uint64_t t = heard_at(in);
    const uint64_t end = t + rts_hold();
    if (li >= 0) nav_apply_held_by(air_nav(loop), li, end, 1, in->rts_to_crc, 0);
    char to[8];
    std::snprintf(to, sizeof to, "%04X", in->rts_to_crc);
    const log_kv kv[] = {log_kv_str("from", ""), log_kv_str("to", to),
                         log_kv_str("ch", air_slot_name(li < 0 ? 0 : li == 3 ? 5 : li + 1)),
                         log_kv_str("frame", "ask_unbound"), log_kv_u64("busy_ms", end - t)};
    mac_log(LOG_INFO, "mac_observe_rts_nav", kv, std::size(kv));
}

// A reply can carry a grant of its own: cts_hold holds the frame count, then the unit. The lane is
// booked as for a CTS, unless the reply is from this station or names it as the asker.
void sendq_rts_reply_heard(sendq *sq, int32_t li, const mac_input *in, const char *reply) {
    event_loop *loop = sq->loop;
    if (!in || !in->cts_hold_present || in->cts_hold[0] == 0 || li < 0) return;
    if (!in->sender_text[0] || is_self(loop, in->sender_text) || in->cts_named_crc == own_id(loop)) return;
    const uint8_t frames = in->cts_hold[0];
    const uint8_t unit = in->cts_hold[1];
    const uint64_t t = heard_at(in);
    const uint64_t end = t + cts_hold(unit, frames, true);
    nav_apply_held_by(air_nav(loop), li, end, 2, crc16(in->sender, 6), in->cts_named_crc);
    // The replying station will be receiving until then, so it is noted as busy for sends
    // addressed to it.
    sendq_peer_receiving_note(sq, in->sender_text, end);
    const log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_str("reply", reply),
                         log_kv_hex("asker_id", in->cts_named_crc), log_kv_u32("frames", frames),
                         log_kv_str("unit", unit_name(unit)), log_kv_u64("busy_ms", end - t)};
    mac_log(LOG_INFO, "mac_observe_reply_cts_nav", kv, std::size(kv));
}

// An acknowledgement ends the exchange early: the bookings are released and the peer note is
// closed instead of running out.
void sendq_rts_ack_heard(sendq *sq, int32_t li, const mac_input *in) {
    event_loop *loop = sq->loop;
    if (!in || li < 0 || !in->sender_text[0] || is_self(loop, in->sender_text)) return;
    // The acknowledgement names its asker by the low byte of the asker's id (not the message CRC).
    const uint8_t asker_lo = in->ack_asker;
    const uint16_t sender_id = crc16(in->sender, 6);
    // Only eight bits of the asker are known here: an asker with id 0x3C7F is matched as 0x7F.
    nav_release_pair_lo(air_nav(loop), li, sender_id, asker_lo, heard_at(in));
    // The hold its chunk acknowledgements kept (the sender receiving more chunks) ends with it.
    nav_release_one(air_nav(loop), li, sender_id);
    sendq_peer_note &note = sq->answering.peer;
    // Series 0 marks a note whose asker was not known, as sendq_peer_receiving_note writes it, and
    // any acknowledgement from that station ends it. Otherwise the low byte must match.
    if (strcasecmp(note.callsign, in->sender_text) == 0 && (note.series == 0 || uint8_t(note.series) == asker_lo))
        note.until = 0;
    const log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_hex("asker_lo", asker_lo), log_kv_i32("ai", li)};
    mac_log(LOG_INFO, "mac_observe_ack_end", kv, std::size(kv));
}

bool sendq_air_held_against_us(sendq *sq, int32_t li, uint64_t at) {
    return li >= 0 && nav_busy_for(air_nav(sq->loop), li, own_id(sq->loop), at) == 1;
}

// Notes that a station is receiving until the given time. A new callsign replaces the note and
// clears its series; for the same one the end only moves later, so a shorter hold changes nothing.
void sendq_peer_receiving_note(sendq *sq, const char *callsign, uint64_t until) {
    if (!callsign || !callsign[0] || is_self(sq->loop, callsign)) return;
    sendq_peer_note &note = sq->answering.peer;
    if (strcasecmp(note.callsign, callsign) != 0) {
        text_copy(note.callsign, sizeof note.callsign, callsign);
        note.series = 0;
        note.until = until;
        note.logged = 0;
    } else if (until > note.until) {
        if (note.until == 0) note.logged = 0;  // an ended note starts a new hold
        note.until = until;
    }
}

// Asks what was overheard first, then the peer note. It also writes: the logged flag makes the
// queue's repeated checks log a noted hold once. Without receive sessions it always answers false.
bool sendq_peer_busy(sendq *sq, const char *callsign, uint64_t now_ms) {
    event_loop *loop = sq->loop;
    if (!rx_sessions_of(loop) || !callsign || !callsign[0]) return false;
    if (rx_overhear_peer_busy(loop, callsign, now_ms)) return true;
    if (!sendq_peer_noted_receiving(sq, callsign, now_ms)) return false;
    sendq_peer_note &note = sq->answering.peer;
    if (!note.logged) {
        const log_kv kv[] = {log_kv_str("dst", callsign),
                             log_kv_u64("for_ms", note.until > now_ms ? note.until - now_ms : 0),
                             log_kv_str("why", "receiving")};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_hold_peer_in_bulk", kv, std::size(kv));
    }
    note.logged = 1;
    return true;
}

// The plain test without logging. The end itself no longer counts as busy, and a note closed with
// 0 never matches.
bool sendq_peer_noted_receiving(sendq *sq, const char *callsign, uint64_t at) {
    const sendq_peer_note &note = sq->answering.peer;
    return callsign && callsign[0] && note.callsign[0] && at < note.until && strcasecmp(note.callsign, callsign) == 0;
}

// Ties an ASK to the relay note heard just before it on the same lane, and so tells answer_ask
// whose message is being relayed. relay_for is cleared first, so an input without a matching note
// never keeps an old mark.
void sendq_ask_chain_for(sendq *sq, int32_t li, mac_input *in) {
    if (!in) return;
    in->relay_for = 0;
    rx_sessions *rs = rx_sessions_of(sq->loop);
    if (!rs || li < 0 || li >= RX_RELAY_FOR_LANES || !rs->relay_for[li].active) return;
    rx_relay_for_note &note = rs->relay_for[li];
    const uint64_t t = heard_at(in);
    // The same station must follow within the gap. The order test comes before the subtraction
    // because the times are unsigned: a note at 5000 and an ASK at 4990 would wrap to a huge gap.
    if (std::memcmp(note.sender, in->sender, 6) == 0 && t >= note.heard_ms && t - note.heard_ms <= SB_TRANSMISSION_GAP_MS) {
        if (note.probe) {
            std::memcpy(in->relay_origin, note.origin, 6);
            in->relay_origin_crc = crc16(note.origin, 6);
            in->relay_for = 1;
        } else {
            const log_kv kv[] = {log_kv_str("relay", in->sender_text), log_kv_hex("crc16", note.crc16)};
            mac_log(LOG_WARN, "rx_relay_for_no_probe_bit_before_ask", kv, std::size(kv));
        }
    }
    // An active note serves one ASK only. It is cleared whether it matched or not, so a later ASK
    // on this lane cannot pick up the wrong origin.
    note = rx_relay_for_note{};
}
