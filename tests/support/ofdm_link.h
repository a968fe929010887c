// The bulk OFDM link for tests and benchmarks: a payload through the FEC chain, behind the OFDM
// preamble, rendered as real audio band-limited (and shaped, when asked) as the transmitter does,
// through the channel simulator,
// then found by the sync, mixed down by the offset it measured, demodulated and decoded. It stands in for
// the transmitter's bulk encoder and the receiver's bulk search, which are built elsewhere. One link per
// thread; it owns its arenas and buffers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/tx/tx_drive.h"
#include "tests/support/channel_sim.h"

struct ofdm_link;

struct ofdm_link_case {
    int rate = 0;              // FEC chain rate 0, 1, 2
    size_t payload_len = 300;  // bytes
    uint32_t payload_seed = 1;
    size_t lead_samples = 3000;   // channel noise before the preamble
    chansim_params channel;       // delay_samples is set from lead_samples
    float interferer_db = -1000;  // a carrier this far above the signal's power, in band
    float interferer_hz = 2013.0f;
    bool known_timing = false;  // demodulate at the true data start instead of the sync's
    // The frame's drive over the bulk band (TX_DRIVE_CREST at tx_shape_limit_db is what the
    // transmitter sends); TX_DRIVE_RMS (zeroed): the frame as modulated and band-limited.
    tx_drive_params drive{};
};

struct ofdm_link_result {
    bool found = false;     // the sync saw a preamble
    long timing_error = 0;  // sync data start minus the true one, samples
    float sync_hz = 0;      // offset measured by the sync
    float excised_hz = 0;   // excision bandwidth of the demodulation
    size_t soft_count = 0;
    bool converged = false;
    bool exact = false;     // the payload came back unchanged
    double render_ms = 0;   // thread CPU time: encoding and rendering
    double receive_ms = 0;  // thread CPU time: sync search, demodulation and decoding
};

ofdm_link *ofdm_link_create();
void ofdm_link_destroy(ofdm_link *link);
// One frame through the whole link.
ofdm_link_result ofdm_link_run(ofdm_link *link, const ofdm_link_case &c);
