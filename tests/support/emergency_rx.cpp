#include "tests/support/emergency_rx.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "daemon/dsp/polar.h"
#include "daemon/modem/fsk8.h"
#include "daemon/modem/preamble.h"

namespace {

constexpr int kListSize = 8;

fsk_params plain_params() {
    fsk_params p;
    nb8fsk_params_init(&p, 12000.0f, nullptr, 0);
    return p;
}

}  // namespace

size_t emerg_rx_render(const uint8_t *data, float *out, size_t capacity) {
    if (!data || !out || capacity < (size_t)EMERG_RX_BURST_SAMPLES) return 0;
    std::vector<uint8_t> bits(186, 0);
    polar_short_encode(polar_short_emergency(), data, bits.data());
    std::vector<cf32> pre(EMERGENCY_SYNC_SAMPLES), body(EMERG_RX_FRAME_SAMPLES);
    fsk_params p = plain_params();
    if (preamble_generate_complete(0, pre.data(), pre.size()) != pre.size() ||
        fsk_modulate(bits.data(), bits.size(), body.data(), body.size(), &p) != body.size())
        return 0;
    for (size_t i = 0; i < pre.size(); i++) out[i] = pre[i].re;
    for (size_t i = 0; i < body.size(); i++) out[pre.size() + i] = body[i].re;
    return EMERG_RX_BURST_SAMPLES;
}

bool emerg_rx_decode_at(const float *audio, size_t count, size_t start, uint8_t *out) {
    if (!audio || !out || start > count || count - start < (size_t)EMERG_RX_FRAME_SAMPLES) return false;
    std::vector<cf32> x(EMERG_RX_FRAME_SAMPLES);
    for (size_t i = 0; i < x.size(); i++) x[i] = {audio[start + i], 0.0f};
    fsk_params p = plain_params();
    float soft[186];
    size_t n = 0;
    fsk_demodulate(x.data(), x.size(), soft, 186, &n, &p);
    // The soft values are 30 natural-log units each; the list decoder needs only their ratios.
    return n == 186 && polar_short_decode(polar_short_emergency(), soft, kListSize, out);
}

bool emerg_rx_receive(const float *audio, size_t count, size_t search_span, float bar,
                      emerg_rx_result *r) {
    if (!audio || !r || count == 0) return false;
    *r = emerg_rx_result{};
    static const std::vector<float> tmpl = [] {
        std::vector<float> t(EMERGENCY_SYNC_SAMPLES);
        emergency_sync_generate(t.data(), t.size(), 12000.0f);
        return t;
    }();
    double power = 0.0;
    for (size_t i = 0; i < count; i++) power += (double)audio[i] * audio[i];
    float rms = (float)std::sqrt(power / (double)count);
    size_t span = std::min(count, search_span + tmpl.size());
    if (!emergency_sync_detect(audio, span, 12000.0f, tmpl.data(), tmpl.size(), bar, rms,
                               EMERG_RX_SEARCH_STEP, &r->sync_ms))
        return false;
    r->synced = true;
    size_t start = (size_t)std::lround(r->sync_ms * 12.0f) + tmpl.size();
    r->decoded = emerg_rx_decode_at(audio, count, start, r->frame);
    return r->decoded;
}
