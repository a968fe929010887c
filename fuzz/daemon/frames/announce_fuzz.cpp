// Air-block decoders on arbitrary input: hard bytes of any length, soft values with any bit
// pattern (NaN, infinities, huge values), the code fit, the list decoders of both codes and
// the in-place rewrite. Byte 0 picks the entry point; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "daemon/dsp/polar.h"
#include "daemon/frames/announce.h"

namespace {

// 184 floats from the input bytes, zero-padded.
void floats_from(const uint8_t *p, size_t n, float *soft) {
    std::memset(soft, 0, sizeof(float) * ANNOUNCE_SOFT_VALUES);
    std::memcpy(soft, p, n < sizeof(float) * ANNOUNCE_SOFT_VALUES ? n : sizeof(float) * ANNOUNCE_SOFT_VALUES);
}

int flip_first(uint8_t *frame, void *) {
    frame[1] ^= 0x5A;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0], arg = data[1];
    const uint8_t *p = data + 2;
    const size_t n = size - 2;
    uint8_t frame[ANNOUNCE_FRAME_LEN];
    float soft[ANNOUNCE_SOFT_VALUES];
    switch (mode % 6) {
        case 0: {
            // Exactly the bytes given, in a buffer of their own size.
            uint8_t *copy = new uint8_t[n ? n : 1];
            std::memcpy(copy, p, n);
            if (announce_air_decode(copy, n, frame) == 0) {
                uint8_t again[ANNOUNCE_AIR_LEN];
                announce_air_encode(frame, again);
            }
            delete[] copy;
            break;
        }
        case 1: {
            floats_from(p, n, soft);
            int rec = -1;
            announce_air_decode_soft(soft, frame, (arg & 1) ? &rec : nullptr);
            if ((arg & 1) && rec != 0 && rec != 1 && rec != 2 && rec != 3 && rec != 5 && rec != 7)
                __builtin_trap();
            break;
        }
        case 2: {
            floats_from(p, n, soft);
            float bar;
            std::memcpy(&bar, soft, sizeof bar);
            announce_code_fit(soft, 80 + arg % 24, (arg & 0x80) != 0, bar);
            announce_quadrant_coherence(soft);
            break;
        }
        case 3: {
            floats_from(p, n, soft);
            const polar_short_code *code = (arg & 0x80) ? polar_short_emergency() : polar_short_announce();
            int list = (int)(int8_t)arg;  // negative, zero and over-large sizes too
            polar_short_decode(code, soft, list, frame);
            polar_short_best_fit(code, soft, list);
            polar_short_list_fit_bar(code, soft, list, soft[5]);
            polar_short_sc_fit(code, soft);
            break;
        }
        case 4: {
            uint8_t air[ANNOUNCE_AIR_LEN] = {};
            std::memcpy(air, p, n < sizeof air ? n : sizeof air);
            announce_air_rewrite(air, flip_first, nullptr);
            polar_short_decode_bytes((arg & 1) ? polar_short_emergency() : polar_short_announce(), air,
                                     frame);
            break;
        }
        default: {
            // Small soft values from bytes, so the decoders also see near-codewords.
            for (int i = 0; i < ANNOUNCE_SOFT_VALUES; ++i)
                soft[i] = (size_t)i < n ? (float)(int8_t)p[i] * 0.25f : 0.0f;
            announce_air_decode_soft(soft, frame, nullptr);
            announce_code_fit(soft, 92, false, (float)arg);
            break;
        }
    }
    return 0;
}
