/*
 * Takes one heard, already classified frame through three stages: a step chosen by its kind that
 * gathers facts, the MAC's decision in mac_route, and the follow-up that depends on that decision.
 * The facts in r->facts and the input are shared by the stages, so what a step writes there is
 * what the decision reads. Some frames end in the first stage, such as checkpoints, QSL probes and
 * acknowledgements of other stations' exchanges; they are handed to the send queue, the receive
 * sessions or the channel holds without a decision of their own. The own exchange is read afresh
 * through outstanding_get by each step that needs it, because it can change between steps.
 */
#include "daemon/mac/mac_exchange_route.h"

#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/air/nav_book.h"
#include "daemon/frames/burst_frame.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/loop/mac_word.h"
#include "daemon/mac/announce_decode.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/heard_links.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/mail_held_air.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/own_exchange.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/mac/mac_route.h"
#include "daemon/mac/rx_finalize.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/relay/relay_exec.h"
#include "daemon/relay/relay_route.h"
#include "daemon/relay/relay_search.h"
#include "daemon/rxsessions/rx_overhear.h"
#include "daemon/rxsessions/rx_qsl.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/inet_proxy.h"
#include "daemon/sendqueue/mail_held_asks.h"
#include "daemon/sendqueue/sendq_hear.h"
#include "daemon/stationdb/links.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/rts_timing.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_withdraw.h"
#include "daemon/nets/nets.h"

namespace {

// The own exchange as the router reads it: the loop's record, with the ask the send side keeps for
// the exchange it opened (its state is the one that counts).
bool outstanding_get(event_loop *loop, air_outstanding_view *out) {
    // False means there is no own exchange to read; the ask overlay is skipped then, and callers
    // must not compare against the view's peer or lane.
    if (!air_outstanding_get(loop, out)) return false;
    // Without a send-side ask the loop's own values stay in place. With one, all three ask fields
    // are replaced together, so that ask_pending cannot disagree with ask_state: states 1 and 2
    // count as pending, any other state does not.
    if (sendq_ask_view ask{}; sendq_hear_ask_view(loop, &ask)) {
        out->ask_state = int32_t(ask.state);
        out->named = ask.named;
        out->ask_pending = ask.state == 1 || ask.state == 2;
    }
    return true;
}

const char *lane_name_of(const announce_route *r) { return el_announce_lane_name(r->lane); }

void log_link(const char *via, const char *ch, const char *from, const char *to, bool strong) {
    log_kv kv[] = {log_kv_str("via", via), log_kv_str("ch", ch), log_kv_str("from", from), log_kv_str("to", to),
                   log_kv_bool("strong", strong), log_kv_bool("inferred", true)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_link_recorded", kv, std::size(kv));
}

// An opener names its addressee: the sender is heard talking to it (strong for bulk openers).
void infer_link(event_loop *loop, const announce_route *r, const mac_input *in) {
    station_manager *sm = event_loop_get_station_manager(loop);
    // A reserved address names no single station, so it cannot be the far end of a link.
    if (!sm || callsign_is_reserved(in->addressee)) return;
    char subject[16] = "";
    if (!in->sender_text[0] || !callsign_decompress(in->addressee, subject, sizeof subject) || !subject[0]) return;
    // A station that addresses itself would otherwise be recorded as a link to itself.
    if (std::strcmp(subject, in->sender_text) == 0) return;
    const bool strong = r->kind == FC_BULK_OPENER;
    link_record rec{};
    // The link is logged and published on a return of 0 alone; any other result leaves no trace
    // here.
    if (station_manager_record_link_inferred(sm, in->sender_text, subject, strong,
                                             int64_t(platform_wall_ms() / 1000), &rec) == 0) {
        log_link("inferred", lane_name_of(r), in->sender_text, subject, strong);
        air_links_publish(loop, &rec);
    }
}

// A separate presence event for the sender of an RTS, CTS or ACK, before the frame's own event.
void presence_first(event_loop *loop, mac_input *in) {
    // Built from fresh facts so that the frame's own facts in r->facts stay untouched for the
    // second decision. The input is the same object for both events, so this must run before the
    // frame's own mac_route.
    mac_facts presence{};
    presence.event = MAC_EV_RX_PRESENCE_AUTO_OP;
    presence.relay_dest_heard = relay_search_yields_to(loop, in->sender_text);
    mac_route(loop, &presence, in);
}

bool sender_is_own(event_loop *loop, const mac_input *in) {
    // When the own callsign does not pack there is nothing to compare with, and the sender counts
    // as another station.
    uint8_t own[6];
    return el_own_packed(loop, own) && std::memcmp(own, in->sender, 6) == 0;
}

void send_reply_heard(event_loop *loop, int32_t lane, const mac_input *in, const char *reply) {
    sendq_hear_reply(loop, lane, in, reply);
}

// The frame follows a CTS that named another station than this one.
bool reply_cts_names_other(event_loop *loop, const mac_input *in) {
    // Compares CRC-16 values, because the CTS carries the named station as a checksum and not as a
    // callsign. A frame that followed no CTS yields false, and so does an own callsign that does
    // not pack: the caller then relies on its other tests.
    uint8_t own[6];
    return in->follows_cts && el_own_packed(loop, own) && in->cts_named_crc != crc16(own, 6);
}

// A checkpoint answers the own segmented send when it comes from the exchange's peer on its lane;
// any other one that follows a CTS tells who is receiving (off the FZevra plan).
void checkpoint(event_loop *loop, const announce_route *r, mac_input *in) {
    // Every checkpoint counts as traffic, whether it is for this station or not, so this comes
    // before the frame is unpacked and judged.
    el_mac_note_traffic_frame(loop, in->now_ms);
    bulk_ckpt c{};
    unpack_bulk_ckpt(r->frame, &c);
    air_outstanding_view out{};
    // The order matters: outstanding_get fills the view that the peer and lane tests after it
    // read. A checkpoint from the right peer is still refused when the CTS before it named another
    // station, since the peer is then answering that one.
    const bool ours = sendq_hear_seg_active(loop) && in->sender_text[0] && outstanding_get(loop, &out) &&
                      std::memcmp(out.peer, in->sender, 6) == 0 && out.lane == r->lane &&
                      !reply_cts_names_other(loop, in);
    log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_i32("ours", ours ? 1 : 0),
                   log_kv_bool("good", c.complete)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_seg_ckpt_frame", kv, std::size(kv));
    if (ours) {
        sendq_hear_seg_checkpoint(loop, c.complete != 0, c.missing, c.frontier);
        return;
    }
    if (in->follows_cts && !sender_is_own(loop, in) && !el_on_fzevra()) send_reply_heard(loop, r->lane, in, "ckpt");
}

// How long our ask waited for this CTS: from the start of the answer window, 0 when it had none.
uint64_t cts_wait_ms(event_loop *loop, uint64_t now) {
    const uint64_t deadline = air_outstanding(loop)->deadline_ms;
    // Keeps the unsigned subtraction below from wrapping when the deadline is zero or shorter than
    // one answer window.
    if (deadline <= EL_CTS_WAIT_MS) return 0;
    // The deadline is the window's end, so its start lies one window length earlier. With a
    // deadline of EL_CTS_WAIT_MS + 1000 the start is 1000, and a CTS at 1400 waited 400 ms; a CTS
    // at or before the start gives 0.
    const uint64_t start = deadline - EL_CTS_WAIT_MS;
    return start < now ? now - start : 0;
}

void rts_cts_ask(event_loop *loop, announce_route *r, mac_input *in) {
    mac_facts &f = r->facts;
    // A bulk ask takes its own way: the asker is kept in the input and the send side hears of the
    // ask, with no separate presence event. An RTS or CTS raises that event first.
    if (r->kind == FC_BULK_ASK) {
        std::memcpy(in->asker, in->sender, 6);
        sendq_hear_ask_chain_for(loop, r->lane, in);
    } else {
        presence_first(loop, in);
    }
    uint8_t own[6];
    const bool own_packs = el_own_packed(loop, own);
    // The 0 is a filler and could equal a real checksum, so each use of own_crc below is guarded
    // by own_packs.
    const uint16_t own_crc = own_packs ? crc16(own, 6) : 0;
    air_outstanding_view out{};
    const bool active = outstanding_get(loop, &out);
    // Guarded by active, because the peer in the view means nothing without an own exchange.
    const bool from_addressee = active && std::memcmp(out.peer, in->sender, 6) == 0;
    f.asking = active && out.ask_state == 1;
    const bool from_us = sender_is_own(loop, in);
    if (r->kind == FC_PRESENCE_RTS || r->kind == FC_BULK_ASK) {
        f.rts_from_addressee = from_addressee;
        // Without a packed own callsign neither the crossing rule nor the addressee test can be
        // worked out, and both facts keep the values they came with.
        if (own_packs) {
            f.rts_crossing_yield = rts_crossing_we_yield(own, in->sender);
            // Our own transmission heard back must not look like a request to ourselves, hence the
            // sender test beside the checksum.
            f.rts_for_us = !from_us && in->rts_to_crc == own_crc;
        }
        return;
    }
    // CTS: the verdict belongs to the send side (none without it: no CTS is for an ask of ours).
    const char *reason = "no_ask";
    const uint32_t verdict = sendq_hear_cts_verdict(loop, in, r->lane, &reason);
    // Verdict 0 means the CTS is not for an ask of ours; 1 is go, 2 too weak and 3 not now. The
    // four facts below spell this out, so cts_ours is set together with exactly one of the others
    // for verdicts 1 to 3.
    in->cts_verdict = uint8_t(verdict);
    f.cts_ours = verdict != 0;
    f.cts_go = verdict == 1;
    f.cts_too_weak = verdict == 2;
    f.cts_not_now = verdict == 3;
    if (verdict != 0) {
        log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_str("verdict", cts_verdict_name(verdict)),
                       log_kv_u32("frames", in->cts_frames),
                       log_kv_str("unit", in->cts_unit == 1 ? "longburst" : "bulk"),
                       log_kv_u32("heard", in->cts_heard), log_kv_u64("wait_ms", cts_wait_ms(loop, in->now_ms)),
                       log_kv_u32("corr_id", out.corr_id)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_cts", kv, std::size(kv));
        reply_heard_note(loop, in);
    } else if (!from_us && own_packs && in->cts_named_crc == own_crc && (!from_addressee || f.asking)) {
        log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_str("why", reason ? reason : "no_ask")};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_cts_rejected", kv, std::size(kv));
    }
}

// True when the reply is this station's exchange's and the frame goes on to the MAC; false stops.
bool ack_dnak(event_loop *loop, announce_route *r, mac_input *in) {
    mac_facts &f = r->facts;
    const bool is_ack = r->kind == FC_PRESENCE_ACK;
    const uint64_t now = in->now_ms;
    // Must precede the matching below, since several paths stop the frame there and the sender's
    // presence would be lost with it.
    if (is_ack) presence_first(loop, in);
    // A say-again for a broadcast answers no exchange of ours, so it is heard here, before the
    // frame is stopped as another exchange's.
    if (!is_ack) sendq_hear_say_again(loop, f.dnak_is_bulk != 0, f.dnak_missing, in);
    // The peer's figure of how it hears us, and with an ACK whether it took our message.
    if (is_ack && in->reply_level != 0) reply_heard_note(loop, in);
    air_outstanding_view out{};
    const bool active = outstanding_get(loop, &out);
    bool check = false;
    // Here check means the reply may belong to the own exchange; lane and, for an ACK, the echo
    // are still to be tested.
    if (active && std::memcmp(out.peer, in->sender, 6) == 0) {
        // An ACK from the peer is a candidate in any ask state, as its echo is checked later. A
        // DNAK has no echo test, so the ask state decides: it counts when no ask is pending. While
        // a named ask is in state 1 it also counts if it is a bulk DNAK that follows a CTS; in
        // state 2 it does not.
        if (is_ack)
            check = true;
        else if (out.named)
            check = !out.ask_pending || (out.ask_state == 1 && f.dnak_is_bulk && in->follows_cts);
        else
            check = !out.ask_pending;
    }
    // The peer may be sending the DNAK to another asker. Clearing check does not drop the frame:
    // it goes on to the handling of other stations' exchanges below, where it can still reveal a
    // relay destination or hold the channel.
    if (check && !is_ack && in->follows_cts) {
        uint8_t own[6];
        if (el_own_packed(loop, own) && in->cts_named_crc != crc16(own, 6)) {
            log_kv kv[] = {log_kv_str("kind", "DNAK"), log_kv_str("from", in->sender_text),
                           log_kv_u32("asker_id", in->cts_named_crc)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_reply_echo_other", kv, std::size(kv));
            check = false;
        }
    }
    if (check) {
        // A negative lane in the view means that none is fixed, and then a reply on any lane
        // passes.
        if (out.lane >= 0 && out.lane != r->lane) {
            log_kv kv[] = {log_kv_str("kind", is_ack ? "ACK" : "DNAK"), log_kv_str("from", in->sender_text),
                           log_kv_str("ch", lane_name_of(r)), log_kv_i32("ours", out.lane)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_reply_wrong_channel_ignored", kv, std::size(kv));
            return false;
        }
        // For a DNAK the peer, ask state and lane are all the proof there is, so it is accepted
        // here.
        if (!is_ack) {
            f.ack_matches_our_transmission = 1;
            return true;
        }
        const tx_outstanding &o = *air_outstanding(loop);
        if (tx_outstanding_ack_echo_ours(&o, in->ack_crc)) {
            // Result 3 is accepted like any other echo of ours; it differs just in being logged,
            // with the round, so that the match can be followed later.
            if (tx_outstanding_ack_echo(&o, in->ack_crc) == 3) {
                log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_hex("echo", in->ack_crc),
                               log_kv_hex("ours", o.echo_id), log_kv_u32("round", o.dnak.round),
                               log_kv_u32("corr_id", o.corr_id)};
                log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_reply_repair_echo_taken", kv, std::size(kv));
            }
            f.ack_matches_our_transmission = 1;
            // Tells the MAC that the series goes on. With a frame_count of 4, a next_index of 3
            // leaves one frame to send and sets the fact, while 4 leaves none. A pending ask
            // suppresses it.
            if (out.series_active && !out.ask_pending && out.next_index < out.frame_count) f.series_has_next = 1;
            return true;
        }
        // The peer can acknowledge a message set aside for a relay instead of the one now
        // outstanding. That is tested before the ACK is written off as belonging to the wrong
        // exchange.
        if (relay_ack_for_set_aside(loop, in->sender_text, in->ack_crc)) {
            f.relay_ack_for_search = 1;
            return true;
        }
        log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_hex("echo", in->ack_crc),
                       log_kv_hex("ours", o.echo_id), log_kv_u32("round", o.dnak.round)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_reply_wrong_exchange_ignored", kv, std::size(kv));
        return false;
    }
    // Not ours, unless it settles our relay search: the destination acknowledges the message we
    // set aside for a relay, or answers another station and so is heard.
    if (is_ack && relay_ack_for_set_aside(loop, in->sender_text, in->ack_crc)) {
        f.relay_ack_for_search = 1;
        return true;
    }
    if (!is_ack && relay_search_yields_to(loop, in->sender_text)) {
        f.relay_dest_heard = 1;
        return true;
    }
    // Others' exchange holds the channel.
    if (!is_ack) {
        // On the FZevra plan the channel is held for one codeword plus 150 ms, so a codeword of
        // 1000 ms holds it for 1150. Off that plan no hold is set here; the send side is told of
        // the reply instead, provided it followed a CTS.
        if (el_on_fzevra()) {
            const uint64_t busy = el_fzevra_codeword_ms() + 150;
            air_nav_hold(loop, r->lane, now + busy, nullptr, 0);
            // A bulk DNAK also holds lane 3, besides the lane it was heard on. Neither hold names
            // a station that is exempt from it.
            if (f.dnak_is_bulk) air_nav_hold(loop, 3, now + busy, nullptr, 0);
            log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_bool("bulk", f.dnak_is_bulk),
                           log_kv_u64("busy_ms", busy)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "mac_observe_dnak_nav", kv, std::size(kv));
        } else if (in->follows_cts) {
            send_reply_heard(loop, r->lane, in, "dnak");
        }
        return false;
    }
    // Nothing is left to come, so this ACK closes the other stations' exchange and no hold is
    // needed. The held mail hears of it first, because that can raise the asks which the next call
    // runs.
    if (in->ack_chunks_left == 0) {
        mail_held_ack_heard(nets_of(loop), in->sender_text, in->msg_crc);
        sendq_mail_held_asks_run(loop);
        sendq_hear_ack(loop, r->lane, in);
        return false;
    }
    // Held for its sender, so that its own ask once the chunks are in is not held against it, and
    // its last acknowledgement ends the hold.
    const uint64_t busy = chunk_ack_peer_busy_ms();
    // The hold names its holder by the CRC-16 of the packed callsign, unlike the DNAK holds above,
    // which name nobody.
    const uint16_t holder = crc16(in->sender, 6);
    air_nav_hold(loop, r->lane, now + busy, &holder, 1);
    sendq_hear_peer_receiving(loop, in->sender_text, now + busy);
    log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_u32("chunks_left", in->ack_chunks_left),
                   log_kv_u64("busy_ms", busy)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "mac_observe_ack_nav", kv, std::size(kv));
    return false;
}

// The sender's short-burst session decides the session facts; false drops the frame.
bool shortburst_facts(event_loop *loop, announce_route *r, mac_input *in, bool *overheard) {
    mac_facts &f = r->facts;
    const unsigned index = in->sb_segment_index;
    uint32_t count = 0;
    uint64_t received = 0;
    const bool has = rx_sb_session_view(loop, in->sender, &count, &received, overheard);
    // A session without a known frame count cannot judge an index, so it is treated below as if
    // there were none.
    if (has && count > 0) {
        if (index >= count) {
            log_write(LOG_DEBUG, LOG_CAT_MAC, "SHORTBURST f%u out of range (frame_count=%u); dropped", index, count);
            return false;
        }
        // A session that is merely overheard passes without session facts; the frame is fed to it
        // after the decision, once the caller sees this flag.
        if (*overheard) return true;
        const uint64_t bit = uint64_t(1) << index;
        // Shifting a 64-bit value by 64 is undefined in C++, so a count of 64 or more takes the
        // all-ones mask directly.
        const uint64_t full = count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
        // With 3 frames and received 0b011, index 2 gives the bit 0b100: the frame is new and
        // completes the mask 0b111. Heard again with received 0b111, it is no longer new, yet the
        // session still reads as complete.
        f.belongs_active_session = (received & bit) == 0;
        f.session_complete = ((received | bit) & full) == full;
        return true;
    }
    // Without a sized session just frame 0 may go on to the MAC, with the session facts left as
    // they came; a later frame cannot be placed and is dropped.
    if (index != 0) {
        log_write(LOG_DEBUG, LOG_CAT_MAC, "SHORTBURST f%u has no sized session; dropped", index);
        return false;
    }
    return true;
}

void complete_facts(event_loop *loop, announce_route *r, mac_input *) {
    // Adds the facts that depend on the send queue and the receive sessions. It runs last before
    // the decision because it reads ack_matches_our_transmission, which ack_dnak sets, and because
    // the state it reads should be current.
    mac_facts &f = r->facts;
    air_outstanding_view out{};
    const bool active = outstanding_get(loop, &out);
    sendq *sq = sendq_of_loop(loop);
    if ((f.event == MAC_EV_RX_BULK_OPENER || f.event == MAC_EV_RX_SB_OPENER) && sq)
        f.own_burst_withdrawable = sendq_own_burst_withdrawable(sq) ? 1 : 0;
    if (f.event == MAC_EV_RX_BULK_DNAK && f.ack_matches_our_transmission) {
        if (sq) f.own_repair_pending = sendq_own_repair_pending(sq) ? 1 : 0;
        // True while a named ask to this peer is still in state 1, the case in which ack_dnak lets
        // a DNAK through despite a pending ask.
        f.ask_named_out = active && out.named && out.ask_state == 1;
    }
    if (f.event == MAC_EV_RX_BULK_ACK && f.ack_matches_our_transmission)
        f.rx_lane_live = rx_any_session_active(loop);
}

// Must run after mac_route, since it reads the action left in the input.
void after_decision(event_loop *loop, announce_route *r, mac_input *in, bool sb_overheard) {
    const mac_facts &f = r->facts;
    if (f.event == MAC_EV_RX_BULK_OPENER || f.event == MAC_EV_RX_SB_OPENER) {
        const bool bulk = f.event == MAC_EV_RX_BULK_OPENER;
        // An opener for this station from the station it granted uses the grant up.
        if (f.for_us && !callsign_is_reserved(in->addressee)) sendq_hear_opener(loop, in->sender);
        bool passive = in->action == MAC_ACT_RX_BROADCAST_PASSIVE;
        // A passively followed bulk broadcast gives way to a bulk session already running. This
        // clears passive alone: an opener with opener_nav set still reaches the overhearing below.
        if (bulk && passive && rx_bulk_any_active(loop)) {
            log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_str("why", "bulk_lane_busy")};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "bcast_passive_skipped", kv, std::size(kv));
            passive = false;
        }
        // The relay bindings hear of the opener first, then the receive sessions open it.
        if ((f.opener_nav || passive) && rx_sessions_of(loop)) {
            if (bulk) {
                relay_opener_heard(loop, in, rx_bulk_opener_window_ms(loop, in->frame_count), "bulk");
                overhear_open_bulk(loop, in);
            } else {
                relay_opener_heard(loop, in, rx_sb_opener_window_ms(loop), "sb");
                // Fetched before the session is opened, because the relay-for details are handed
                // over with the opening.
                const link_note relay_for = mac_relay_for_at_opener(loop, in);
                overhear_open_sb(loop, in, &relay_for);
            }
        }
        return;
    }
    if (r->kind == FC_SHORTBURST_DATA && sb_overheard) overhear_feed_sb(loop, in);
}

// A QSL probe that names this station goes to the receive sessions, which answer it.
void qsl(event_loop *loop, const announce_route *r, const mac_input *in) {
    bulk_qsl q{};
    uint8_t own[6];
    // The tests run in order: the probe must unpack before its callsign can be compared, and any
    // failure ends it without an answer.
    if (!r->frame || unpack_bulk_qsl(r->frame, &q) != 0 || !el_own_packed(loop, own) ||
        std::memcmp(own, q.callsign, 6) != 0)
        return;
    rx_qsl_answer(loop, in->sender, q.msg_crc, q.kind == 1, r->lane, in->now_ms);
}

}  // namespace

void mac_exchange_route(event_loop *loop, announce_route *r, mac_input *in) {
    mac_facts &f = r->facts;
    const uint64_t now = in->now_ms;
    bool sb_overheard = false;
    // In this switch a return ends the frame's path, with whatever the step has already done
    // standing, while a break carries it on to the decision.
    switch (r->kind) {
        case FC_BULK_OPENER:
        case FC_BULK_SB_OPENER:
            // These three run for every opener, whoever it is addressed to and whatever the MAC
            // decides afterwards.
            relay_for_probe_then_opener(loop, r->lane, in->sender, now);
            infer_link(loop, r, in);
            relay_carrier_data_heard(loop, r, in);
            break;
        case FC_BULK_LONGBURST:
            relay_carrier_data_heard(loop, r, in);
            break;
        case FC_BULK_CKPT:
            checkpoint(loop, r, in);
            return;
        case FC_BULK_QSL:
            el_mac_note_traffic_frame(loop, now);
            qsl(loop, r, in);
            return;
        case FC_BULK_INET_REQ:
            // Counted as traffic even when the frame's bytes are absent and no request can be
            // passed on.
            el_mac_note_traffic_frame(loop, now);
            if (r->frame) sendq_inet_req_heard(loop, in->sender, r->frame);
            return;
        case FC_PRESENCE_RTS:
        case FC_PRESENCE_CTS:
        case FC_BULK_ASK:
            rts_cts_ask(loop, r, in);
            break;
        case FC_PRESENCE_ACK:
        case FC_BULK_DNAK:
            if (!ack_dnak(loop, r, in)) return;
            break;
        case FC_SHORTBURST_DATA:
            relay_carrier_data_heard(loop, r, in);
            // The relay side has heard of the data by now, so a frame dropped here for its index
            // has still counted there.
            if (!shortburst_facts(loop, r, in, &sb_overheard)) return;
            break;
        case FC_RELAY_REQUEST:
        case FC_RELAY_OFFER:
        case FC_RELAY_SELECT:
        case FC_RELAY_FOR:
        case FC_RELAY_HANDOFF:
        case FC_RELAY_RESULT:
        case FC_MAIL_TAKEN:
        case FC_MAIL_QRY:
        case FC_MAIL_AVAIL:
        case FC_MAIL_GET:
            if (!relay_route(loop, r, in)) return;
            break;
        default:
            break;
    }
    // Comes after the switch so that kinds without a MAC event still get their side effects, such
    // as the relay bookkeeping, before they stop.
    if (f.event == FRAME_CHAIN_NO_EVENT) return;
    // The destination of our relay search heard on the air makes the search moot.
    if (f.event == MAC_EV_RX_PRESENCE_AUTO_OP) f.relay_dest_heard = relay_search_yields_to(loop, in->sender_text);
    // These three calls depend on their order: the facts must be complete before the decision, and
    // the follow-up needs its outcome.
    complete_facts(loop, r, in);
    mac_route(loop, &f, in);
    after_decision(loop, r, in, sb_overheard);
}
