/*
 * Answers small questions for the receive side: which channel plan is active, how long a carriage
 * lasts on air, whether callsigns match and what a station's row says it can hear. It also passes
 * station records to the control side and notes decoded frames and the own exchange's lane. Most
 * helpers turn a missing loop or text into false, zero or no action, so callers need not test
 * first.
 */
#include "daemon/loop/rx_route_internal.h"

#include <strings.h>

#include <cstring>

#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/fzevra_sc.h"
#include "daemon/modem/rx_lane.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/stationdb/stations.h"
#include "daemon/tx/tx_fzevra.h"

bool el_on_fzevra() { return channel_plan_profile() == 1; }

// Both with the transmit renderer's live FZevra parameters (carrier, VOX and repeater leads).
uint64_t el_fzevra_codeword_ms() {
    // The stride is in samples at 12000 a second. Multiplying before dividing keeps the fraction
    // until the end: 1800 samples give 150 ms, while dividing first would give 0.
    fzevra_render_params p;
    return uint64_t(fzevra_carriage_codeword_stride(tx_render_fzevra_params(&p))) * 1000 / 12000;
}

uint64_t el_fzevra_air_ms(size_t blocks) {
    fzevra_render_params p;
    return uint64_t(fzevra_carriage_air_ms(blocks, tx_render_fzevra_params_for(&p, false)));
}

// An empty text is turned away first, so it cannot match a loop whose own callsign is still empty.
bool el_is_own_callsign(const event_loop *loop, const char *callsign) {
    return loop && callsign && callsign[0] && strcasecmp(loop->callsign, callsign) == 0;
}

// Reads six bytes without a null test; el_packed_crc tests for null before calling it.
bool el_packed_is_zero(const uint8_t *packed) {
    for (int i = 0; i < 6; ++i)
        if (packed[i]) return false;
    return true;
}

uint16_t el_packed_crc(const uint8_t *packed) {
    return !packed || el_packed_is_zero(packed) ? 0 : crc16(packed, 6);
}

bool el_own_packed(const event_loop *loop, uint8_t *out) { return loop && callsign_compress(loop->callsign, out); }

void el_exchange_lane_set(event_loop *loop, int32_t lane_index, bool ask_named) {
    if (!loop) return;
    // Stored one up so that 0 can mean none: lane 3 is kept as 4, and -1 as 0.
    loop->rx.exchange_lane = lane_index >= 0 ? lane_index + 1 : 0;
    loop->rx.exchange_ask_named = ask_named;
}
// Only a needs the empty test: an empty b already differs from a non-empty a.
bool el_same_callsign(const char *a, const char *b) { return a && b && *a && strcasecmp(a, b) == 0; }

bool el_fm_slow_hear_cs(event_loop *loop, const char *callsign) {
    if (!loop || !loop->station_manager_h || !callsign || !callsign[0] || !el_on_fzevra()) return false;
    const station_record *rec = station_manager_get(loop->station_manager_h, callsign);
    return rec && (rec->fm_caps & 0x04) != 0;
}

// Unpacks the callsign and leaves the loop, plan and database checks to el_fm_slow_hear_cs, so
// both forms give the same answer for a station.
bool el_fm_slow_hear_cc(event_loop *loop, const uint8_t *packed) {
    char callsign[16] = "";
    if (!packed || !callsign_decompress(packed, callsign, sizeof callsign)) return false;
    return el_fm_slow_hear_cs(loop, callsign);
}

// True means the record was handed to the control side's function, not that a client received it.
bool event_loop_publish_station(event_loop *loop, const station_record *record) {
    if (!loop || !loop->control_ops.publish_station || !record) return false;
    loop->control_ops.publish_station(loop->control_ops.ctx, record);
    return true;
}

// Index 3 is mapped by itself; 0 to 2 are offsets from the first announce lane, so those three
// must stay consecutive in the receive lane numbering.
const char *el_announce_lane_name(int32_t lane_index) {
    return rx_lane_name(lane_index == 3 ? RX_LANE_BULK_ANN : lane_index + RX_LANE_ANNOUNCE_0);
}

void el_note_decoded(event_loop *loop) {
    if (!loop) return;
    loop->frames_rx.fetch_add(1);
    rig_thread_note_decode(loop->rig_h);
}
