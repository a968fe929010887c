/*
 * Takes packed mail announces from the callers, queues a heap copy of each to the loop, and
 * decides there whether it is aired, parked or dropped. The handler asks the channel's holds in a
 * fixed order; a held request goes into the send queue's park, and the flush posts it to the loop
 * again once its hold is over, so it meets the same checks a second time. A request has one owner
 * at a time: the queued message, the handler or the park. What is noted about an aired announce is
 * noted only after the emitter accepted the frame.
 */
#include "daemon/sendqueue/mail_announce.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/nets/mail_held.h"
#include "daemon/air/reply_holds.h"
#include "daemon/air/beacons.h"
#include "daemon/air/chain_listen.h"
#include "daemon/air/net_holds.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/loop/loop_message.h"
#include "daemon/air/mac_emit.h"
#include "daemon/loop/mail_taken.h"
#include "daemon/air/nav_book.h"
#include "daemon/air/tx_kind.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/rxsessions/mail_slots.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/mail_custody.h"
#include "daemon/sendqueue/mail_pickup.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/nets/nets.h"

namespace {

// A get's two frames (1.36 s), then the gateway's ask after its own release slot (seen 1.3 to 3.3 s
// after the get's end).
constexpr uint64_t k_get_answer_ms = 6000;

bool is(const sendq_mail_announce &r, const char *what) { return std::strcmp(r.what, what) == 0; }

// The transmission kind of a request's announce.
int32_t kind_of(const sendq_mail_announce &r) {
    if (is(r, "taken")) return TX_KIND_COURIER;
    if (is(r, "get")) return TX_KIND_MAIL_ASK;
    if (is(r, "qry")) return TX_KIND_ASK_NOW;
    // An "avail" ends here, and so does a "nomail", which passes the submit checks under this kind
    // although it is not aired.
    return TX_KIND_OWED_ANSWER;
}

void log_what(int level, const char *event, const sendq_mail_announce &r) {
    log_kv kv[] = {log_kv_str("what", r.what)};
    log_write_kv(level, LOG_CAT_MAIL, event, kv, std::size(kv));
}

void log_hold(const char *event, const sendq_mail_announce &r, uint64_t ms) {
    log_kv kv[] = {log_kv_str("what", r.what), log_kv_u64("ms", ms)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, event, kv, std::size(kv));
}

// Hands r over in either case: a posted message owns it, and a failed post frees it here. The
// caller must not touch r after this call, whatever it returns.
bool post(event_loop *loop, sendq_mail_announce *r, uint64_t now) {
    loop_message m{.type = LOOP_MSG_MAIL_ANNOUNCE, .payload = r, .arg = sizeof *r, .time_ms = now};
    if (event_loop_post(loop, &m) == 0) return true;
    log_what(LOG_WARN, "mail_announce_post_failed", *r);
    std::free(r);
    return false;
}

// Why the request waits now, in the order the channel's holds are asked; nullptr when it may go.
// sets the request's held flags for the flush.
const char *hold_of(sendq *sq, sendq_mail_announce &r, uint64_t now, uint64_t *ms) {
    event_loop *loop = sq->loop;
    // A taken skips two of the holds below, the distress one and the release listen; the others
    // apply to it too, except that a taken answer also passes the roll call.
    const bool taken = is(r, "taken");
    if (now < air_reply_yield_until(sq->loop)) {
        *ms = air_reply_yield_until(sq->loop) - now;
        return "mail_announce_yield";
    }
    if (event_loop_mac_state(loop) != MAC_STATE_IDLE) {
        *ms = 0;
        // A wait of 0 ms in the log means that the end of the hold is not known here, as with a
        // running exchange or the distress hold.
        return "mail_announce_exchange_hold";
    }
    if (!taken && air_emerg_rx_hold(loop, now)) {
        // The first hold that applies returns, so one pass sets at most one flag. The flush uses
        // the flag to test that hold again; the yield, the exchange and the release listen set
        // none, because the flush tests them for the whole park.
        r.held_sos = 1;
        *ms = 0;
        return "mail_announce_sos_rx_hold";
    }
    if (!taken && now < air_inhibit(loop)->release_ms) {
        *ms = air_inhibit(loop)->release_ms - now;
        return "mail_announce_release_listen";
    }
    if (const uint64_t until = air_chain_listen_release(loop); now < until) {
        r.held_chain = 1;
        *ms = until - now;
        return "mail_announce_chain_listen_hold";
    }
    if (rx_reply_slots_running(loop, now)) {
        r.held_slots = 1;
        // The release time may already have passed while the slots still count as running; the
        // difference is unsigned, so it is cut to 0 instead of wrapping to a huge wait.
        const uint64_t release = rx_reply_slots_release_ms(loop, now);
        *ms = release > now ? release - now : 0;
        return "mail_announce_slots_hold";
    }
    // A roll call of the station's net keeps its members' check-in slots; an answer to another
    // station's question still goes.
    if (!(taken && r.answer) && air_net_roll_hold(loop, now)) {
        r.held_roll = 1;
        *ms = air_net_roll_hold_end(loop) - now;
        return "mail_announce_roll_hold";
    }
    return nullptr;
}

// A ranked TAKEN answer goes on one of the two announce lanes the request did not use, chosen
// by its place and moved to the other when the first is busy; 0 lets the emitter pick.
int32_t answer_lane(event_loop *loop, const sendq_mail_announce &r, uint64_t now) {
    // The first answer (place 0), a request without a lane hint or on lane 4, and a plan with at
    // most two announce lanes all leave the choice to the emitter.
    if (r.place == 0 || r.lane_hint < 1 || r.lane_hint > 3 || channel_plan_active()->announce_count <= 2)
        return 0;
    // lane_hint counts from 1, the pair from 0. With lane_hint 2 the pair is {0, 2}: place 1 picks
    // lane 0 and returns 1, place 2 picks lane 2 and returns 3. If lane 0 is busy and lane 2 is
    // free, place 1 returns 3 as well; with both busy the first pick stays.
    int32_t pair[2], k = 0;
    for (int32_t l = 0; l < 3; l++)
        if (l != r.lane_hint - 1) pair[k++] = l;
    int pick = (r.place - 1) % 2;
    if (nav_announce_busy(air_nav(loop), pair[pick], now) &&
        !nav_announce_busy(air_nav(loop), pair[1 - pick], now))
        pick = 1 - pick;
    return pair[pick] + 1;
}

void log_sent(const sendq_mail_announce &r, int32_t slot) {
    const char *ch = air_slot_name(slot);
    if (is(r, "taken")) {
        log_kv kv[] = {log_kv_hex("crc16", r.crc16), log_kv_u32("status", r.status), log_kv_str("ch", ch),
                       log_kv_bool("answer", r.answer != 0), log_kv_i32("place", r.place)};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "tx_mail_taken", kv, std::size(kv));
    } else if (is(r, "avail")) {
        log_kv kv[] = {log_kv_str("dest", r.peer),
                       log_kv_u32("unread", r.unread),
                       log_kv_u32("units", r.units),
                       log_kv_bool("volunteered", r.volunteered != 0),
                       log_kv_bool("detail_next", r.detail_next != 0),
                       log_kv_str("ch", ch)};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "tx_mail_avail", kv, std::size(kv));
    } else if (is(r, "get")) {
        log_kv kv[] = {log_kv_str("gateway", r.peer), log_kv_str("ch", ch)};
        // The since and detail values of a qry are read back from its packed frame. A frame that
        // does not unpack falls to the general line below, which logs what and peer.
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "tx_mail_get", kv, std::size(kv));
    } else if (mail_qry q{}; is(r, "qry") && unpack_mail_qry(r.frame, &q) == 0) {
        log_kv kv[] = {log_kv_u32("since", q.since_zevra_s), log_kv_u32("detail", q.detail),
                       log_kv_str("ch", ch)};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "tx_mail_qry", kv, std::size(kv));
    } else {
        log_kv kv[] = {log_kv_str("what", r.what), log_kv_str("peer", r.peer), log_kv_str("ch", ch)};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "tx_mail_announce", kv, std::size(kv));
    }
}

}  // namespace

bool sendq_mail_announce_submit(event_loop *loop, const uint8_t frame[11], const sendq_mail_announce &req) {
    if (!loop || !frame) return false;
    if (event_loop_listen_only(loop)) {
        log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "mac_listen_only_suppress_mail_announce", nullptr, 0);
        return false;
    }
    // The refusals come before the allocation, so a station that may not send queues nothing. They
    // are tested again neither in the handler nor in the flush.
    const int32_t kind = kind_of(req);
    if (const int32_t cls =
            tx_kind_hold(uint32_t(kind), event_loop_audio_gone(loop), event_loop_tx_inhibit_phase(loop) == 2,
                         event_loop_tx_inhibit_phase(loop) == 1)) {
        log_kv kv[] = {log_kv_str("what", req.what), log_kv_str("class", tx_hold_class_name(cls))};
        log_write_kv(LOG_DEBUG, LOG_CAT_MAIL, "mail_announce_inhibited", kv, std::size(kv));
        return false;
    }
    if (!event_loop_get_transmitter(loop)) return false;
    auto *r = static_cast<sendq_mail_announce *>(std::malloc(sizeof(sendq_mail_announce)));
    if (!r) return false;
    *r = req;
    // The frame argument wins over whatever req.frame held, so a caller may leave that field
    // unset. All other fields go as they are, the held flags included.
    std::memcpy(r->frame, frame, sizeof r->frame);
    return post(loop, r, platform_time_ms());
}

void sendq_mail_announce_handle(event_loop *loop, loop_message *msg, void *user) {
    auto *sq = static_cast<sendq *>(user);
    auto *r = static_cast<sendq_mail_announce *>(msg->payload);
    // Takes the request out of the message, so that disposing of the message cannot free it a
    // second time. From here on each return has to free it or leave it in the park.
    msg->payload = nullptr;
    if (!r) return;
    if (!sq) return std::free(r);
    // A "nomail" is never aired: it ends the station's volunteer wait.
    if (is(*r, "nomail")) {
        sendq_mail_nomail(loop, r->peer);
        return std::free(r);
    }
    int told_kind = 0;
    // Asked on every pass, so a volunteered avail that was parked can still be withdrawn when it
    // comes back from the flush.
    if (is(*r, "avail") && r->volunteered && !sendq_mail_volunteer_may_tell(loop, *r, &told_kind))
        return std::free(r);
    const uint64_t now = platform_time_ms();
    sendq_mail_park &park = sq->mail.park;
    uint64_t ms = 0;
    // A held request is parked while there is room. With eight already parked, one held for
    // distress traffic is dropped, and one under another hold goes on to the checks below and the
    // emitter.
    if (const char *held = hold_of(sq, *r, now, &ms)) {
        if (park.count < SENDQ_MAIL_PARK) {
            r->parked_ms = now;
            park.parked[park.count++] = r;
            log_hold(held, *r, ms);
            return;
        }
        // A full park never keys through another station's distress traffic.
        if (r->held_sos) {
            log_what(LOG_WARN, "mail_announce_park_full_dropped", *r);
            return std::free(r);
        }
        if (r->held_slots) {
            log_kv kv[] = {log_kv_str("what", r->what), log_kv_i32("parked", park.count)};
            log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mail_announce_slots_park_full", kv, std::size(kv));
        }
    }
    // A taken answer yields to a TAKEN for the same mail heard or sent after the request.
    el_taken_entry seen{};
    // Compares times, not mere presence: a request of 5000 cedes to a TAKEN noted at 7000, but not
    // to one noted at 4000 or at 5000. A noted time of 0 counts as 1, so a request with since_ms 0
    // still cedes to it. An answer back from the park is compared anew, which catches a TAKEN that
    // came while it waited.
    if (is(*r, "taken") && r->answer && el_taken_find(loop, r->orig, r->crc16, &seen) &&
        r->since_ms < (seen.last_ms ? seen.last_ms : 1)) {
        log_kv kv[] = {log_kv_hex("crc16", r->crc16), log_kv_str("to", "rival_taken")};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_cms_custody_ceded", kv, std::size(kv));
        return std::free(r);
    }
    // When the hold takes the answer over it has been given the values it needs, so the request is
    // freed. When it declines, the answer is sent now.
    const bool answer = is(*r, "taken") && r->answer;
    // A TAKEN answer waits out a frame, a voice or a chain heard now in a drawn slot (one at a time).
    if (answer && rx_air_hold_why(loop, now) &&
        sendq_taken_answer_hold(loop, r->orig, r->crc16, r->status, r->place, r->since_ms, r->lane_hint, now))
        return std::free(r);
    int32_t slot = answer ? answer_lane(loop, *r, now) : 0;
    // slot goes in as the wanted lane, 0 for any, and comes back as the one used, which log_sent
    // then names. A refused frame is dropped, not parked, and leaves none of the notes made below.
    if (air_emit_control_announce(loop, r->frame, kind_of(*r), slot, now, r->air_ms, &slot, nullptr) != 0) {
        log_kv kv[] = {log_kv_str("what", r->what), log_kv_str("peer", r->peer)};
        log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mail_announce_submit_failed", kv, std::size(kv));
        return std::free(r);
    }
    log_sent(*r, slot);
    // The gateway answers a get with its ask within seconds: our own periodic sends wait for it.
    if (is(*r, "get")) air_answer_wait_set(loop, AIR_ANSWER_GET, now + k_get_answer_ms);
    // Our own TAKEN is noted like a heard one, so another answer for the same mail still queued or
    // parked cedes to it in the check above.
    if (is(*r, "taken")) el_taken_note(loop, r->orig, r->crc16, now);
    if (is(*r, "taken") && r->status == 3) mail_held_list_taken_settled(nets_of(loop));
    if (is(*r, "avail")) sendq_mail_avail_aired(loop, *r);
    std::free(r);
}

void sendq_mail_announce_flush(sendq *sq, uint64_t now_ms) {
    if (!sq || !sq->loop) return;
    sendq_mail_park &park = sq->mail.park;
    // Holds that stop every parked request are tested first, so that the park is left untouched
    // while one of them lasts.
    if (park.count == 0 || now_ms < air_reply_yield_until(sq->loop) || event_loop_mac_state(sq->loop) != MAC_STATE_IDLE ||
        now_ms < air_inhibit(sq->loop)->release_ms)
        return;
    // The park is emptied before the loop puts back those still held. They keep their order, and
    // parked_ms stays, so held_ms in the log counts from the moment they were parked.
    const int n = park.count;
    sendq_mail_announce *all[SENDQ_MAIL_PARK];
    std::copy(park.parked, park.parked + n, all);
    park.count = 0;
    const bool sos = air_emerg_rx_hold(sq->loop, now_ms);
    const bool chain = now_ms < air_chain_listen_release(sq->loop);
    const bool slots = rx_reply_slots_running(sq->loop, now_ms);
    const bool roll = air_net_roll_hold(sq->loop, now_ms);
    for (int i = 0; i < n; i++) {
        sendq_mail_announce *r = all[i];
        // Each hold is sampled once before the loop, and a request stays only if the hold that
        // parked it still lasts. With roll running and chain over, one parked for the chain is
        // released here, and the handler may park it again for the roll call.
        if ((r->held_sos && sos) || (r->held_chain && chain) || (r->held_slots && slots) ||
            (r->held_roll && roll)) {
            park.parked[park.count++] = r;
            continue;
        }
        // Cleared before the post, because the handler drops a distress-held request when the park
        // is full and must judge by the present hold, not by an old flag.
        r->held_sos = r->held_chain = r->held_slots = r->held_roll = 0;
        log_kv kv[] = {log_kv_str("what", r->what), log_kv_u64("held_ms", now_ms - r->parked_ms)};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_announce_release", kv, std::size(kv));
        post(sq->loop, r, now_ms);
    }
}

void sendq_mail_announce_clear(sendq *sq) {
    if (!sq) return;
    sendq_mail_park &park = sq->mail.park;
    // Frees only what is parked; a request already posted back to the loop belongs to its message.
    for (int i = 0; i < park.count; i++) std::free(park.parked[i]);
    park.count = 0;
}
