// Render parameters of the FZevra channel-access mode: the record the transmitter fills for each
// transmission and hands to the FZevra single-carrier carriage's rendering, timing and decoding
// functions. Plain data, copied by value; the transmitter fills it (tx_render_fzevra_params).
#pragma once

struct fzevra_render_params {
    float sample_rate;  // Hz: 12000.0
    float symbol_rate;  // baud: 1200.0
    float carrier_hz;   // audio centre of the active channel plan's primary slot
    float lead_ms;      // unmodulated lead-in tone before the sync, ms
};
