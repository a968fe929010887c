#include "daemon/core/rx_wiring.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/platform.h"
#include "daemon/core/cmd_stations.h"
#include "daemon/frames/burst_table.h"
#include "daemon/loop/chain_listen.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/mac_emit.h"
#include "daemon/loop/msg_times.h"
#include "daemon/loop/recent_deliveries.h"
#include "daemon/modem/fzevra_ofdm.h"
#include "daemon/modem/fzevra_sc.h"
#include "daemon/receiver/receiver.h"
#include "daemon/rxsessions/orphan_bulk.h"
#include "daemon/relay/relay_seek.h"
#include "daemon/rxsessions/rx_overhear.h"
#include "daemon/rxsessions/rx_qsl.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/mac/rx_finalize.h"
#include "daemon/tx/tx_fzevra.h"

namespace {

bool rx_any_session(event_loop *loop) {
    return rx_bulk_any_active(loop) || rx_sb_any_active(loop) || rx_lb_any_active(loop);
}

// The sender's short-burst session: its segment count and the frames of its in-flight burst.
bool rx_sb_session_view(event_loop *loop, const uint8_t *sender, uint32_t *frame_count, uint64_t *received,
                        bool *overheard) {
    const rx_sb_session *s = rx_sb_get(loop, sender);
    if (!s || !s->active) return false;
    *frame_count = s->segment_count;
    *overheard = s->overheard != 0;
    const rx_sessions *rx = rx_sessions_of(loop);
    const inflight_burst *b = rx && rx->inflight ? inflight_get(rx->inflight, sender) : nullptr;
    *received = b ? b->received : 0;
    return true;
}

// The protocol engine's memory of recent deliveries: a line heard again (a retry after a lost
// acknowledgement) is acknowledged but not delivered twice.
int rx_recent_check(event_loop *loop, const uint8_t *sender, uint32_t hash, uint16_t crc, uint32_t kind,
                    bool has_tick, uint8_t tick, uint64_t now_ms) {
    return rx_delivered_recent_check(&loop->delivered_recent, sender, hash, crc, uint8_t(kind), has_tick, tick,
                                     now_ms);
}

bool rx_recent_has_crc(event_loop *loop, const uint8_t *sender, uint16_t crc, uint64_t now_ms) {
    return rx_delivered_recent_has_crc(&loop->delivered_recent, sender, crc, now_ms);
}

// The bulk session a decoded bulk frame belongs to, and whether the frame completes it.
bool rx_bulk_frame_session(event_loop *loop, uint64_t sync_abs, el_bulk_frame_session *out) {
    int32_t index = -1;
    rx_bulk_session *s = rx_bulk_for_frame(loop, sync_abs, &index);
    if (!s || index < 0 || index >= int32_t(s->frame_count)) return false;
    const rx_sessions *rx = rx_sessions_of(loop);
    const inflight_burst *e = rx->inflight ? inflight_get(rx->inflight, s->sender) : nullptr;
    const uint64_t want = s->frame_count >= 64 ? ~uint64_t(0) : (uint64_t(1) << s->frame_count) - 1;
    std::memcpy(out->sender, s->sender, 6);
    out->index = uint32_t(index);
    out->overheard = s->overheard != 0;
    out->completes = e && ((e->received | uint64_t(1) << index) & want) == want;
    out->session = s;
    return true;
}

// A delivered message placed in time; a relayed one (attributed) is not judged against our clock.
void rx_time_heard(event_loop *loop, const uint8_t *sender, bool has_tick, uint8_t tick, bool attributed,
                   rx_time_place *out) {
    msg_times t{};
    el_msg_time_heard(&t, loop, sender, has_tick, tick, attributed);
    *out = rx_time_place{t.first_heard_ms, t.written_ms};
}

void rx_time_place_of(event_loop *loop, const uint8_t *sender, bool has_tick, uint8_t tick, rx_time_place *out) {
    msg_times t{};
    el_msg_time_place(&t, loop, sender, has_tick, tick);
    *out = rx_time_place{t.first_heard_ms, t.written_ms};
}

// The receive sessions' answers to a sender (QSL answers, checkpoints): the emitters take the
// addressee from the loop's reply-to text.
void reply_to(event_loop *loop, const char *target) {
    std::snprintf(loop->reply_to, sizeof loop->reply_to, "%s", target ? target : "");
}

int rx_emit_ack(event_loop *loop, const char *target, uint16_t crc, int32_t lane) {
    reply_to(loop, target);
    return mac_emit_reply(loop, true, 0, 0, 1, crc, lane, platform_time_ms());
}

int rx_emit_dnak(event_loop *loop, const char *target, uint64_t missing, uint8_t round, bool bulk, int32_t lane,
                 uint32_t turn_frames) {
    reply_to(loop, target);
    return mac_emit_dnak(loop, missing, round, bulk ? 1 : 0, lane, int32_t(turn_frames), platform_time_ms());
}

int rx_emit_ckpt(event_loop *loop, const char *target, bool all_received, uint64_t missing, uint8_t frontier,
                 int32_t lane, uint32_t granted) {
    reply_to(loop, target);
    return mac_emit_ckpt(loop, all_received, missing, frontier, lane, int32_t(granted), platform_time_ms());
}

// FZevra timing figures at 12000 Hz with the render parameters in use.
uint32_t rx_fzevra_ofdm_stride(int32_t rung) {
    fzevra_ofdm_params p;
    fzevra_ofdm_params_default(&p, 0.0f);
    return uint32_t(rung < 0 ? fzevra_ofdm_frame_stride(&p) : fzevra_ofdm_frame_stride_rung(&p, rung));
}

// From the opener's decoded position to the first OFDM frame: the rest of a carriage of that many
// codewords (counted from the sync of its two-codeword head) and the gap before the frames.
uint32_t rx_fzevra_opener_samples(uint32_t codewords) {
    fzevra_render_params p;
    if (!tx_render_fzevra_params(&p)) return 0;
    const size_t head = fzevra_carriage_render_samples(2, &p);
    const size_t sync = fzevra_carriage_span_from_sync(2, &p);
    const size_t stride = fzevra_carriage_codeword_stride(&p);
    if (!head || !stride || sync > head + codewords * stride) return 0;
    return uint32_t(head + codewords * stride - sync + TX_FZEVRA_BULK_GAP_SAMPLES);
}

uint32_t rx_fzevra_carriage_air_ms(uint32_t codewords) {
    fzevra_render_params p;
    if (!tx_render_fzevra_params(&p)) return 0;
    const float ms = fzevra_carriage_air_ms(codewords, &p);
    return ms > 0 ? uint32_t(ms + 0.5f) : 0;
}

}  // namespace

void zevrad_rx_wire(event_loop *target) {
    el_rx_ops ops{};  // the slots of parts not built stay empty
    // The receive sessions answer the loop's questions about open sessions (the tick keeps the MAC
    // in RX_TRANSMISSION while one is open).
    ops.any_session_active = rx_any_session;
    ops.bulk_session_active = rx_bulk_any_active;
    ops.lane_due = [](event_loop *loop, uint64_t now_ms) {
        return bulk_lane_due(loop, now_ms) || sb_lane_due(loop, now_ms);
    };
    ops.sb_session = rx_sb_session_view;
    // Other stations' bursts heard here are followed and their complete messages kept.
    ops.overhear_open = [](event_loop *loop, mac_input *in, bool bulk) {
        bulk ? overhear_open_bulk(loop, in) : overhear_open_sb(loop, in);
    };
    ops.overhear_feed_sb = [](event_loop *loop, mac_input *in) { overhear_feed_sb(loop, in); };
    ops.bulk_for_frame = rx_bulk_frame_session;
    ops.overhear_feed_bulk = [](event_loop *loop, const el_bulk_frame_session *at, const uint8_t *payload,
                                size_t len, uint64_t now_ms) {
        overhear_feed_bulk(loop, static_cast<rx_bulk_session *>(at->session), int32_t(at->index), payload, len,
                           now_ms);
    };
    // Every station recorded as heard goes to the clients on the "stations" stream.
    ops.station_heard = [](event_loop *loop, const station_record *rec) {
        const std::string json = stations_event_json(rec, nullptr);
        if (!json.empty()) event_loop_publish(loop, "stations", json.c_str());
    };
    ops.heard_tx_first = relay_seek_heard_tx_first;
    ops.relay_station_heard = relay_seek_station_heard;
    ops.bulk_segment = rx_bulk_take_segment;
    ops.orphan_bulk_note_frame = orphan_bulk_note_frame;
    ops.finalize_passive = el_finalize_passive_broadcasts;
    ops.qsl_heard = [](event_loop *loop, const uint8_t *sender, uint16_t crc16, bool terminal, int32_t lane,
                       uint64_t now_ms) { rx_qsl_answer(loop, sender, crc16, terminal, lane, now_ms); };
    event_loop_set_rx_ops(target, &ops);
    rx_ops sessions{};  // the slots of parts not built stay empty
    sessions.recent_check = rx_recent_check;
    sessions.recent_has_crc = rx_recent_has_crc;
    // A bulk opener arms the receiver's bulk lane where its frames are expected; after our own
    // key-down the orphan sweep arms it on a guess (provisional).
    sessions.arm_bulk_grid = [](event_loop *loop, uint64_t start, const void *grid, float, bool provisional) {
        receiver_arm_bulk_grid(event_loop_get_receiver(loop), start, static_cast<const bulk_arm_grid *>(grid),
                               provisional);
    };
    sessions.own_gap_peek = [](event_loop *loop, uint64_t *start, uint64_t *end) {
        return receiver_own_gap_peek(event_loop_get_receiver(loop), start, end);
    };
    sessions.disarm_bulk = [](event_loop *loop) { receiver_disarm_bulk(event_loop_get_receiver(loop)); };
    sessions.recent_forget = [](event_loop *loop, const uint8_t *sender, uint16_t crc) {
        rx_delivered_recent_forget(&loop->delivered_recent, sender, crc);
    };
    sessions.time_heard = rx_time_heard;
    sessions.time_place = rx_time_place_of;
    sessions.session_closed = notify_session_closed;
    sessions.emit_reply = rx_emit_ack;
    sessions.emit_dnak = rx_emit_dnak;
    sessions.emit_ckpt = rx_emit_ckpt;
    sessions.note_announce_activity = [](event_loop *loop, uint64_t until_ms) {
        announce_gate_note_activity(&loop->gate, until_ms);
    };
    sessions.chain_listen_until = [](event_loop *loop) { return el_chain_listen_release(loop); };
    sessions.fzevra_ofdm_stride = rx_fzevra_ofdm_stride;
    sessions.fzevra_opener_samples = rx_fzevra_opener_samples;
    sessions.fzevra_carriage_air_ms = rx_fzevra_carriage_air_ms;
    // Mail server, courier, held mail, internet, nets, volunteer carry to the mail server: not
    // built, their slots stay empty. The send side fills its own slots (sendq_world_install).
    rx_sessions_set_ops(target, &sessions);
}

void zevrad_rx_unwire(event_loop *loop) {
    rx_sessions_set_ops(loop, nullptr);
    event_loop_set_rx_ops(loop, nullptr);
}
