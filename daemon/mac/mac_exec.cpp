#include "daemon/mac/mac_exec.h"
#include "daemon/sendqueue/presence_exec.h"

#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/pacing.h"
#include "daemon/air/slot_draw.h"
#include "daemon/sendqueue/bcast_repair.h"
#include "daemon/sendqueue/own_cancel_run.h"
#include "daemon/relay/relay_for.h"
#include "daemon/sendqueue/rts_answer_exec.h"
#include "daemon/relay/relay_exec.h"
#include "daemon/mac/rx_finalize.h"
#include "daemon/sendqueue/send_queue.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_ask.h"
#include "daemon/sendqueue/tx_repair.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/sendqueue/tx_longburst.h"
#include "daemon/sendqueue/tx_retry.h"
#include "daemon/sendqueue/tx_withdraw.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/rules/mac_input.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/outstanding.h"
#include "daemon/rules/rts_timing.h"

namespace {

constexpr uint64_t k_reply_window_asking_ms = 3000;
constexpr uint32_t k_stagger_tag = 0x78656E64;  // "xend"
constexpr uint32_t k_stagger_unit_ms = 400;

void mac_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_MAC, event, kv, n);
}

// No executor for this action here: never left in a transmit state.
uint32_t no_executor(uint32_t action, uint32_t proposed) {
    if (proposed > MAC_STATE_RX_TRANSMISSION) {
        const log_kv kv[] = {log_kv_str("action", mac_action_name(action)), log_kv_str("next", mac_state_name(proposed))};
        mac_log(LOG_WARN, "mac_action_clamp_to_idle", kv, std::size(kv));
        return MAC_STATE_IDLE;
    }
    const log_kv kv[] = {log_kv_str("action", mac_action_name(action))};
    mac_log(LOG_WARN, "mac_action_no_executor", kv, std::size(kv));
    return proposed;
}

// HOLD_CLIENT_SEND: the channel is busy; the send waits at the head of the queue again.
uint32_t hold_client_send(sendq *sq) {
    send_request *send = sq->pending;
    sq->pending = nullptr;
    if (send) {
        const log_kv kv[] = {log_kv_u32("corr_id", send->tag)};
        mac_log(LOG_INFO, "tx_held_channel_busy", kv, std::size(kv));
        air_outbox_row_update(sq->loop, send->id, OUTBOX_PENDING, nullptr, "queued");
        csq_push_front(air_client_send_queue(sq->loop), send);
    }
    return MAC_STATE_IDLE;
}

uint32_t start_reply_window(sendq *sq) {
    tx_outstanding &x = *air_outstanding(sq->loop);
    const uint64_t window = x.active && x.ask_state == 1 ? k_reply_window_asking_ms : REPLY_WINDOW_MS;
    if (x.active) {
        if (x.ask_state == 3) {
            x.ask_state = 4;
        }
        sendq_retries_cut_unheard(sq);
        sendq_reply_deadline_set(sq, platform_time_ms() + window);
    }
    const log_kv kv[] = {log_kv_u64("window_ms", window), log_kv_u32("retries", x.retries_left),
                         log_kv_str("to", x.dest)};
    mac_log(LOG_DEBUG, "mac_wait_reply_armed", kv, std::size(kv));
    return MAC_STATE_WAIT_REPLY;
}

uint32_t transmission_done_idle(sendq *sq) {
    if (tx_longburst_end_of_air_ends(air_longburst(sq->loop))) tx_longburst_clear(sq);
    if (air_outstanding(sq->loop)->active && air_outstanding(sq->loop)->dest_reserved) sendq_exchange_clear(sq);
    bcast_repair_open_window(sq, platform_time_ms());  // a staged broadcast has aired
    return MAC_STATE_IDLE;
}

uint32_t retry_rebuild(sendq *sq) {
    tx_outstanding &x = *air_outstanding(sq->loop);
    if (x.active && x.retries_left > 0) {
        x.retry_armed = 1;
        x.retry_ms = 0;
        // Nothing is owed an answer while the retry waits for its slot: a beacon keyed meanwhile
        // opens no reply wait (the retry's own keying asks for one again).
        sq->expects_answer = 0;
        const log_kv kv[] = {log_kv_u64("window_ms", REPLY_WINDOW_MS),
                             log_kv_u32("retries", x.retries_left), log_kv_str("to", x.dest),
                             log_kv_u32("corr_id", x.corr_id)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_wait_reply_timeout_retry_parked", kv, std::size(kv));
    } else {
        sendq_exchange_clear(sq);
    }
    return MAC_STATE_IDLE;
}

}  // namespace

void mac_drain_exchange_end_stagger(sendq *sq, const char *why, uint32_t entropy, uint32_t base_ms,
                                    uint32_t floor_ms) {
    const uint64_t now = platform_time_ms();
    const uint32_t draw = air_slot_draw(sq->loop, entropy, k_stagger_tag, k_stagger_unit_ms, 0, 1, SLOT_DRAW_EVEN);
    const uint64_t until = now + draw + base_ms + floor_ms;
    if (until > sq->exchange_end_hold_ms) {
        sq->exchange_end_hold_ms = until;
        sendq_holds_publish(sq);
    }
    const log_kv kv[] = {log_kv_str("why", why), log_kv_u32("base_ms", base_ms), log_kv_u32("floor_ms", floor_ms),
                         log_kv_u32("draw_ms", draw)};
    mac_log(LOG_INFO, "drain_exchange_end_stagger", kv, std::size(kv));
}

uint32_t do_ack_success(sendq *sq, uint32_t keep) {
    event_loop *loop = sq->loop;
    const uint32_t state = sendq_tx_exchange_settle(sq, "ack", keep);
    station_manager *sm = event_loop_get_station_manager(loop);
    if (sm) station_manager_counter_add(sm, "acks_received", 1);
    const tx_outstanding &x = *air_outstanding(sq->loop);
    if (sm && x.tx_id) station_manager_outbox_note_aired(sm, x.tx_id, -1);
    // A bulk (or long-burst) exchange got through: the contention back-off eases.
    if (!x.shortburst || air_longburst(loop)->active)
        tx_pacing_note_success_logged(air_pacing(loop), platform_time_ms(), "bulk_ack");
    if (const tx_longburst &lb = *air_longburst(loop); lb.active) {
        const log_kv kv[] = {log_kv_u32("final_idx", lb.chunk_index),
                             log_kv_u32("chunk_count", lb.chunk_count), log_kv_str("from", x.dest),
                             log_kv_u32("corr_id", x.corr_id)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_longburst_series_done", kv, std::size(kv));
        tx_longburst_clear(sq);
    } else {
        const log_kv kv[] = {log_kv_str("from", x.dest), log_kv_u32("corr_id", x.corr_id)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_bulk_ack_delivered", kv, std::size(kv));
    }
    mac_drain_exchange_end_stagger(sq, "ack_delivered", x.corr_id, 0, 0);
    // A mail brought from the mail server, carried as courier or held: its role is told it arrived.
    sendq_mail_roles_acked(loop, x.corr_id);
    // A hand-off taken by the chosen relay is not delivered yet: the relay's result settles it.
    // The row and who holds it are written before the notice, so a client that reloads on the
    // notice reads it sent and acknowledged (no later event would make it ask again).
    if (sendq_relay_acked(sq, platform_time_ms()) != 2) {
        if (x.tx_id) {
            air_outbox_row_update(loop, x.tx_id, OUTBOX_SENT, nullptr, nullptr);
            if (sm) station_manager_outbox_note_reached(sm, x.tx_id, x.dest, "gateway", "", "");
            event_loop_publish_tx_status(loop, x.tx_id, "sent", nullptr);
        }
        event_loop_notify(loop, 0, "message_acked", "Message acknowledged");
    }
    // The delivered send is finished with.
    if (sq->airing && sq->airing->id == x.tx_id) {
        send_request_free(sq->airing);
        sq->airing = nullptr;
        sq->airing_seq = 0;
    }
    sendq_exchange_clear(sq);
    return state;
}

bool mac_exec_receive(event_loop *loop, sendq *sq, uint32_t action, uint32_t proposed, const mac_facts *facts,
                      mac_input *input, uint32_t *reached) {
    uint32_t r = proposed;
    switch (action) {
        case MAC_ACT_NONE:
        case MAC_ACT_RX_BROADCAST_PASSIVE:
            break;
        case MAC_ACT_OPEN_RX_BULK:
            r = rx_act_open_bulk(loop, sq, input);
            break;
        case MAC_ACT_OPEN_RX_SHORTBURST:
            r = rx_act_open_sb(loop, sq, input);
            break;
        case MAC_ACT_OPEN_RX_LONGBURST:
            r = rx_act_open_lb(loop, input, proposed);
            break;
        case MAC_ACT_BULK_PLACE_FRAME:
            r = rx_act_bulk_place(loop, input);
            break;
        case MAC_ACT_BULK_COMPLETE_DELIVER:
            r = rx_act_bulk_complete(loop, input);
            break;
        case MAC_ACT_SB_PLACE_FRAME:
            r = rx_act_sb_place(loop, input);
            break;
        case MAC_ACT_SB_COMPLETE_DELIVER:
            r = rx_act_sb_complete(loop, sq, input);
            break;
        case MAC_ACT_FINALIZE_ACK_OR_DNAK:
            r = rx_act_finalize(loop, sq, input);
            break;
        case MAC_ACT_DROP_SESSION:
            r = rx_act_drop_sessions(loop);
            break;
        case MAC_ACT_RX_ABORT_RECOVER:
            r = rx_act_abort_recover(loop, facts, input);
            break;
        default:
            return false;
    }
    *reached = r;
    return true;
}

namespace {

uint32_t exec_step(sendq *sq, uint32_t action, uint32_t proposed, const mac_facts *facts, mac_input *input) {
    if (uint32_t reached = proposed; mac_exec_receive(sq->loop, sq, action, proposed, facts, input, &reached))
        return reached;
    switch (action) {
        case MAC_ACT_BEGIN_TRANSMISSION:
            return do_begin_transmission(sq, proposed, facts, input);
        case MAC_ACT_HOLD_CLIENT_SEND:
            return hold_client_send(sq);
        case MAC_ACT_SCHEDULE_GEOPOLL_RESPONSE:
            return do_schedule_geopoll_response(sq, input);
        case MAC_ACT_HEARDLIST_CONVERGED:
            return do_heardlist_converged(sq, proposed, input);
        case MAC_ACT_ALONE_GIVEUP_ADVISORY:
            return do_alone_giveup_advisory(sq, proposed, input);
        case MAC_ACT_EMIT_PRESENCE_BEACON:
            return do_emit_presence_beacon(sq, proposed, input);
        case MAC_ACT_START_REPLY_WINDOW:
            return start_reply_window(sq);
        case MAC_ACT_ABORT_TX:
            return sendq_own_cancel_run(sq, input ? int64_t(input->tx_id) : 0, facts && facts->cancel_scope,
                                        facts && facts->cancel_emergency, input ? input->time_ms : 0);
        case MAC_ACT_TRANSMISSION_DONE_IDLE:
            return transmission_done_idle(sq);
        case MAC_ACT_ABORT_TRANSMISSION_YIELD:
            mac_log(LOG_DEBUG, "tx_yield_ch_busy", nullptr, 0);
            return MAC_STATE_IDLE;
        case MAC_ACT_ACK_SUCCESS_DELIVER:
            return do_ack_success(sq, MAC_STATE_IDLE);
        case MAC_ACT_ACK_SUCCESS_STAY:
            return do_ack_success(sq, proposed);
        case MAC_ACT_SERIES_ADVANCE:
            // A relay's note settles the exchange before the series goes on.
            if (relay_settles_note(sq->loop, "series",
                                   input && input->time_ms ? input->time_ms : platform_time_ms()))
                return MAC_STATE_IDLE;
            return do_series_advance(sq, input);
        case MAC_ACT_SERIES_ADVANCE_PARKED:
            if (!relay_settles_note(sq->loop, "series", platform_time_ms()))
                return do_series_advance_parked(sq, proposed);
            return sendq_series_settled_state(sq, proposed);
        case MAC_ACT_RETRY_REBUILD:
            return retry_rebuild(sq);
        case MAC_ACT_ANSWER_RTS:
            return sendq_rts_answer(sq, proposed, input);
        case MAC_ACT_SEND_ASKED:
            sq->repair.rec = sendq_repair_rec{};  // a repair pending on the ask is forgotten
            return sendq_ask_send(sq, input);
        case MAC_ACT_BULK_RETRANSMIT:
            return tx_repair_dnak_action(sq, true, facts, input);
        case MAC_ACT_SB_RETRANSMIT:
            return tx_repair_dnak_action(sq, false, facts, input);
        case MAC_ACT_DNAK_HOLD:
            return tx_repair_dnak_hold(sq, proposed, facts, input);
        case MAC_ACT_ASK_DNAK_ANSWER:
            return tx_repair_ask_dnak_answer(sq, facts, input);
        case MAC_ACT_TX_QSL_PROBE:
            return do_tx_qsl_probe(sq);
        case MAC_ACT_QSL_REASK:
            if (air_outstanding(sq->loop)->active && relay_settles_note(sq->loop, "qsl_ask", platform_time_ms()))
                return MAC_STATE_IDLE;
            return do_qsl_reask(sq, input);
        case MAC_ACT_ASK_PARK:
            sendq_ask_park(sq, "silence");
            return MAC_STATE_IDLE;
        case MAC_ACT_RELAY_ESCALATE:
            // The relay search takes the exchange over when it can; else the exchange is given up.
            return do_relay_escalate(sq, "no_reply");
        case MAC_ACT_REFRESH_IDENTITY_BINDING: {
            const log_kv kv[] = {log_kv_str("from", air_outstanding(sq->loop)->dest)};
            mac_log(LOG_DEBUG, "mac_wait_reply_refresh", kv, std::size(kv));
            return MAC_STATE_WAIT_REPLY;
        }
        case MAC_ACT_RELAY_BACKPATH_STUB: {
            const log_kv kv[] = {log_kv_str("state", "MAC_RELAY")};
            log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "relay_rival_request_ignored", kv, std::size(kv));
            return proposed;
        }
        default: {
            uint32_t reached = proposed;
            if (sendq_relay_exec(sq, action, proposed, input, &reached)) return reached;
            return no_executor(action, proposed);
        }
    }
}

}  // namespace

uint32_t mac_exec(sendq *sq, uint32_t action, uint32_t proposed, const mac_facts *facts, mac_input *input) {
    if (!sq) return no_executor(action, proposed);
    const uint32_t reached = exec_step(sq, action, proposed, facts, input);
    relay_take_handback(sq);
    // An exchange the step gave up on goes to the relay engine, whose state it takes.
    if (sq->escalation) return relay_take_escalation(sq, platform_time_ms());
    return reached;
}
