// The FZevra single-carrier decoders on arbitrary audio: the input's floats (NaN, infinities, huge
// values included) become the received samples after the sync; byte 0 picks the carrier phase and
// whether the burst decoder, the fixed-timing decoder or the first-codeword peek runs.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/arena.h"
#include "daemon/modem/fzevra_sc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static arena *a = arena_create(1 << 20);
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const size_t nfloats = (size - 1) / sizeof(float);
    // At least one codeword slot so the decoders get past their length checks; the input repeats.
    const size_t count = std::max<size_t>(nfloats, 3402 + 200);
    std::vector<cf32> in(count, cf32{0.0f, 0.0f});
    for (size_t i = 0; nfloats > 0 && i < count; i++)
        std::memcpy(&in[i].re, data + 1 + (i % nfloats) * sizeof(float), sizeof(float));
    const fzevra_render_params p = {12000.0f, 1200.0f, 1500.0f, 0.0f};
    const float phase = (float)(mode >> 2) * 0.1f;
    std::vector<uint8_t> out(16 * 11);
    uint8_t emergency = 0;
    uint64_t slots = 0;
    float snr = 0;
    switch (mode & 3) {
        case 0: {
            const size_t n = fzevra_carriage_decode_burst_k(in.data(), count, &p, phase, out.data(), 16, a,
                                                            &emergency, &slots, &snr);
            if (n > 16 || (n > 0 && (slots < 1 || slots > 6)) || (n > 0 && !std::isfinite(snr))) std::abort();
            break;
        }
        case 1:
            if (fzevra_carriage_decode_burst_fixed(in.data(), count, &p, phase, out.data(), 16, a) > 16)
                std::abort();
            break;
        case 2:
            if (fzevra_carriage_peek_burst_k(in.data(), count, &p, phase, a, &slots) &&
                (slots < 1 || slots > 6))
                std::abort();
            break;
        default:
            if (fzevra_carriage_decode_codeword(in.data(), count, &p, phase, out.data(), a) > 3) std::abort();
            break;
    }
    if (arena_used(a) != 0) std::abort();  // every decoder gives its scratch back
    return 0;
}
