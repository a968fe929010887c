// Arbitrary audio (NaN, infinities, huge values included) into the FZevra OFDM frame decoder. Byte 0
// picks the rung, byte 1 the alternative (0xFF none); the rest are complex samples, repeated
// cyclically over one frame. A decode must stay within the rung's capacity and report a valid rung.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/arena.h"
#include "daemon/modem/fzevra_ofdm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static arena *a = arena_create(1 << 22);
    if (size < 2 + sizeof(cf32)) return 0;
    fzevra_ofdm_params p;
    fzevra_ofdm_params_default(&p, 0.0f);
    const int32_t rung = data[0] % 4;  // 3: refused
    const int32_t alt = data[1] == 0xFF ? -1 : data[1] % 4;
    const size_t count = fzevra_ofdm_frame_stride(&p) + data[1] % 64;
    std::vector<cf32> x(count);
    const size_t have = (size - 2) / sizeof(cf32);
    for (size_t i = 0; i < count; i++) std::memcpy(&x[i], data + 2 + (i % have) * sizeof(cf32), sizeof(cf32));
    std::vector<uint8_t> out(1100);
    size_t len = 99;
    int32_t got = 99;
    arena_reset(a);
    const bool ok = fzevra_ofdm_decode_frame(x.data(), count, rung, alt, &p, out.data(), out.size(), &len, &got, a);
    if (ok && (!fzevra_ofdm_rung_valid(got) || len > fzevra_ofdm_rung_capacity(got))) std::abort();
    if (!ok && (len != 0 || got != -1)) std::abort();
    return 0;
}
