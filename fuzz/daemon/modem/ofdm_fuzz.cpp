// Arbitrary audio (NaN, infinities, huge values included) into the OFDM sync search and demodulator of
// each geometry in use. Byte 0 picks the geometry, byte 1 the frame length in symbols, byte 2 the data
// start; the rest are complex samples, repeated cyclically. Soft bits must stay finite within +-127.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/arena.h"
#include "daemon/modem/ofdm.h"

namespace {

struct records {
    arena *a = arena_create(1 << 22);
    ofdm_params p[3];
    records() {
        p[0] = ofdm_params_init(12000, 50, 28, a);
        ofdm_enable_bit_interleaver(&p[0], 9744);
        for (int g = 1; g < 3; g++) {
            p[g] = ofdm_params_init_fzevra_geom(12000, 24, 16, 1600, true, a);
            ofdm_set_pilot_count(&p[g], 3, true);
            p[g].rx_flags = OFDM_RX_NOISE_WEIGHTS;
            if (g == 2) {
                for (int k = 0; k < 24; k++) ofdm_set_carrier_modulation(&p[g], k, OFDM_MOD_8PSK);
            }
            ofdm_enable_bit_interleaver(&p[g], 9720);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static records r;
    if (size < 3) return 0;
    ofdm_params &p = r.p[data[0] % 3];
    const size_t sym = p.fft_len + p.cp_len;
    const size_t count = std::min<size_t>(p.burst_fft_len, sym * (1 + data[1] % 240));
    const size_t start = (size_t)data[2] * 3 % count;
    std::vector<cf32> x(count, cf32{0, 0});
    const size_t have = (size - 3) / sizeof(cf32);
    for (size_t i = 0; have > 0 && i < count; i++)
        std::memcpy(&x[i], data + 3 + (i % have) * sizeof(cf32), sizeof(cf32));
    ofdm_sync_result s = ofdm_sync_detect(nullptr, x.data(), count, &p);
    if (s.found && !(s.data_start <= count + sym)) std::abort();
    std::vector<float> soft(p.block_bits * 2 + 64);
    size_t n = 0;
    p.noise_ema_valid = 0;
    ofdm_demodulate(x.data(), count, start, soft.data(), soft.size(), &n, &p);
    if (n > soft.size()) std::abort();
    for (size_t i = 0; i < n; i++) {
        if (!std::isfinite(soft[i]) || std::fabs(soft[i]) > 127.0f) std::abort();
    }
    return 0;
}
