/*
 * Turns a MAC decision into one short control frame queued at the loop's transmitter. An emitter
 * tests whether it may send, builds the frame from the station's own sender data, settles the slot
 * and submits through submit_kind. Only after the transmitter takes the request does it note what
 * is owed, held or counted, so a refusal leaves those books as they were. The peer of a reply or
 * checkpoint comes from emit.reply_to, which has to be set beforehand and is emptied by the
 * taking. Lanes count from 0 and slots from 1, and the random pickers share one xorshift draw in
 * the air record.
 */
#include "daemon/air/mac_emit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

#include "daemon/air/air_record.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/burst_frame.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/frames/presence_frame.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/loop/inhibit_word.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/presence_token.h"
#include "daemon/air/reply_holds.h"
#include "daemon/air/slot_draw.h"
#include "daemon/loop/mac_word.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/air/tx_kind.h"
#include "daemon/modem/rx_lane.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/rules/link_curves.h"
#include "daemon/rules/mac_words.h"
#include "daemon/rules/rts_timing.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/loop/event_loop.h"

namespace {

// Added to now when emit_reply is given a deadline of 0, which is what the plain reply and dNAK
// wrappers pass.
constexpr uint64_t REPLY_DEADLINE_MS = 3159;
// The shorter limit for ask answers. Being nonzero, it also keeps emit_reply from doubling the
// acknowledgement.
constexpr uint64_t ASK_ANSWER_DEADLINE_MS = 1159;
constexpr int64_t HEARD_WINDOW_S = 300;
// Lies apart from the announce slots 1 to 3; callers that count lanes from 0 ask for it as lane 3.
constexpr int32_t BULK_ANN_SLOT = 5;

// Clamped to 0..3 whatever the plan says, so lane masks stay within three bits and lane + 1 stays
// a valid announce slot.
int32_t announce_lanes() {
    int32_t n = channel_plan_active()->announce_count;
    return n < 0 ? 0 : (n > 3 ? 3 : n);
}


bool chain_idle(const event_loop *loop, int32_t lane) {
    return el_rx_route_of(loop)->lanes[lane].chain_state == FC_STATE_NONE;
}

// Bit n stands for lane n: with lanes 0 and 2 free the mask is 5. A lane must pass the chain and
// busy-book tests; the gate is asked only for callers that want it.
uint32_t free_mask(event_loop *loop, uint64_t now, bool use_gate) {
    uint32_t mask = 0;
    for (int32_t lane = 0; lane < announce_lanes(); ++lane)
        if (chain_idle(loop, lane) && !nav_announce_busy(&air_record_of(loop)->nav, lane, now) &&
            !(use_gate && announce_gate_lane_blocked(&air_record_of(loop)->gate, lane, now)))
            mask |= 1u << lane;
    return mask;
}

// A lane of -1 is logged as slot 0, "none", so a failed pick shows up with the mask that caused
// it.
void log_pick(int32_t lane, uint32_t mask, bool protocol) {
    log_kv kv[] = {log_kv_str("ch", air_slot_name(lane < 0 ? 0 : lane + 1)), log_kv_u32("free_0", mask & 1),
                   log_kv_u32("free_1", (mask >> 1) & 1), log_kv_u32("free_2", (mask >> 2) & 1),
                   log_kv_i32("protocol", protocol ? 1 : 0)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "announce_pick", kv, std::size(kv));
}

// Maps the caller's lane choice to a slot: 0..2 become slots 1..3, 3 becomes the bulk announce
// slot, and anything else, such as -1, lets the picker decide. A named lane is used even when it
// is busy; only the fallback looks at free lanes.
int32_t slot_for(event_loop *loop, int32_t lane_sel, uint64_t now) {
    if (lane_sel >= 0 && lane_sel <= 2) return lane_sel + 1;
    if (lane_sel == 3) return BULK_ANN_SLOT;
    return announce_pick_or_default(loop, now);
}

tx_sender sender_of(event_loop *loop) {
    return tx_sender{.callsign = event_loop_callsign(loop),
                     .token = air_tx_grid(loop),
                     .operator_present = uint8_t(el_mac_operator_present(loop) ? 1 : 0)};
}

bool sound_gone(const event_loop *loop) { return event_loop_audio_gone(loop); }

// Phase 2 stops every emitter here that asks for it, replies included. It does not cover phase 1,
// so a sender that must keep back in both phases has to test both functions.
bool hard_inhibit(const event_loop *loop) { return el_inhibit_word_read(loop).phase == 2; }

// Phase 1 holds back repair asks and presence answers, while replies, checkpoints and QSL probes
// still go out.
bool soft_inhibit(const event_loop *loop) { return el_inhibit_word_read(loop).phase == 1; }

// Submits to the loop's transmitter, labelled with a kind (tx_kind index) in its reports.
int submit_kind(event_loop *loop, int32_t kind_index, tx_submit_request req) {
    // Shifted by one so that kind index 0 gives tag 1 and stays distinct from a request whose tag
    // was left at zero.
    req.kind_tag = kind_index + 1;
    return el_transmitter_ops_of(loop).submit(event_loop_get_transmitter(loop), &req);
}

// Copies the name and then empties the source, so one air_set_reply_to serves one emitter and a
// later reply cannot go to an old peer by accident. The last byte is forced to zero because memcpy
// gives no promise of a terminator when the buffer is the smaller one.
void take_reply_to(event_loop *loop, char *out, size_t size) {
    char *reply_to = air_record_of(loop)->emit.reply_to;
    std::memcpy(out, reply_to, std::min(size, sizeof air_emit_state::reply_to));
    out[size - 1] = '\0';
    reply_to[0] = '\0';
}

}  // namespace

// The edges belong to the middle class: 2 gives 1, 3 and 8 give 2, 9 gives 3.
int32_t air_heard_level_of_snr(int32_t snr) { return snr > 8 ? 3 : (snr < 3 ? 1 : 2); }

// A null name is stored as "", and a name longer than 15 characters is cut to fit the field.
void air_set_reply_to(event_loop *loop, const char *to) {
    if (air_record *r = air_record_of(loop)) std::snprintf(r->emit.reply_to, sizeof r->emit.reply_to, "%s", to ? to : "");
}

uint32_t air_draw_next(event_loop *loop) { return slot_draw_xorshift(&air_record_of(loop)->emit.xorshift); }

uint32_t *air_draw_state(event_loop *loop) {
    air_record *r = air_record_of(loop);
    return r ? &r->emit.xorshift : nullptr;
}

const char *air_slot_name(int32_t slot) {
    switch (slot) {
        case 0: return "none";
        case 1: return "ANNOUNCE_0";
        case 2: return "ANNOUNCE_1";
        case 3: return "ANNOUNCE_2";
        case 4: return "BULK";
        case 5: return "BULK_ANN";
        default: return "CH?";
    }
}

uint32_t air_announce_free_mask(event_loop *loop, uint64_t now, bool use_gate) {
    return loop ? free_mask(loop, now, use_gate) : 0;
}

// Draws a number below the count of free lanes and walks the mask to that set bit. When no lane is
// free the draw is not advanced.
int32_t announce_pick_free(event_loop *loop, uint64_t now, bool use_gate, uint32_t *mask_out) {
    if (mask_out) *mask_out = 0;
    if (!loop) return -1;
    uint32_t mask = free_mask(loop, now, use_gate);
    if (mask_out) *mask_out = mask;
    int n = std::popcount(mask);
    if (n == 0) return -1;
    // With mask 5 and a draw of 7, pick is 7 % 2 = 1: lane 0 uses it up to 0, lane 1 is skipped
    // without counting, and lane 2 is returned. The bit test must come before pick--, or busy
    // lanes would be counted too.
    uint32_t pick = air_draw_next(loop) % uint32_t(n);
    for (int32_t lane = 0; lane < 3; ++lane)
        if ((mask & (1u << lane)) && pick-- == 0) return lane;
    return -1;
}

int32_t air_announce_pick_free_protocol(event_loop *loop, uint64_t now) {
    uint32_t mask = 0;
    int32_t lane = announce_pick_free(loop, now, true, &mask);
    if (loop) log_pick(lane, mask, true);
    return lane;
}

// Gives a usable slot in every case, so callers need no failure path: a free lane if there is one,
// else the lane expected to free first, and slot 1 without a loop.
int32_t announce_pick_or_default(event_loop *loop, uint64_t now) {
    if (!loop) return 1;
    uint32_t mask = 0;
    // The gate is not asked here, so a lane the gate blocks can still be returned;
    // air_announce_pick_free_protocol is the gated way.
    int32_t lane = announce_pick_free(loop, now, false, &mask);
    log_pick(lane, mask, false);
    if (lane >= 0) return lane + 1;
    // No lane passed both tests, so the busy-book hold is now tolerated but a running frame chain
    // still is not: only lanes without a chain compete for the soonest end.
    uint32_t idle = 0;
    for (int32_t l = 0; l < announce_lanes(); ++l)
        if (chain_idle(loop, l)) idle |= 1u << l;
    // With a chain on each lane, or no announce lanes in the plan, lane 0 is put up alone so that
    // the search below has a candidate.
    if (!idle) idle = 1;
    int32_t soonest = nav_announce_soonest_free(&air_record_of(loop)->nav, now, idle);
    if (soonest < 0) soonest = 0;
    uint64_t until = nav_announce_until(&air_record_of(loop)->nav, soonest);
    // The subtraction is guarded because the times are unsigned: a hold that has already ended
    // would otherwise be logged as a huge wait.
    log_kv kv[] = {log_kv_str("ch", air_slot_name(soonest + 1)), log_kv_u64("busy_ms", until > now ? until - now : 0),
                   log_kv_u32("mask", idle)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "announce_pick_default", kv, std::size(kv));
    return soonest + 1;
}

// Asks the active plan rather than assuming the slot, since a plan may lack it or have it
// disabled.
int32_t bulk_announce_ch_or_pick(event_loop *loop, uint64_t now) {
    const plan_slot *slot = channel_plan_slot(BULK_ANN_SLOT);
    if (slot && slot->enabled) return BULK_ANN_SLOT;
    return announce_pick_or_default(loop, now);
}

int air_announce_lane_free(event_loop *loop, uint64_t now) {
    if (!loop) return 0;
    if (!free_mask(loop, now, false)) return 0;
    // The value is thrown away, but the shared draw moves on, so this call changes which lane the
    // next random pick takes.
    air_draw_next(loop);
    return 1;
}

// Only the chain's next state is taken from the step. A lane out of range is ignored, which lets
// callers pass a "no lane" value such as -1.
void notify_session_closed(event_loop *loop, int32_t lane) {
    if (!loop || lane < 0 || lane >= EL_CHAIN_LANES) return;
    frame_chain_input step{};
    step.kind = FC_SESSION_CLOSED;
    el_lane_chain &chain = el_rx_route_of(loop)->lanes[lane];
    chain.chain_state = el_mac_chain_step(loop, chain.chain_state, &step).next;
}

int air_heard_code(event_loop *loop, const char *callsign, int64_t now_s, int32_t *level_out, int32_t *snr_out) {
    // Cleared before any test, so callers may use the outputs without looking at the return value:
    // level 0 means not heard lately.
    if (level_out) *level_out = 0;
    if (snr_out) *snr_out = 0;
    if (!loop || !callsign || !*callsign) return 0;
    const station_record *rec = station_manager_get(event_loop_get_station_manager(loop), callsign);
    float snr = 0;
    // Exactly 300 s still counts as heard. now_s must be wall seconds like last_heard; the
    // monotonic now of the emitters would make the age meaningless.
    if (!rec || now_s - rec->last_heard > HEARD_WINDOW_S || !station_link_snr_db(rec, &snr)) return 0;
    // The class is taken from the rounded figure, so 2.5 dB becomes 3 and counts as level 2, and
    // 8.5 dB becomes 9 and counts as level 3.
    int32_t rounded = int32_t(std::lround(snr));  // half away from zero
    if (level_out) *level_out = air_heard_level_of_snr(rounded);
    if (snr_out) *snr_out = rounded;
    return 1;
}

// A count given by the caller wins. Otherwise a bulk mask with bits 0, 1 and 3 set asks for 3
// frames, while a long-burst unit asks for 1 whatever its mask holds.
int32_t air_dnak_cts_frames(uint64_t missing_mask, uint8_t bulk_unit, int32_t frames) {
    if (frames > 0 || !bulk_unit) return frames > 0 ? frames : 1;
    int bits = std::popcount(missing_mask);
    if (bits == 0) return 1;
    return bits > 63 ? 63 : bits;
}

// The CTS is an addition, not a condition: on 0 the callers still submit their reply, just without
// it. The returned grant is what reply_cts_self_hold later books, so it has to be passed on
// unchanged.
int32_t reply_front_cts(event_loop *loop, tx_announce *frame, const char *to, uint8_t bulk_unit, int32_t frames,
                        const char *why, int64_t now_s) {
    if (!loop || !frame || el_on_fzevra() || !to || !*to) return 0;
    uint8_t asker[6];
    if (!callsign_compress(to, asker)) return 0;
    // For a long-burst unit the frames argument is ignored and the grant is 1. For bulk a zero or
    // negative count is raised to 1, so a CTS put in front grants at least one frame.
    int32_t granted = bulk_unit ? (frames < 1 ? 1 : frames) : 1;
    int32_t level = 0;
    // The return value is not needed: an asker not heard lately leaves level at 0, and the CTS
    // goes out with that.
    air_heard_code(loop, to, now_s, &level, nullptr);
    tx_sender sender = sender_of(loop);
    // The frame carries the count in one byte, hence the cap at 255; a plain cast would turn 256
    // into 0.
    if (tx_transmission_reply_front_cts(&sender, asker, uint8_t(granted > 255 ? 255 : granted), bulk_unit,
                                        uint8_t(level), frame) != TX_BUILD_OK)
        return 0;
    log_kv kv[] = {log_kv_str("to", to), log_kv_str("reply", why), log_kv_i32("frames", granted),
                   log_kv_str("unit", bulk_unit ? "bulk" : "longburst"), log_kv_i32("level", level)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_reply_cts", kv, std::size(kv));
    return granted;
}

// A CTS went in front of the reply on slot (lane 1..3 or 5): the station's own channel use is held
// for the grant.
static void reply_cts_self_hold(event_loop *loop, int32_t slot, const char *to, uint8_t bulk_unit, int32_t frames) {
    // Zero means no CTS went out, so no answer was invited and there is nothing to keep the
    // channel clear for. Acknowledgements get here with 0 too.
    if (frames <= 0) return;
    air_reply_cts_self_hold(loop, rx_lane_announce_index(slot), to, bulk_unit ? ASK_UNIT_BULK_FRAMES : ASK_UNIT_CHUNKS,
                            uint8_t(frames > 255 ? 255 : frames));
}

// An acknowledgement closing a delivery to a station heard below the level where one announce frame
// nearly always arrives goes out twice in one burst: the two copies carry the same bits on the same
// lane, so the sender that misses the first adds them up (as this station adds up a line's copies)
// and hears it 3 dB stronger; one frame more of air against a line sent again in full.
static void ack_twice_when_weak(tx_announce &reply, const char *to, int32_t snr_db) {
    // The second copy takes the place of the identity frame, which is why a reply that already
    // carries an identity or an extra part is left alone. The threshold comes from the link
    // table's announce row; without that row there is nothing to compare with and the reply goes
    // once.
    const link_row *one = link_row_of(LINK_FORM_ANNOUNCE);
    if (!one || el_on_fzevra() || !reply.no_identity || reply.extra_present || float(snr_db) >= one->p99_db)
        return;
    // Copies the finished bits, so each change to announce_air must be made before this call; a
    // later one would leave the two copies different and they could no longer be added up.
    std::memcpy(reply.identity_air, reply.announce_air, sizeof reply.identity_air);
    reply.no_identity = 0;
    log_kv kv[] = {log_kv_str("to", to), log_kv_i32("heard_db", snr_db), log_kv_f3("below_db", one->p99_db)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_ack_twice", kv, std::size(kv));
}

// The common path of ARQ replies. An acknowledgement is stamped with its peer and may be doubled;
// a dNAK gets a CTS in front for the frames it asks for. The heard level is written into either,
// and the result is submitted as a reply with a deadline. The bookkeeping at the end runs only for
// a reply that was queued.
int emit_reply(event_loop *loop, bool is_ack, uint64_t missing_mask, uint8_t p1, uint8_t bulk_unit, uint16_t p2,
               int32_t lane_sel, uint8_t extra, int32_t frames, uint64_t deadline_ms, uint64_t now) {
    if (!loop) return -1;
    char to[16];
    // Taken ahead of the other tests so that a suppressed reply uses up its name as well; left in
    // place, it would address the next reply to the wrong station.
    take_reply_to(loop, to, sizeof to);
    if (!event_loop_get_transmitter(loop) || !el_transmitter_ops_of(loop).submit) return -1;
    if (event_loop_listen_only(loop)) {
        log_kv kv[] = {log_kv_bool("ack", is_ack), log_kv_hex("missing", missing_mask)};
        log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "mac_listen_only_suppress_arq_reply", kv, std::size(kv));
        return -1;
    }
    // Only the hard phase stops a reply; in the soft phase the exchange in progress may still be
    // answered.
    if (sound_gone(loop) || hard_inhibit(loop)) {
        log_kv kv[] = {log_kv_bool("ack", is_ack), log_kv_str("to", to)};
        log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "mac_inhibit_drops_arq_reply", kv, std::size(kv));
        return -1;
    }
    // extra is limited to 3 on its way into the builder, while the tests further down look at the
    // value as given.
    tx_sender sender = sender_of(loop);
    tx_announce reply{};
    if (tx_transmission_build_reply_ex(&reply, &sender, is_ack, missing_mask, p1, bulk_unit, p2,
                                       uint8_t(extra > 3 ? 3 : extra)) != TX_BUILD_OK)
        return -1;
    // Wall time is needed to compare with the station records; now is monotonic and serves only
    // lanes and deadlines.
    const int64_t now_s = platform_wall_ms() / 1000;
    int32_t cts_frames = 0;
    if (is_ack) {
        uint8_t packed[6];
        // The asker is named by a CRC-16 over the six packed callsign bytes. With no name, or one
        // that does not pack, the acknowledgement goes out without this mark.
        if (to[0] && callsign_compress(to, packed)) announce_ack_set_asker(reply.announce_air, crc16(packed, 6));
    } else {
        cts_frames = reply_front_cts(loop, &reply, to, bulk_unit, air_dnak_cts_frames(missing_mask, bulk_unit, frames),
                                     "dnak", now_s);
    }
    int32_t level = 0, snr = 0;
    const bool heard = air_heard_code(loop, to, now_s, &level, &snr) != 0;
    // Written only for a station heard lately, so the field otherwise stays as the builder left
    // it.
    if (heard) {
        announce_reply_set_heard(reply.announce_air, uint32_t(level));
        log_kv kv[] = {log_kv_str("to", to), log_kv_bool("ack", is_ack), log_kv_i32("level", level),
                       log_kv_i32("heard_db", snr)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_reply_heard_figure", kv, std::size(kv));
    }
    // Comes after the asker and the heard level are set, because it copies the bits. Ask answers
    // (deadline set) and replies with extra go out once.
    if (is_ack && heard && deadline_ms == 0 && extra == 0) ack_twice_when_weak(reply, to, snr);
    int32_t slot = slot_for(loop, lane_sel, now);
    // With now at 10000, a plain reply is due by 13159 and an ask answer by 11159.
    const uint64_t deadline = now + (deadline_ms ? deadline_ms : REPLY_DEADLINE_MS);
    int rc = submit_kind(loop, TX_KIND_ARQ_REPLY,
                         {.kind = TX_SUBMIT_REPLY, .channel = slot, .announce = &reply, .sense_after_ms = deadline});
    if (rc != 0) return -1;
    // The reply is owed until its deadline: own beacons keep back, and a late refusal names it.
    if (el_transmitter_ops_of(loop).last_submit_seq)
        air_owed_reply_note(loop,
                            el_transmitter_ops_of(loop).last_submit_seq(event_loop_get_transmitter(loop)), to,
                            rx_lane_announce_index(slot), is_ack, deadline);
    // Uses the slot really submitted on, which slot_for may have picked, so the hold lands on the
    // lane the CTS goes out on.
    reply_cts_self_hold(loop, slot, to, bulk_unit, cts_frames);
    // With extra nonzero the acknowledgement is counted but the peer's hold stays, as the exchange
    // is not over.
    if (is_ack) {
        station_manager_counter_add(event_loop_get_station_manager(loop), "acks_sent", 1);
        // The acknowledgement closes the exchange: the channel booked for its peer is free again.
        if (extra == 0) air_reply_cts_hold_end(loop, rx_lane_announce_index(slot), to);
    }
    // The grade carries over between replies: each queued reply derives the new one from the old
    // one and the outstanding record.
    int32_t &grade = air_record_of(loop)->emit.arq_grade;
    grade = tx_outstanding_arq_grade_after_reply(air_outstanding(loop), grade);
    return 0;
}

// frames is 0 here, so a negative reply works out its CTS grant from the missing mask.
int mac_emit_reply(event_loop *loop, bool is_ack, uint64_t missing_mask, uint8_t p1, uint8_t bulk_unit, uint16_t p2,
                   int32_t lane_sel, uint64_t now) {
    return emit_reply(loop, is_ack, missing_mask, p1, bulk_unit, p2, lane_sel, 0, 0, 0, now);
}

// A nonzero extra changes more than the frame: an acknowledgement is then not doubled and does not
// end the hold for its peer.
int mac_emit_reply_ex(event_loop *loop, bool is_ack, uint64_t missing_mask, uint8_t p1, uint8_t bulk_unit,
                      uint16_t p2, int32_t lane_sel, uint8_t extra, uint64_t now) {
    return emit_reply(loop, is_ack, missing_mask, p1, bulk_unit, p2, lane_sel, extra, 0, 0, now);
}

int mac_emit_dnak(event_loop *loop, uint64_t missing_mask, uint8_t p1, uint8_t bulk_unit, int32_t lane_sel,
                  int32_t frames, uint64_t now) {
    return emit_reply(loop, false, missing_mask, p1, bulk_unit, 0, lane_sel, 0, frames, 0, now);
}

// Fixed to the bulk unit. p2 has a meaning only in the acknowledgement, so the negative answer
// sends 0 in its place.
int mac_emit_ask_answer(event_loop *loop, bool is_ack, uint16_t p2_when_ack, uint64_t missing_mask, uint8_t p1,
                        int32_t lane_sel, int32_t frames, uint64_t now) {
    return emit_reply(loop, is_ack, missing_mask, p1, 1, is_ack ? p2_when_ack : 0, lane_sel, 0, frames,
                      ASK_ANSWER_DEADLINE_MS, now);
}

// Unlike the replies, this one is started by the station itself: the peer is a parameter and
// emit.reply_to stays untouched, the soft inhibit stops it too, and it is queued as an ordinary
// announce for air_time instead of a reply.
int mac_emit_repair_ask(event_loop *loop, uint64_t missing_mask, uint8_t p1, uint8_t bulk_unit, int32_t lane_sel,
                        uint64_t air_time, const char *to, int32_t frames, uint64_t now) {
    if (!loop || !event_loop_get_transmitter(loop) || !el_transmitter_ops_of(loop).submit ||
        event_loop_listen_only(loop) || sound_gone(loop) || hard_inhibit(loop) || soft_inhibit(loop))
        return -1;
    tx_sender sender = sender_of(loop);
    tx_announce ask{};
    if (tx_transmission_build_reply(&ask, &sender, false, missing_mask, p1, bulk_unit, 0) != TX_BUILD_OK) return -1;
    // frames goes in as given, without the count from the mask that a dNAK gets, so 0 grants a
    // single frame.
    reply_front_cts(loop, &ask, to, bulk_unit, frames, "say_again", platform_wall_ms() / 1000);
    int32_t slot = slot_for(loop, lane_sel, now);
    int rc = submit_kind(loop, TX_KIND_REPAIR_ASK,
                         {.kind = TX_SUBMIT_ANNOUNCE, .channel = slot, .announce = &ask, .at_ms = air_time});
    return rc == 0 ? 0 : -1;
}

// Takes its peer from emit.reply_to like emit_reply, and also before the permission tests, so a
// suppressed checkpoint leaves no name behind.
int mac_emit_ckpt(event_loop *loop, bool complete, uint64_t missing_mask, uint8_t count, int32_t lane_sel,
                  int32_t frames, uint64_t now) {
    if (!loop) return -1;
    char to[16];
    take_reply_to(loop, to, sizeof to);
    if (!event_loop_get_transmitter(loop) || !el_transmitter_ops_of(loop).submit ||
        event_loop_listen_only(loop) || sound_gone(loop) || hard_inhibit(loop))
        return -1;
    bulk_ckpt ck{};
    ck.complete = complete ? 1 : 0;
    // A complete checkpoint reports nothing missing, whatever mask the caller passed.
    ck.missing = complete ? 0 : missing_mask;
    ck.frontier = count;
    uint8_t frame[11];
    tx_sender sender = sender_of(loop);
    tx_announce out{};
    // Packing has to come first: frame is uninitialised until it succeeds, and the short circuit
    // keeps the builder from reading it after a failure.
    if (pack_bulk_ckpt(&ck, frame) != 0 || tx_transmission_build_control_announce(&out, &sender, frame) != TX_BUILD_OK)
        return -1;
    // The unit is fixed to bulk, so a count below 1 still grants one frame, and that grant sets
    // the length of the hold booked after the submission.
    const int32_t cts_frames = reply_front_cts(loop, &out, to, 1, frames, "ckpt", platform_wall_ms() / 1000);
    int32_t slot = slot_for(loop, lane_sel, now);
    int rc =
        submit_kind(loop, TX_KIND_ARQ_REPLY, {.kind = TX_SUBMIT_REPLY, .channel = slot, .announce = &out});
    if (rc != 0) return -1;
    reply_cts_self_hold(loop, slot, to, 1, cts_frames);
    return 0;
}

// The addressee comes in packed form and must be six readable bytes; emit.reply_to is neither read
// nor cleared.
int mac_emit_qsl(event_loop *loop, uint16_t crc16_value, const uint8_t *to_packed, bool terminal, int32_t lane_sel,
                 uint64_t now) {
    if (!loop || !to_packed || !event_loop_get_transmitter(loop) || !el_transmitter_ops_of(loop).submit ||
        event_loop_listen_only(loop) || sound_gone(loop) || hard_inhibit(loop))
        return -1;
    bulk_qsl q{};
    q.msg_crc = crc16_value;
    std::memcpy(q.callsign, to_packed, 6);
    q.kind = terminal ? 1 : 0;
    uint8_t frame[11];
    tx_sender sender = sender_of(loop);
    tx_announce out{};
    if (pack_bulk_qsl(&q, frame) != 0 || tx_transmission_build_control_announce(&out, &sender, frame) != TX_BUILD_OK)
        return -1;
    int32_t slot = slot_for(loop, lane_sel, now);
    int rc =
        submit_kind(loop, TX_KIND_QSL_PROBE, {.kind = TX_SUBMIT_REPLY, .channel = slot, .announce = &out});
    if (rc != 0) return -1;
    // Kind and sequence are stored together, and only once the probe is queued, so the record does
    // not name a probe that was refused. The sequence is 0 when the transmitter ops offer no way
    // to ask for it.
    air_outstanding(loop)->queued_kind = TX_KIND_QSL_PROBE;
    air_outstanding(loop)->queued_seq =
        el_transmitter_ops_of(loop).last_submit_seq
            ? el_transmitter_ops_of(loop).last_submit_seq(event_loop_get_transmitter(loop))
            : 0;
    char to[16] = "?";
    callsign_decompress(to_packed, to, sizeof to);
    log_kv kv[] = {log_kv_str("to", to), log_kv_hex("crc16", crc16_value),
                   log_kv_str("kind", terminal ? "terminal" : "interim"), log_kv_i32("ch", lane_sel)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_qsl_probe", kv, std::size(kv));
    return 0;
}

// Subtype 1 is sent under the kind of a presence answer, any other under that of a beacon, and the
// inhibit rules are looked up by that kind. Without a valid callsign of its own the station stays
// silent.
int emit_presence_beacon(event_loop *loop, uint8_t subtype, int32_t lane, uint64_t now) {
    if (!loop || !event_loop_get_transmitter(loop) || !el_transmitter_ops_of(loop).submit) return -1;
    if (event_loop_listen_only(loop)) {
        log_kv kv[] = {log_kv_u32("subtype", subtype)};
        log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "mac_listen_only_suppress_presence", kv, std::size(kv));
        return -1;
    }
    const int32_t kind = subtype == 1 ? TX_KIND_PRESENCE_ANSWER : TX_KIND_BEACON;
    if (tx_kind_hold(uint32_t(kind), sound_gone(loop), hard_inhibit(loop), soft_inhibit(loop))) {
        log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "mac_inhibit_withholds_presence", nullptr, 0);
        return -1;
    }
    if (callsign_is_placeholder(event_loop_callsign(loop)) || !callsign_is_valid(event_loop_callsign(loop))) {
        log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "mac_no_identity_suppress_presence", nullptr, 0);
        return -1;
    }
    tx_sender sender = sender_of(loop);
    tx_beacon beacon{};
    if (int st = tx_transmission_build_presence_beacon(&beacon, &sender, subtype); st != TX_BUILD_OK) {
        log_kv kv[] = {log_kv_i32("st", st), log_kv_u32("subtype", subtype)};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "tx_presence_beacon_build_failed", kv, std::size(kv));
        return -1;
    }
    if (lane < 0) {
        // A beacon can wait: if no lane is free and ungated it is dropped, where the replies would
        // fall back to the lane that frees soonest.
        lane = announce_pick_free(loop, now, true, nullptr);
        if (lane < 0) {
            log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "tx_presence_beacon_lanes_busy", nullptr, 0);
            return -1;
        }
    }
    // A plan without announce lanes counts as one, since the modulo below would otherwise divide
    // by zero. On a two-lane plan, lane 2 wraps to slot 1.
    int32_t lanes = announce_lanes() ? announce_lanes() : 1;
    int32_t slot = lane % lanes + 1;
    // Hellos ride with a picked plain beacon once the link table offers them.
    int rc = submit_kind(loop, kind, {.kind = TX_SUBMIT_BEACON, .channel = slot, .beacon = &beacon});
    if (rc != 0) {
        log_kv kv[] = {log_kv_u32("subtype", subtype)};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "tx_presence_beacon_submit_failed", kv, std::size(kv));
        return -1;
    }
    // A plain beacon on its way fulfils the pending early one. The flag stays set when the
    // submission fails, and an answer does not clear it.
    if (subtype == 0) air_record_of(loop)->beacons.soon_live = false;
    return 0;
}

// Builds the same subtype 0 frame as a plain beacon; what makes it an answer is the kind and the
// answer mark in the request. lane_sel counts as slots do (1 to 3, or 5), not from 0 as in
// slot_for.
int emit_presence_answer(event_loop *loop, int32_t lane_sel, uint64_t now) {
    if (!loop || !event_loop_get_transmitter(loop) || !el_transmitter_ops_of(loop).submit ||
        event_loop_listen_only(loop) || sound_gone(loop) || hard_inhibit(loop) || soft_inhibit(loop) ||
        callsign_is_placeholder(event_loop_callsign(loop)) || !callsign_is_valid(event_loop_callsign(loop)))
        return -1;
    tx_sender sender = sender_of(loop);
    tx_beacon beacon{};
    if (tx_transmission_build_presence_beacon(&beacon, &sender, 0) != TX_BUILD_OK) return -1;
    int32_t lanes = announce_lanes() ? announce_lanes() : 1;
    int32_t slot = 0;
    // Folds the slot into the lanes the plan has. With two lanes, slot 3 gives 2 % 2 + 1 = 1 and
    // the bulk announce slot gives 3 % 2 + 1 = 2; with three lanes the latter gives 1.
    if (lane_sel >= 1 && lane_sel <= 3)
        slot = (lane_sel - 1) % lanes + 1;
    else if (lane_sel == BULK_ANN_SLOT)
        slot = 3 % lanes + 1;
    else
        slot = announce_pick_or_default(loop, now);
    int rc = submit_kind(loop, TX_KIND_PRESENCE_ANSWER,
                         {.kind = TX_SUBMIT_BEACON, .channel = slot, .beacon = &beacon, .answer = 1});
    return rc == 0 ? 0 : -1;
}

namespace {

// A control announce around an 11-byte frame, submitted as how says (an ordinary announce keys
// only once no frame is being received; a reply keys at once).
int submit_control_announce(event_loop *loop, const uint8_t *frame, int32_t kind_index, int32_t slot,
                            uint64_t now, tx_submit_kind how, uint64_t air_ms, int32_t *slot_out,
                            uint64_t *seq_out) {
    if (!loop || !frame || !event_loop_get_transmitter(loop)) return -1;
    if (!el_transmitter_ops_of(loop).submit) return -1;
    tx_sender sender = sender_of(loop);
    tx_announce out{};
    if (tx_transmission_build_control_announce(&out, &sender, frame) != TX_BUILD_OK) return -1;
    // The slot is settled only after the build succeeded, so a bad frame neither moves the draw
    // nor logs a pick.
    if (slot <= 0) slot = announce_pick_or_default(loop, now);
    const int rc =
        submit_kind(loop, kind_index, {.kind = how, .channel = slot, .announce = &out, .at_ms = air_ms});
    if (rc != 0) return -1;
    // The outputs are written only on success; after -1 the caller's variables hold what they held
    // before.
    if (slot_out) *slot_out = slot;
    if (seq_out)
        *seq_out = el_transmitter_ops_of(loop).last_submit_seq
                       ? el_transmitter_ops_of(loop).last_submit_seq(event_loop_get_transmitter(loop))
                       : 0;
    return 0;
}

}  // namespace

int air_emit_control_announce(event_loop *loop, const uint8_t *frame, int32_t kind_index, int32_t slot,
                              uint64_t now, uint64_t air_ms, int32_t *slot_out, uint64_t *seq_out) {
    return submit_control_announce(loop, frame, kind_index, slot, now, TX_SUBMIT_ANNOUNCE, air_ms, slot_out,
                                   seq_out);
}

// chosen must hold six packed callsign bytes. Sent as a reply with no air time, so it does not
// wait for a frame being received as an ordinary control announce does.
bool air_relay_select_air(event_loop *loop, const uint8_t chosen[6], uint16_t crc16, int32_t request_lane,
                         int32_t kind, uint64_t now) {
    relay_select sel{};
    sel.type = RELAY_TYPE_SELECT;
    std::memcpy(sel.relay, chosen, 6);
    sel.msg_crc = crc16;
    uint8_t frame[11];
    // Slot 4 carries no announces, so a request lane of 4, like any other value outside the list,
    // becomes 0 and the default pick decides.
    const int32_t lane = (request_lane >= 1 && request_lane <= 3) || request_lane == 5 ? request_lane : 0;
    return pack_relay_select(&sel, frame) == 0 &&
           submit_control_announce(loop, frame, kind, lane, now, TX_SUBMIT_REPLY, 0, nullptr, nullptr) == 0;
}
