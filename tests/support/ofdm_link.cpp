/*
 * Runs a random payload through the whole link: FEC encode, modulation and shaping, a simulated
 * channel, then search, demodulation and decode, and compares the bytes at the end. The link
 * object keeps the chain, both parameter sets and the last rendered audio between runs, while a
 * work arena is emptied at the start of each. A run that stops early returns the result as filled
 * so far. One link must not be used by two threads at once, since a run changes it.
 */
#include "tests/support/ofdm_link.h"

#include <cmath>
#include <ctime>
#include <algorithm>
#include <random>
#include <vector>

#include "common/arena.h"
#include "common/byte_array.h"
#include "daemon/dsp/fec_chain.h"
#include "daemon/dsp/interleaver.h"
#include "daemon/dsp/nb_excise.h"
#include "daemon/modem/ofdm.h"

namespace {
constexpr float kRate = 12000.0f;
constexpr size_t kTxMargin = 2048;
// The band the transmitter's bulk shaping filters into.
constexpr float kShapeLoHz = 1450.0f, kShapeHiHz = 2950.0f;

// CPU time of the calling thread, so waiting and other threads do not count in the timings.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}
}  // namespace

// What lasts from run to run. Arena a holds the chain and both parameter sets for the link's whole
// life; work holds one run's byte arrays.
struct ofdm_link {
    arena *a = nullptr;
    arena *work = nullptr;
    fec_chain *chain = nullptr;
    ofdm_params tx{}, rx{};
    // The last frame rendered, kept while the rate, payload and drive stay the same (the shaping
    // takes several times as long as the rest of a run).
    bool kept = false;
    int kept_rate = 0;
    size_t kept_len = 0;
    uint32_t kept_seed = 0;
    tx_drive_params kept_drive{};
    size_t kept_pre_len = 0;
    std::vector<float> kept_audio;
};

namespace {

// Compares the settings a case chooses; the band edges are left out because render sets them to
// constants.
bool same_drive(const tx_drive_params &a, const tx_drive_params &b) {
    return a.mode == b.mode && a.limit_db == b.limit_db && a.passes == b.passes;
}

// Rate, length and seed fix the coded bits, as the payload comes from a generator seeded anew each
// run, so with the drive they identify the audio. A new case setting that alters the transmit side
// must be added here and in render.
bool kept_matches(const ofdm_link *l, const ofdm_link_case &c) {
    return l->kept && l->kept_rate == c.rate && l->kept_len == c.payload_len && l->kept_seed == c.payload_seed &&
           same_drive(l->kept_drive, c.drive);
}

// Renders the coded bits as the transmitter would into the kept audio; false when shaping fails.
bool render(ofdm_link *l, const ofdm_link_case &c, const std::vector<uint8_t> &bits) {
    // Cleared first, so a render that fails leaves no old frame to be taken for a match.
    l->kept = false;
    ofdm_params &tx = l->tx;
    const size_t pre_len = tx.fft_len + tx.cp_len;
    std::vector<cf32> iq(pre_len + ofdm_modulated_len(&tx, bits.size()));
    size_t n = ofdm_preamble_generate(&tx, iq.data(), iq.size());
    n += ofdm_modulate(bits.data(), bits.size(), iq.data() + n, iq.size() - n, &tx);
    std::vector<float> real(n), audio(n);
    // The real part carries half the power of the complex signal, and the factor of root two
    // restores it.
    for (size_t i = 0; i < n; i++) real[i] = iq[i].re * 1.41421356f;
    ofdm_tx_band_filter(real.data(), n, 0, n, kTxMargin, audio.data(), &tx);
    // The RMS mode takes the band-filtered audio as it is, with no shaping step.
    if (c.drive.mode != TX_DRIVE_RMS) {
        tx_drive_params shape = c.drive;
        shape.band_lo_hz = kShapeLoHz;
        shape.band_hi_hz = kShapeHiHz;
        if (tx_drive_apply(&shape, audio.data(), n, nullptr) != 0) return false;
    }
    l->kept = true;
    l->kept_rate = c.rate;
    l->kept_len = c.payload_len;
    l->kept_seed = c.payload_seed;
    l->kept_drive = c.drive;
    l->kept_pre_len = pre_len;
    l->kept_audio = std::move(audio);
    return true;
}

}  // namespace

ofdm_link *ofdm_link_create() {
    ofdm_link *l = new ofdm_link;
    l->a = arena_create(1 << 22);
    l->work = arena_create(1 << 20);
    l->chain = fec_chain_create(0, l->a);
    fec_chain_set_work_arena(l->chain, l->work);
    l->tx = ofdm_params_init(kRate, 50, 28, l->a);
    l->tx.tx_filter_off = 1;
    ofdm_enable_bit_interleaver(&l->tx, FEC_CODEWORD_BITS);
    l->rx = ofdm_params_init(kRate, 50, 28, l->a);
    ofdm_enable_bit_interleaver(&l->rx, 9744);
    return l;
}

// Releases the chain before the arenas it was given, and arena a last, since the chain was created
// from it.
void ofdm_link_destroy(ofdm_link *link) {
    if (!link) return;
    fec_chain_destroy(link->chain);
    arena_destroy(link->work);
    arena_destroy(link->a);
    delete link;
}

ofdm_link_result ofdm_link_run(ofdm_link *link, const ofdm_link_case &c) {
    ofdm_link_result res;
    // Frees the byte arrays of the run before; the kept audio is a vector of its own and survives.
    arena_reset(link->work);
    if (!fec_chain_set_rate(link->chain, c.rate)) return res;
    double t0 = cpu_ms();
    std::mt19937 rng(c.payload_seed);
    std::vector<uint8_t> payload(c.payload_len);
    for (auto &b : payload) b = (uint8_t)rng();
    byte_array pl{}, coded{}, back{};
    byte_array_create(&pl, link->work, payload.size());
    byte_array_append(&pl, payload.data(), payload.size());
    if (!fec_chain_encode(link->chain, &pl, &coded)) return res;
    std::vector<uint8_t> bits(FEC_CODEWORD_BITS);
    unpack_bits(coded.data, bits.data(), bits.size());

    // Transmit: preamble and frame, real audio band-limited (and shaped) over the whole render.
    if (!kept_matches(link, c) && !render(link, c, bits)) return res;
    const std::vector<float> &audio = link->kept_audio;
    const size_t n = audio.size(), pre_len = link->kept_pre_len;

    // With a kept frame this covers little more than making and encoding the payload, so render
    // times compare only between runs that rendered.
    res.render_ms = cpu_ms() - t0;

    // Channel.
    chansim_params ch = c.channel;
    ch.delay_samples = (double)c.lead_samples;
    std::vector<float> rx_audio(chansim_output_len(&ch, n));
    size_t m = chansim_apply(&ch, audio.data(), n, rx_audio.data(), rx_audio.size());
    if (m == 0) return res;
    if (c.interferer_db > -200) {
        double ps = chansim_burst_power(audio.data(), n, 0, n);
        // A cosine of amplitude A has power A * A / 2, hence the 2. With a burst power of 0.02 and
        // an interferer at 0 dB, the amplitude is 0.2 and its power is 0.02 again.
        double amp = std::sqrt(2.0 * ps * std::pow(10.0, c.interferer_db / 10.0));
        for (size_t i = 0; i < m; i++)
            rx_audio[i] += (float)(amp * std::cos(2.0 * M_PI * c.interferer_hz * (double)i / kRate));
    }

    // Receive. The search excises narrow lines from its own copy of the audio (a steady carrier is
    // perfectly self-similar and would hold the two-halves metric at 1); the demodulator gets the audio
    // as heard and excises in its own spectrum.
    ofdm_params &rx = link->rx;
    if (m > rx.burst_fft_len) m = rx.burst_fft_len;
    // The clock restarts here, so the channel simulation counts in neither time.
    t0 = cpu_ms();
    std::vector<float> search_audio(rx_audio.begin(), rx_audio.begin() + (long)m);
    nb_excise_real(search_audio.data(), m, kRate, rx.band_lo, rx.band_hi, nullptr, 0);
    std::vector<cf32> sig(m);
    for (size_t i = 0; i < m; i++) sig[i] = {search_audio[i], 0.0f};
    ofdm_analytic_filter(sig.data(), m, &rx);
    ofdm_sync_result sync{};
    ofdm_sync_detect(&sync, sig.data(), m, &rx);
    res.found = sync.found;
    res.sync_hz = sync.freq_offset_hz;
    // Where the data should begin: the lead-in put ahead of the burst plus the preamble. The
    // timing error is positive when the search lands late.
    const long truth = (long)c.lead_samples + (long)pre_len;
    res.timing_error = sync.found ? (long)sync.data_start - truth : 0;
    uint64_t start = c.known_timing ? (uint64_t)truth : sync.data_start;
    // With known timing a missed sync does not end the run, so the demodulator can be measured
    // apart from the search; found still tells what the search did.
    if (!c.known_timing && !sync.found) return res;
    // The search buffer was built from the excised copy, so it is filled again from the audio as
    // heard.
    for (size_t i = 0; i < m; i++) sig[i] = {rx_audio[i], 0.0f};
    ofdm_analytic_filter(sig.data(), m, &rx);
    ofdm_shift_down(sig.data(), m, c.known_timing ? (float)c.channel.freq_offset_hz : sync.freq_offset_hz,
                    kRate);
    std::vector<float> soft(rx.block_bits + 64);
    // rx outlives the run, so the flag is cleared to keep the noise average of an earlier frame
    // out of this one.
    rx.noise_ema_valid = 0;
    ofdm_demodulate(sig.data(), m, start, soft.data(), soft.size(), &res.soft_count, &rx);
    res.excised_hz = rx.excised_hz;
    if (res.soft_count < FEC_CODEWORD_BITS) return res;
    std::vector<int8_t> q(res.soft_count);
    // Rounds to the nearest whole number; the cast needs soft values within -128 to 127.
    for (size_t i = 0; i < q.size(); i++) q[i] = (int8_t)std::lrint(soft[i]);
    fec_decode_result dr{};
    bool delivered = fec_chain_decode_q(link->chain, q.data(), q.size(), &back, &dr);
    // Taken before the delivery check, so a frame that fails to decode still reports its time.
    res.receive_ms = cpu_ms() - t0;
    if (!delivered) return res;
    res.converged = dr.converged;
    // The lengths are compared first because std::equal reads payload.size() bytes from the
    // decoded data.
    res.exact = back.length == payload.size() && std::equal(payload.begin(), payload.end(), back.data);
    return res;
}
