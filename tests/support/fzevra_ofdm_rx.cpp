/*
 * Works in two passes over the same audio: a search on the analytic signal, cut to one burst FFT
 * length, then a decode on a fresh copy of the samples from the preamble to the end. The first
 * pass hands the second the preamble position and the carrier offset. The arena is emptied on
 * entry, so nothing a caller took from it earlier survives the call.
 */
#include "tests/support/fzevra_ofdm_rx.h"

#include <algorithm>

#include "common/arena.h"
#include "daemon/dsp/fec_chain.h"
#include "daemon/modem/fzevra_ofdm.h"
#include "daemon/modem/ofdm.h"

fzevra_ofdm_rx_result fzevra_ofdm_rx_frame(const float *audio, size_t n, int32_t rung, int32_t alt_rung,
                                           arena *a) {
    fzevra_ofdm_rx_result r;
    if (!audio || !a) return r;
    arena_reset(a);
    fzevra_ofdm_params p;
    fzevra_ofdm_params_default(&p, 0.0f);
    const size_t pre = fzevra_ofdm_preamble_samples(&p);
    // The search record: the QPSK rungs' geometry (the preamble is the same for every rung).
    ofdm_params s = ofdm_params_init_fzevra_geom(p.sample_rate, FZEVRA_OFDM_CARRIERS, pre - FZEVRA_OFDM_FFT_LEN,
                                                 1600.0f, true, a);
    ofdm_set_pilot_count(&s, 3, true);
    ofdm_enable_bit_interleaver(&s, FEC_CODEWORD_BITS);
    const size_t m = std::min<size_t>(n, s.burst_fft_len);
    std::vector<cf32> sig(m);
    for (size_t i = 0; i < m; i++) sig[i] = {audio[i], 0.0f};
    ofdm_analytic_filter(sig.data(), m, &s);
    ofdm_sync_result sync{};
    ofdm_sync_detect(&sync, sig.data(), m, &s);
    // data_start is the first sample after the preamble; below pre, the unsigned subtraction two
    // lines down would wrap to a huge index.
    if (!sync.found || sync.data_start < pre) return r;
    r.found = true;
    r.preamble_at = sync.data_start - pre;
    r.freq_hz = sync.freq_offset_hz;
    std::vector<cf32> in;
    in.reserve(n - r.preamble_at);
    // sig was filtered in place, so the decode starts again from the raw audio.
    for (size_t i = r.preamble_at; i < n; i++) in.push_back({audio[i], 0.0f});
    ofdm_shift_down(in.data(), in.size(), r.freq_hz, p.sample_rate);
    r.payload.resize(fzevra_ofdm_rung_capacity(1));
    size_t len = 0;
    r.decoded = fzevra_ofdm_decode_frame(in.data(), in.size(), rung, alt_rung, &p, r.payload.data(),
                                         r.payload.size(), &len, &r.rung, a);
    r.payload.resize(len);
    return r;
}
