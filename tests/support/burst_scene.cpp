#include "tests/support/burst_scene.h"

#include <cmath>

#include "tests/support/channel_sim.h"

std::vector<float> burst_scene(const scene_params &p, const std::vector<scene_burst> &bursts) {
    std::vector<float> out(p.length, 0.0f);
    if (p.noise && p.length) {
        // Noise alone at the level a 0 dB burst of the reference power would meet.
        chansim_params c;
        c.seed = p.seed;
        c.snr_db = 0.0;
        c.signal_power = p.noise_ref_power;
        c.tail_samples = 0;
        std::vector<float> silent(p.length, 0.0f);
        std::vector<float> noise(chansim_output_len(&c, p.length));
        chansim_apply(&c, silent.data(), silent.size(), noise.data(), noise.size());
        for (size_t i = 0; i < p.length && i < noise.size(); i++) out[i] = noise[i];
    }
    uint64_t seed = p.seed;
    for (const scene_burst &b : bursts) {
        if (!b.samples || b.count == 0 || b.at >= p.length) continue;
        chansim_params c;
        c.seed = ++seed;
        c.noise = false;
        c.freq_offset_hz = b.offset_hz;
        c.tail_samples = 0;
        std::vector<float> moved(chansim_output_len(&c, b.count));
        const size_t n = chansim_apply(&c, b.samples, b.count, moved.data(), moved.size());
        const double power = chansim_burst_power(moved.data(), n, 0, n);
        if (!(power > 0.0)) continue;
        const double gain = std::sqrt(p.noise_ref_power * std::pow(10.0, b.snr_db / 10.0) / power);
        for (size_t i = 0; i < n && b.at + i < p.length; i++) out[b.at + i] += float(gain * moved[i]);
    }
    return out;
}
