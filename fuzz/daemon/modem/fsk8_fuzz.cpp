// The 8-FSK and preamble receivers on arbitrary audio: the bytes become float samples (NaN,
// infinities and huge values included) fed to the soft-bit and tone-magnitude demodulators, the
// emergency chirp search, the tone-preamble detector and the modem chain's burst demodulator.
// Every value that comes out must be finite. Byte 0 picks the entry point.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/arena.h"
#include "daemon/modem/fsk8.h"
#include "daemon/modem/modem_chain.h"
#include "daemon/modem/preamble.h"

namespace {

// At least min_count samples: the input's floats repeated cyclically (zeros for an empty input).
std::vector<float> samples_from(const uint8_t *p, size_t size, size_t min_count) {
    size_t have = size / sizeof(float);
    std::vector<float> out(have > min_count ? have : min_count, 0.0f);
    for (size_t i = 0; have > 0 && i < out.size(); ++i) std::memcpy(&out[i], p + (i % have) * 4, 4);
    return out;
}

void check_finite(const float *v, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0] % 4;
    const auto re = samples_from(data + 1, size - 1, 1);
    fsk_params p;
    nb8fsk_params_init(&p, 12000.0f, nullptr, 0);
    // Short symbols keep each run quick while every path is still taken.
    p.samples_per_symbol = 64;
    switch (pick) {
        case 0: {
            std::vector<cf32> x(re.size() / 2 + 1);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = {re[(2 * i) % re.size()], re[(2 * i + 1) % re.size()]};
            std::vector<float> soft(x.size()), mags(x.size() * 8 / 64 + 8);
            size_t n = 0, nsym = 0;
            fsk_demodulate(x.data(), x.size(), soft.data(), soft.size(), &n, &p);
            check_finite(soft.data(), n);
            fsk_demodulate_tones(x.data(), x.size(), mags.data(), mags.size(), &nsym, &p);
            check_finite(mags.data(), nsym * 8);
            break;
        }
        case 1: {
            std::vector<float> tmpl(512);
            for (size_t i = 0; i < tmpl.size(); ++i) tmpl[i] = std::sin(0.17f * (float)i);
            auto x = samples_from(data + 1, size - 1, 600);
            float ms = 0.0f;
            if (emergency_sync_detect(x.data(), x.size(), 12000.0f, tmpl.data(), tmpl.size(), 0.5f, 1.0f,
                                      1 + data[0] / 4 % 8, &ms) &&
                !std::isfinite(ms))
                std::abort();
            break;
        }
        case 2: {
            arena *a = arena_create(0);
            preamble pre;
            preamble_create(&pre, 5, 1500.0f, a);
            std::vector<cf32> x(re.size());
            for (size_t i = 0; i < x.size(); ++i) x[i] = {re[i], re[(i + 7) % re.size()]};
            preamble_detection r;
            detect_preamble(&r, x.data(), x.size(), &pre);
            float v[4] = {r.freq_offset_hz, r.position, r.snr_db, r.peak};
            check_finite(v, 4);
            arena_destroy(a);
            break;
        }
        default: {
            arena *a = arena_create(0);
            std::vector<cf32> x(re.size() < 4000 ? re.size() : 4000);
            for (size_t i = 0; i < x.size(); ++i) x[i] = {re[i], 0.0f};
            modem_burst b;
            if (demodulate_burst(x.data(), x.size(), &b, a) && b.nbits[0] > 0 && !b.bits[0]) std::abort();
            arena_destroy(a);
            break;
        }
    }
    return 0;
}
