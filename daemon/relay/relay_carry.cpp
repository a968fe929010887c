/*
 * Carries a message once this station has been chosen as its relay, from the stored body to the
 * result reported back. do_relay_do_transfer holds the carry while it cannot go out, then loads
 * and checks the body, and do_relay_reoriginate gives it an outbox row and starts the send. A
 * carry may instead go to another cluster member, whose result relay_backhaul_tick applies. The
 * state shared by these steps is the engine's single volunteer place, so one carry runs at a time.
 * Both good and bad endings go through do_relay_carry_back, which reports the outcome and empties
 * the place.
 */
#include "daemon/relay/relay_carry.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/frames/msg_integrity.h"
#include "common/payloads/payload_mail.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/loop/loop_cluster.h"
#include "daemon/air/mac_emit.h"
#include "daemon/air/nav_book.h"
#include "daemon/loop/mac_word.h"
#include "daemon/rules/mac_states.h"
#include "daemon/air/slot_draw.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/relay/relay_ask.h"
#include "daemon/relay/relay_exec.h"
#include "daemon/relay/relay_notes.h"
#include "daemon/relay/relay_result.h"
#include "daemon/relay/relay_select.h"
#include "daemon/relay/relay_volunteer.h"
#include "daemon/relay/relay_state.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/mail_custody.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/pacing.h"

namespace {

constexpr size_t k_small_body = 160;  // a body this long never waits for the bulk lane
constexpr uint32_t k_bulk_tag = 0x6e617662;  // "navb"
constexpr size_t k_body_max = 40960;

void mac_log(int level, const char *event, const log_kv *kv, size_t n) { log_write_kv(level, LOG_CAT_MAC, event, kv, n); }

// The station whose message the place carries.
const char *origin_of(const relay_volunteer &v) { return v.fetch ? v.fetch_name : v.requester; }

// A fetched message is looked up without a destination, since v.dest is not the addressee it was
// stored under. The result is 0 without a station database, which callers treat like an absent
// body.
int64_t stored_len(event_loop *loop, const relay_volunteer &v) {
    station_manager *sm = event_loop_get_station_manager(loop);
    return sm ? station_manager_message_len_by_crc16(sm, v.crc16, origin_of(v), v.fetch ? nullptr : v.dest) : 0;
}

// A fetched mail goes to the asker, not to its addressee: its CRC is over an addressee it names.
bool fetched_mail_checks(uint16_t crc, const uint8_t *from, const uint8_t *body, size_t len) {
    payload_mail_record m{};
    if (payload_mail_decode(body, len, &m) != 0) return false;
    // The CRC covers the addressee too, so each one the mail names is tried in turn and a single
    // match is enough.
    for (int i = 0; i < m.to_count; i++)
        if (msg_integrity_crc(from, msg_integrity_addressee(callsign_is_reserved(m.to[i]), m.to[i]), body,
                              len) == crc)
            return true;
    return false;
}

// The carried body checks against the message CRC: over its origin, destination and body.
bool body_checks(const relay_volunteer &v, const uint8_t *body, size_t len) {
    // A name that does not pack fails the check, because the CRC is computed over packed
    // callsigns.
    uint8_t from[6], to[6];
    if (!rx_pack_any(origin_of(v), from)) return false;
    if (v.fetch) return fetched_mail_checks(v.crc16, from, body, len);
    if (!rx_pack_any(v.dest, to)) return false;
    const uint8_t *addressee = msg_integrity_addressee(callsign_is_reserved(to), to);
    return msg_integrity_crc(from, addressee, body, len) == v.crc16;
}

// A deferral inside a running window leaves its end alone, so repeated tries do not prolong it.
// With no window yet (stash_end 0), or from its end on, a new one is started.
void stash_for(event_loop *loop, relay_volunteer &v, uint64_t now) {
    if (now >= v.stash_end) v.stash_end = now + relay_select_stash_ttl_ms();
    v.stashed = true;
    (void)loop;
}

// The requester chose us: the quiet kept on every lane for its answer to our offer has served.
// Only its own holds go; pairs and holds of unknown holders stay.
void release_offer_quiet(event_loop *loop, const relay_volunteer &v) {
    uint8_t packed[6];
    if (!callsign_compress(v.requester, packed)) return;
    // Holds are released by the CRC-16 of the holder's packed callsign, the same id on each lane.
    const uint16_t id = crc16(packed, sizeof packed);
    for (int lane = 0; lane < NAV_LANES; lane++) nav_release_one(air_nav(loop), lane, id);
}

// The carrying member is another member of our cluster: the checked body goes to it over the
// backhaul, and the carry waits for the result it journals.
uint32_t backhaul_hand(event_loop *loop, relay_volunteer &v, uint64_t now) {
    station_manager *sm = event_loop_get_station_manager(loop);
    std::vector<uint8_t> body(k_body_max);
    int32_t kind = 0;
    const int n = station_manager_get_message_by_crc16(sm, v.crc16, origin_of(v), v.fetch ? nullptr : v.dest,
                                                       body.data(), body.size(), &kind);
    // Refuses an absent body, one that came back shorter than its stored length (as when it does
    // not fit the buffer), and one that fails the message CRC. The other member thus never gets a
    // damaged body to air under the origin's name.
    if (n <= 0 || int64_t(n) < stored_len(loop, v) || !body_checks(v, body.data(), size_t(n))) {
        const log_kv kv[] = {log_kv_hex("crc16", v.crc16), log_kv_i32("got", n),
                             log_kv_str("member", v.backhaul_member)};
        mac_log(LOG_WARN, "relay_backhaul_no_body", kv, std::size(kv));
        do_relay_carry_back(loop, true, now);
        return 0;
    }
    if (kind <= 0) kind = 2;
    const int tick =
        station_manager_message_tick_by_crc16(sm, v.crc16, origin_of(v), v.fetch ? nullptr : v.dest);
    if (!el_cluster_backhaul_send(loop, v.backhaul_member, origin_of(v), v.crc16, v.dest, kind, tick,
                                  body.data(), size_t(n))) {
        const log_kv kv[] = {log_kv_hex("crc16", v.crc16), log_kv_str("member", v.backhaul_member)};
        mac_log(LOG_WARN, "relay_backhaul_no_cluster", kv, std::size(kv));
        do_relay_carry_back(loop, true, now);
        return 0;
    }
    station_manager_counter_add(sm, "relay_accepts_received", 1);
    // From here a repeated selection is ignored as a duplicate, and relay_backhaul_tick fails the
    // carry if no result has come by the due time. The return of 0 leaves the MAC state alone, as
    // nothing is aired from here.
    v.transfer = true;
    v.backhaul_result_due = now + RELAY_BACKHAUL_WAIT_MS;
    const log_kv kv[] = {log_kv_str("member", v.backhaul_member), log_kv_str("orig", origin_of(v)),
                         log_kv_str("dest", v.dest), log_kv_hex("crc16", v.crc16), log_kv_i32("len", n)};
    mac_log(LOG_INFO, "relay_backhaul_handed", kv, std::size(kv));
    return 0;
}

}  // namespace

// Writes the outcome of a carry done for another member into the cluster journal: status 0 is
// delivered, anything else failed. It serves finished carries as well as bodies that were refused
// before a carry began. Null names are written as empty strings.
void relay_backhaul_result_journal(event_loop *loop, const char *orig, const char *dest, uint16_t crc16,
                                   unsigned status) {
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm) return;
    json_builder b;
    json_builder_create(&b, 160);
    json_builder_object_start(&b);
    json_builder_add_int(&b, "crc", crc16);
    json_builder_add_string(&b, "orig", orig ? orig : "");
    json_builder_add_string(&b, "dest", dest ? dest : "");
    json_builder_add_int(&b, "st", int(status));
    json_builder_object_end(&b);
    if (const char *t = json_builder_finish(&b)) station_manager_journal_append(sm, "bkhl_result", t);
    json_builder_free(&b);
}

bool relay_carry_inhibited(event_loop *loop) {
    relay_engine *eng = relay_engine_of(loop);
    return eng && eng->carry_inhibit;
}

// Clearing the logged flag as well lets the next inhibit be logged again, once for that hold.
void relay_carry_inhibit_lift(event_loop *loop) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng) return;
    eng->carry_inhibit = false;
    eng->carry_inhibit_logged = false;
}

// Tells whether a carry too long for the small-body limit must wait for the bulk lane, with the
// wait in ms in *hold. It only reads the place, so it can be asked repeatedly. A carry meant for
// another cluster member is never held, since that one does not use our air.
bool carry_bulk_held(event_loop *loop, uint64_t now, uint64_t *hold) {
    relay_engine *eng = relay_engine_of(loop);
    station_manager *sm = event_loop_get_station_manager(loop);
    if (hold) *hold = 0;
    if (!eng || !sm || eng->volunteer.backhaul_member[0]) return false;
    const int64_t len = stored_len(loop, eng->volunteer);
    // An absent body (length 0 or less) is not held either; the transfer then goes on and ends the
    // carry for want of a body.
    if (len <= int64_t(k_small_body)) return false;
    const nav_book *nav = air_nav(loop);
    if (nav_bulk_busy(nav, now)) {
        // The lane can count as busy although busy_until has passed; the hold is then 0 while the
        // result is still true, so callers must go by the result and not by *hold.
        const uint64_t until = nav->lanes[3].busy_until;
        if (hold) *hold = until > now ? until - now : 0;
        return true;
    }
    if (channel_plan_profile() == 1) return false;
    heard_filter f{};
    const int n = station_manager_heard_here_count(sm, platform_wall_ms() / 1000 - RELAY_COUNT_WINDOW_S, &f);
    // The number of stations heard lately is kept within 6 to 12 for the draw: 3 heard gives 6, 9
    // gives 9 and 20 gives 12.
    const uint32_t e = n < 7 ? 6 : uint32_t(std::min(n, 12));
    const uint32_t tag = slot_draw_hash(rx_own_callsign(loop), event_loop_member_salt(loop));
    // The draw is seeded from our callsign and member salt, so stations waiting for the same lane
    // tend to get different slots instead of starting together.
    const uint64_t h = nav_bulk_slot_hold_ms(nav, slot_draw_mix(tag ^ k_bulk_tag), e, now);
    if (hold) *hold = h;
    return h != 0;
}

// Starts the wait for the requester to send us the body. The wait is recorded twice with the same
// end: in the volunteer place, and in the receive sessions' handoff binding, which names the
// sender, destination and CRC to expect. relay_handoff_taken or relay_handoff_missed ends it.
void relay_await_handoff(event_loop *loop, uint64_t now, const char *chosen_by) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !eng->volunteer.active) return;
    relay_volunteer &v = eng->volunteer;
    v.awaiting_handoff = true;
    v.handoff_wait_end = now + relay_handoff_timeout_ms();
    handoff_binding &h = rx_sessions_of(loop)->handoff;
    // The deposit flag does not belong to this wait, so it is saved across the wipe of the
    // binding.
    const uint8_t deposit = h.deposit_carry;
    h = handoff_binding{};
    h.deposit_carry = deposit;
    h.active = 1;
    std::memcpy(h.sender, v.requester_packed, 6);
    text_copy(h.sender_text, sizeof h.sender_text, v.requester);
    text_copy(h.dest_text, sizeof h.dest_text, v.dest);
    h.crc16 = v.crc16;
    h.until_ms = v.handoff_wait_end;
    relay_log_relay_awaiting_handoff(loop, v.crc16, chosen_by);
}

// Starts the carry for the active place and returns the MAC state to take, or 0 when nothing went
// on the air: the carry was held, handed over, already running or ended as failed. A held carry
// stays in the place as stashed and this is called again for it, so the steps before the holds
// must bear repeating.
uint32_t do_relay_do_transfer(event_loop *loop, uint32_t, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!eng || !sm || !eng->volunteer.active) return 0;
    relay_volunteer &v = eng->volunteer;
    if (v.transfer) {
        const log_kv kv[] = {log_kv_hex("crc16", v.crc16)};
        mac_log(LOG_DEBUG, "relay_select_duplicate_ignored", kv, std::size(kv));
        return 0;
    }
    // An earlier record of this message as done must not stand while it is carried anew; a
    // successful end writes it again.
    relay_done_forget(loop, v.requester, v.dest, v.crc16, "new_carry");
    release_offer_quiet(loop, v);
    // Without the body the carry first waits for the requester's hand-off. relay_handoff_taken
    // clears both flags before it calls here again, so the wait is not started a second time for
    // the same body.
    if (v.need_body && !v.awaiting_handoff && stored_len(loop, v) <= 0) {
        relay_await_handoff(loop, now, "");
        return 0;
    }
    // Decided before the inhibit and lane checks: the other member does the airing, so the state
    // of our transmitter and lanes does not matter.
    if (v.backhaul_member[0]) return backhaul_hand(loop, v, now);
    if (relay_may_not_transmit(loop)) {
        if (!eng->carry_inhibit_logged) {
            const log_kv kv[] = {log_kv_str("from", v.requester), log_kv_str("dest", v.dest), log_kv_hex("crc16", v.crc16)};
            mac_log(LOG_INFO, "relay_carry_inhibit_hold", kv, std::size(kv));
            eng->carry_inhibit_logged = true;
        }
        // This flag marks a carry held by the inhibit, as opposed to one waiting for a lane, until
        // relay_carry_inhibit_lift clears it.
        eng->carry_inhibit = true;
        // The window starts at the first hold only, so a long inhibit does not keep pushing its
        // end forward.
        if (!v.stash_end) v.stash_end = now + relay_select_stash_ttl_ms();
        v.stashed = true;
        return 0;
    }
    if (!air_announce_lane_free(loop, now)) {
        stash_for(loop, v, now);
        const log_kv kv[] = {log_kv_str("from", v.requester), log_kv_hex("crc16", v.crc16), log_kv_u64("busy_ms", 0),
                             log_kv_u64("ttl_ms", v.stash_end - now)};
        mac_log(LOG_INFO, "relay_transfer_deferred_lanes_busy", kv, std::size(kv));
        return 0;
    }
    uint64_t hold = 0;
    // Asked after the announce lane, because a carry needs that lane free whatever its length,
    // while the bulk lane matters only to bodies over 160 bytes.
    if (carry_bulk_held(loop, now, &hold)) {
        stash_for(loop, v, now);
        const log_kv kv[] = {log_kv_str("from", v.requester), log_kv_hex("crc16", v.crc16), log_kv_u64("hold_ms", hold),
                             log_kv_u64("ttl_ms", v.stash_end - now)};
        mac_log(LOG_INFO, "relay_transfer_deferred_bulk_busy", kv, std::size(kv));
        return 0;
    }
    // Counted after the holds have passed, so a carry that was deferred several times still counts
    // as one accept.
    station_manager_counter_add(sm, "relay_accepts_received", 1);
    std::vector<uint8_t> body(k_body_max);
    int32_t kind = 0;
    const int n = station_manager_get_message_by_crc16(sm, v.crc16, origin_of(v), v.fetch ? nullptr : v.dest,
                                                       body.data(), body.size(), &kind);
    if (n <= 0) {
        const log_kv kv[] = {log_kv_hex("crc16", v.crc16), log_kv_str("dest", v.dest)};
        mac_log(LOG_WARN, "relay_transfer_no_body", kv, std::size(kv));
        do_relay_carry_back(loop, true, now);
        return 0;
    }
    // The length test catches a copy cut short, for example by the 40960-byte buffer; the CRC
    // catches a body that is not the message asked for.
    if (int64_t(n) < stored_len(loop, v) || !body_checks(v, body.data(), size_t(n))) {
        const log_kv kv[] = {log_kv_hex("crc16", v.crc16), log_kv_i32("got", n)};
        mac_log(LOG_WARN, "relay_transfer_body_load_failed", kv, std::size(kv));
        do_relay_carry_back(loop, true, now);
        return 0;
    }
    if (kind <= 0) kind = 2;
    const int tick = station_manager_message_tick_by_crc16(sm, v.crc16, origin_of(v), v.fetch ? nullptr : v.dest);
    // The place may hold the origin of an earlier try, so it is cleared before being worked out
    // again.
    v.orig_set = false;
    if (v.fetch) {
        // For a fetch the origin is the station whose mail was asked for, and the message CRC is
        // already the one made over that origin.
        v.orig_set = rx_pack_any(v.fetch_name, v.orig_packed);
        v.orig_crc16 = v.crc16;
    } else {
        char orig[16] = "";
        int32_t orig_crc = -1;
        // The requester may itself be relaying for someone else. The true origin is then used with
        // its own CRC, since the message CRC covers the sender and so differs from hop to hop. A
        // missing name, a CRC below 0 or a name that does not pack leaves the origin unset.
        if (station_manager_message_orig_by_crc16(sm, v.crc16, v.requester, v.dest, orig, sizeof orig, &orig_crc) &&
            orig[0] && orig_crc >= 0 && rx_pack_any(orig, v.orig_packed)) {
            v.orig_set = true;
            v.orig_crc16 = uint16_t(orig_crc);
            const log_kv kv[] = {log_kv_str("true_orig", orig), log_kv_hex("orig_crc16", v.orig_crc16)};
            mac_log(LOG_INFO, "relay_for_chained_orig", kv, std::size(kv));
        }
    }
    return do_relay_reoriginate(loop, body.data(), size_t(n), uint32_t(kind), tick, now);
}

// Sends a checked body onward as our own transmission, for a local carry and for one handed over
// by a cluster member. Returns the MAC state, or 0 on failure. For a failed row or start the carry
// has then already been ended and the place emptied, so the caller must not end it again.
uint32_t do_relay_reoriginate(event_loop *loop, const uint8_t *body, size_t len, uint32_t kind, int32_t tick,
                              uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!eng || !sm || !body || len == 0) return 0;
    relay_volunteer &v = eng->volunteer;
    // The mark ties the coming acknowledgement to this very send: relay_carry_acked ignores any
    // other mark. It is stored before the send starts, so it is in place whenever the answer
    // comes.
    const uint32_t mark = relay_send_mark_next(eng);
    v.transfer_mark = mark;
    const int64_t row = station_manager_outbox_add(sm, nullptr, v.dest, 0, body, len, OUTBOX_AIRING, int32_t(kind));
    // Row ids are kept in 32 bits from here on, so a larger id is refused and not cut down to the
    // number of some other row.
    if (row <= 0 || row > int64_t(UINT32_MAX)) {
        // A carry we cannot keep a row for is not aired: the requester learns it failed.
        const log_kv kv[] = {log_kv_str("dest", v.dest), log_kv_str("orig", v.requester), log_kv_hex("crc16", v.crc16)};
        mac_log(LOG_WARN, "relay_transfer_row_failed", kv, std::size(kv));
        do_relay_carry_back(loop, true, now);
        return 0;
    }
    station_manager_outbox_set_relay(sm, row);
    // Kept in the place so that do_relay_carry_back can close the row with the outcome.
    v.carried_tx_id = uint32_t(row);
    event_loop_publish_tx_status(loop, uint64_t(row), "airing", "relaying");
    v.transfer = true;
    {
        const log_kv kv[] = {log_kv_str("dest", v.dest), log_kv_str("orig", v.requester), log_kv_hex("crc16", v.crc16),
                             log_kv_u64("len", len)};
        mac_log(LOG_INFO, "relay_transfer_begin", kv, std::size(kv));
    }
    const uint32_t st =
        relay_begin_send(loop, v.dest, body, len, kind, 0, v.carried_tx_id, mark, tick >= 0 ? tick : -1);
    if (st) return st;
    const log_kv kv[] = {log_kv_str("dest", v.dest), log_kv_str("orig", v.requester), log_kv_hex("crc16", v.crc16)};
    mac_log(LOG_WARN, "relay_transfer_never_armed", kv, std::size(kv));
    relay_row_state(loop, v.carried_tx_id, OUTBOX_FAILED, "relay transmit failed to start", "failed");
    // The row has just been failed with its own note; dropping the id keeps do_relay_carry_back
    // from putting its general note over it.
    v.carried_tx_id = 0;
    do_relay_carry_back(loop, true, now);
    return 0;
}

// The one end of a carry. It settles the done record and the outbox row, reports the outcome by
// the path the request came in on, and empties the place. A second call finds the place inactive
// and does nothing.
void do_relay_carry_back(event_loop *loop, bool failed, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !eng->volunteer.active) return;
    relay_volunteer &v = eng->volunteer;
    station_manager *sm = event_loop_get_station_manager(loop);
    if (failed) {
        relay_done_forget(loop, v.requester, v.dest, v.crc16, "carry_failed");
        relay_row_state(loop, v.carried_tx_id, OUTBOX_FAILED, "relay delivery failed", "failed");
    } else {
        relay_done_note(loop, v.requester, v.dest, v.crc16, now);
        // A carry handed to another member has no outbox row here, so its id is 0 and there is
        // nothing to mark as sent.
        if (v.carried_tx_id && sm) {
            station_manager_outbox_set_state(sm, v.carried_tx_id, OUTBOX_SENT, nullptr);
            station_manager_outbox_note_reached(sm, v.carried_tx_id, v.dest, "gateway", "", "");
            event_loop_publish_tx_status(loop, v.carried_tx_id, "sent", nullptr);
        }
    }
    const uint8_t status = failed ? 1 : 0;
    const char *reason;
    // The asker is tested first because a carry for another member must answer through the
    // journal: that member, not we, deals with the requester on the air.
    if (v.backhaul_asker[0]) {
        // Carried for another member: the outcome goes back through the cluster journal.
        relay_backhaul_result_journal(loop, v.requester, v.dest, v.crc16, status);
        const log_kv kv[] = {log_kv_str("member", v.backhaul_asker), log_kv_str("orig", v.requester),
                             log_kv_hex("crc16", v.crc16), log_kv_u32("status", status)};
        mac_log(LOG_INFO, "relay_backhaul_result_journaled", kv, std::size(kv));
        reason = "backhaul_result";
    } else if (v.fetch) {
        const log_kv kv[] = {log_kv_str("to", v.fetch_name), log_kv_str("orig", v.requester), log_kv_hex("crc16", v.crc16),
                             log_kv_u32("status", status)};
        mac_log(LOG_INFO, "relay_fetch_carried", kv, std::size(kv));
        reason = "fetch_carried";
    } else if (do_relay_emit_result(loop, v.crc16, status, now, v.requester)) {
        relay_log_tx_relay_result(v.requester, v.crc16, status, false, false);
        reason = "result_carried";
    } else {
        // The result could not be sent now, so it is held in the database under the message CRC
        // and requester until the deferred lifetime has run out.
        if (sm)
            station_manager_relay_pending_hold(sm, v.crc16, v.requester, status,
                                               int64_t(now + message_lifetime_deferred_ms(loop, 0)));
        const log_kv kv[] = {log_kv_str("to", v.requester), log_kv_hex("crc16", v.crc16), log_kv_u32("status", status)};
        mac_log(LOG_INFO, "relay_result_held", kv, std::size(kv));
        reason = "result_held";
    }
    // Comes last because the reports above read the place. Callers hold references into the same
    // record and must not expect the carry's fields after this call.
    relay_volunteer_reset(loop, "volunteer_place_cleared", reason);
}

// Ends the carry as delivered when the addressee acknowledged the send with this mark. False means
// the acknowledgement was not for the carry, so the caller handles it as its own. A mark of 0
// never matches, nor does one left from an earlier carry.
bool relay_carry_acked(event_loop *loop, uint32_t send_mark, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !send_mark) return false;
    const relay_volunteer &v = eng->volunteer;
    if (!v.active || !v.transfer || v.transfer_mark != send_mark) return false;
    station_manager *sm = event_loop_get_station_manager(loop);
    if (sm) station_manager_counter_add(sm, "relay_frames_relayed", 1);
    do_relay_carry_back(loop, false, now);
    return true;
}

// Closes a carry that itself went out through a further relay, which uses the search and the
// volunteer place at once. The search is closed first, then the outcome is passed back to our own
// requester. The two CRCs are logged apart because each hop's message has its own.
bool relay_nested_hop_close(event_loop *loop, bool delivered, uint64_t now, const char *why) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng) return true;
    const relay_search &s = eng->search;
    const relay_volunteer &v = eng->volunteer;
    const log_kv kv[] = {log_kv_str("relay", s.best),        log_kv_str("dest", s.dest),
                         log_kv_str("orig", v.requester),    log_kv_hex("hop_crc16", s.crc16),
                         log_kv_hex("crc16", v.crc16),       log_kv_bool("delivered", delivered),
                         log_kv_str("why", why ? why : "")};
    // The log entries are taken from the search, so they must be built and written before it is
    // cleared.
    mac_log(LOG_INFO, "relay_nested_hop_closed", kv, std::size(kv));
    relay_search_clear(loop, eng);
    if (delivered) {
        station_manager *sm = event_loop_get_station_manager(loop);
        if (sm) station_manager_counter_add(sm, "relay_frames_relayed", 1);
        tx_pacing_note_success_logged(air_pacing(loop), now, "relay_orig_delivered");
    }
    do_relay_carry_back(loop, !delivered, now);
    return true;
}

// The body awaited from the requester has arrived. A message with another CRC, or one that comes
// when no hand-off is awaited, changes nothing. The carry starts at once if the MAC is idle, else
// it is stashed until the receive has closed.
void relay_handoff_taken(event_loop *loop, uint16_t crc16) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng) return;
    relay_volunteer &v = eng->volunteer;
    if (!v.active || !v.awaiting_handoff || v.crc16 != crc16) return;
    v.awaiting_handoff = false;
    v.need_body = false;
    const uint64_t now = platform_time_ms();
    if (event_loop_mac_state(loop) != MAC_STATE_IDLE) {
        // The body came in a receive still being closed: its acknowledgement to the requester goes
        // first, and the carry's ask once the air is ours again (an ask keyed now would have our own
        // acknowledgement cover the addressee's answer).
        stash_for(loop, v, now);
        const log_kv kv[] = {log_kv_str("from", v.requester), log_kv_str("dest", v.dest), log_kv_hex("crc16", v.crc16),
                             log_kv_str("state", mac_state_name(event_loop_mac_state(loop)))};
        mac_log(LOG_INFO, "relay_transfer_after_handoff_ack", kv, std::size(kv));
        return;
    }
    const uint32_t st = do_relay_do_transfer(loop, 0, now);
    // A state of 0 means the carry was held, handed over or ended, and the MAC stays idle.
    if (st) el_mac_state_set(loop, st, "HANDOFF", "RELAY_DO_TRANSFER");
}

// The awaited body came but was not accepted, so the carry ends as failed and the requester is
// told, instead of the place staying taken until the wait runs out.
void relay_handoff_missed(event_loop *loop, uint16_t crc16) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng) return;
    const relay_volunteer &v = eng->volunteer;
    if (!v.active || !v.awaiting_handoff || v.crc16 != crc16) return;
    const log_kv kv[] = {log_kv_str("from", v.requester), log_kv_str("dest", v.dest), log_kv_hex("crc16", crc16)};
    mac_log(LOG_WARN, "relay_handoff_body_refused", kv, std::size(kv));
    do_relay_carry_back(loop, true, platform_time_ms());
}

// Takes up a body that another cluster member handed us. Returns 1 when it was taken, 0 when the
// station is busy or inhibited and the item should be tried again, and -1 when it cannot be
// carried here. With -1 nothing has been reported, so the caller must journal the failure.
int relay_backhaul_exec(event_loop *loop, const char *orig, uint16_t crc16, const char *dest, int kind,
                        int tick, const uint8_t *body, size_t len, const char *member, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !event_loop_get_station_manager(loop) || !body || len == 0 || len > k_body_max) return -1;
    // Like a carry of our own, a body waits out a transmit inhibit (the tick gives it up later).
    if (eng->volunteer.active || eng->search.active || event_loop_mac_state(loop) != MAC_STATE_IDLE ||
        event_loop_tx_inhibited(loop))
        return 0;
    uint8_t from[6], to[6];
    // Names are refused when they would not fit with their terminator, because a shortened
    // callsign would send the carry or its result to the wrong station.
    if (relay_cannot_air(loop) || !orig || !dest || std::strlen(orig) >= sizeof eng->volunteer.requester ||
        std::strlen(dest) >= sizeof eng->volunteer.dest || !rx_pack_any(orig, from) || !rx_pack_any(dest, to))
        return -1;
    relay_volunteer &v = eng->volunteer;
    v = relay_volunteer{};
    v.active = true;
    v.crc16 = crc16;
    text_copy(v.requester, sizeof v.requester, orig);
    std::memcpy(v.requester_packed, from, 6);
    text_copy(v.dest, sizeof v.dest, dest);
    std::memcpy(v.dest_packed, to, 6);
    // Naming the asker is what makes do_relay_carry_back answer through the journal and not on the
    // air.
    text_copy(v.backhaul_asker, sizeof v.backhaul_asker, member ? member : "");
    const log_kv kv[] = {log_kv_str("member", v.backhaul_asker), log_kv_str("orig", orig),
                         log_kv_str("dest", dest), log_kv_hex("crc16", crc16), log_kv_u64("len", len)};
    mac_log(LOG_INFO, "relay_backhaul_exec", kv, std::size(kv));
    const uint32_t st = do_relay_reoriginate(loop, body, len, uint32_t(kind > 0 ? kind : 2), tick, now);
    if (st) el_mac_state_set(loop, st, "BACKHAUL", "RELAY_BACKHAUL_EXEC");
    // Also returned when the send failed to start: do_relay_carry_back has then journaled the
    // failure, and a second report from the caller would repeat it.
    return 1;
}

// Fails a carry whose member sent no result in time, then works through the items the cluster
// delivered. The timeout comes first, so a result that arrives after the due time finds the place
// empty and is logged as not ours.
void relay_backhaul_tick(event_loop *loop, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng) return;
    relay_volunteer &v = eng->volunteer;
    if (v.active && v.transfer && v.backhaul_member[0] && now >= v.backhaul_result_due) {
        const log_kv kv[] = {log_kv_str("member", v.backhaul_member), log_kv_hex("crc16", v.crc16)};
        mac_log(LOG_WARN, "relay_backhaul_result_timeout", kv, std::size(kv));
        do_relay_carry_back(loop, true, now);
    }
    // Up to four items a tick: results are applied, one body is re-originated, the rest wait.
    el_backhaul_item waiting[4];
    int n_waiting = 0;
    bool exec_done = false;
    for (int i = 0; i < 4; i++) {
        el_backhaul_item it;
        if (!el_cluster_backhaul_take(loop, &it)) break;
        if (it.type == EL_BACKHAUL_RESULT) {
            // Both the CRC and the member must match, so a late result of an earlier carry, or one
            // from a member we did not ask, cannot end the present one.
            const bool ours = v.active && v.transfer && v.backhaul_member[0] && v.crc16 == it.crc16 &&
                              std::strcmp(v.backhaul_member, it.member) == 0;
            const log_kv kv[] = {log_kv_str("member", it.member), log_kv_hex("crc16", it.crc16),
                                 log_kv_i32("status", it.status), log_kv_bool("ours", ours)};
            mac_log(LOG_INFO, "relay_backhaul_result", kv, std::size(kv));
            if (ours) do_relay_carry_back(loop, it.status != 0, now);
        } else if (it.type == EL_BACKHAUL_DEPOSIT_RESULT) {
            // Here a status other than 0 means success, the reverse of a carry result, and the
            // kind field brings the count logged as newc.
            const log_kv kv[] = {log_kv_str("member", it.member), log_kv_str("sender", it.orig),
                                 log_kv_hex("crc16", it.crc16), log_kv_bool("ok", it.status != 0),
                                 log_kv_i32("newc", it.kind)};
            log_write_kv(LOG_INFO, LOG_CAT_MAIL, "cluster_dep_result", kv, std::size(kv));
            sendq_mail_dep_result_apply(loop, it.orig, it.crc16, it.status != 0, it.kind);
        } else {
            // The member that handed it gives up after RELAY_BACKHAUL_WAIT_MS: an older body is not aired.
            const bool stale = now > it.accepted_ms + RELAY_BACKHAUL_WAIT_MS;
            // An item is stale from one millisecond past its wait; exactly at the limit it is
            // still tried. Once a body has been taken this tick, the others are put down as
            // waiting without being tried.
            const int r = stale ? -1
                          : exec_done
                              ? 0
                              : relay_backhaul_exec(loop, it.orig, it.crc16, it.dest, it.kind, it.tick,
                                                    it.body.data(), it.body.size(), it.member, now);
            if (r == 1) {
                exec_done = true;
            } else if (r == 0) {
                // Moved out of the loop's item, which ends with this pass; the array has four
                // places for at most four items taken, so it cannot overflow.
                waiting[n_waiting++] = std::move(it);
            } else {
                const log_kv kv[] = {log_kv_str("member", it.member), log_kv_str("orig", it.orig),
                                     log_kv_hex("crc16", it.crc16), log_kv_bool("stale", stale)};
                mac_log(LOG_WARN, "relay_backhaul_exec_refused", kv, std::size(kv));
                // Reporting the failure at once spares the other member from waiting out its full
                // time.
                relay_backhaul_result_journal(loop, it.orig, it.dest, it.crc16, 1);
            }
        }
    }
    // Back at the head in their order: the last one first.
    for (int i = n_waiting - 1; i >= 0; i--) {
        // With A and B waiting, B goes back first and A in front of it, so A is taken first next
        // time. An item the queue does not take back is reported as failed, or its member would
        // hear nothing until its timeout.
        if (el_cluster_backhaul_requeue_front(loop, &waiting[i])) continue;
        const log_kv kv[] = {log_kv_str("member", waiting[i].member), log_kv_str("orig", waiting[i].orig),
                             log_kv_hex("crc16", waiting[i].crc16)};
        mac_log(LOG_WARN, "relay_backhaul_exec_refused", kv, std::size(kv));
        relay_backhaul_result_journal(loop, waiting[i].orig, waiting[i].dest, waiting[i].crc16, 1);
    }
}
