// Bytes from a companion radio: the input is cut into pushes (each byte below 8 starts a new push
// and moves the clock on by that many hundred ms), deframed, and every payload decoded; the whole
// input is also decoded as one payload. Decoded texts must lie inside their payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "daemon/meshcore/mc_proto.h"

namespace {

void check_inside(const uint8_t *payload, size_t len, const void *p, size_t n) {
    if (!n) return;
    const auto *b = static_cast<const uint8_t *>(p);
    if (b < payload || b + n > payload + len) std::abort();
}

void decode(const uint8_t *payload, size_t len) {
    mc_frame f;
    if (!mc_decode(payload, len, &f)) return;
    check_inside(payload, len, f.text, f.text_len);
    check_inside(payload, len, f.data, f.data_len);
    check_inside(payload, len, f.name, f.name_len);
    check_inside(payload, len, f.manufacturer, f.manufacturer_len);
    check_inside(payload, len, f.fw_version, f.fw_version_len);
    check_inside(payload, len, f.build_date, f.build_date_len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    decode(data, size);
    static mc_deframer d;
    mc_deframer_init(&d);
    uint64_t now = 0;
    uint8_t payload[MC_PAYLOAD_MAX];
    size_t start = 0;
    for (size_t i = 0; i <= size; i++) {
        if (i < size && data[i] >= 8) continue;
        for (size_t at = start; at < i;) {
            at += mc_deframer_push(&d, data + at, i - at, now);
            for (size_t n; (n = mc_deframer_next(&d, now, payload)) > 0;) {
                if (n > MC_PAYLOAD_MAX) std::abort();
                decode(payload, n);
            }
        }
        if (i < size) now += uint64_t(data[i]) * 100;
        start = i + 1;
    }
    for (size_t n; (n = mc_deframer_next(&d, now + MC_STALE_MS, payload)) > 0;) decode(payload, n);
    if (d.fill > MC_DEFRAMER_SIZE) std::abort();
    return 0;
}
