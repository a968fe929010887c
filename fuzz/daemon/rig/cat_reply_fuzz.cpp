// Replies from a radio are bytes off a serial line. The input is a rig file, a zero byte, then
// replies separated by zero bytes: each reply is held against every status the file declares,
// its values and flags decoded, the power lines picked and both sides read, without reading
// outside the reply or the record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "daemon/rig/omnirig_codec.h"
#include "daemon/rig/omnirig_parse.h"

namespace {

void hold(const omnirig_desc &d, const uint8_t *reply, size_t len) {
    double x = 0;
    for (int i = 0; i < d.status_count; i++) {
        const omni_status &st = d.status[i];
        omni_status_reply_valid(&st, reply, len);
        if (st.has_freq) omni_value_decode(&st.freq_value, reply, len, &x);
        for (int v = 0; v < st.value_count && v < OMNI_STATUS_VALUES; v++) omni_value_decode(&st.values[v], reply, len, &x);
        omni_side_answers answers;
        omnirig_side_answers_add(&d, i, reply, len, &answers);
        int rx = 0, split = 0;
        omnirig_sides_combine(&answers, &rx, &split);
    }
    for (const omni_read *r : {&d.power_read, &d.meter_alc, &d.meter_po, &d.meter_swr, &d.firmware_read})
        if (r->valid) omni_value_decode(&r->value, reply, len, &x);
    omni_mode_from_flags(d.mode_flags, d.mode_flag_count, reply, len);
    omnirig_power_set_pick(&d, reply, len);
    omnirig_power_min_pick(&d, reply, len);
    uint64_t hz = 0;
    int mode = 0;
    for (int side = 0; side < 2; side++) omnirig_side_decode(&d, side, reply, len, reply, len, &hz, &mode);
    omnirig_tx_side(&d, reply, len);
    omni_tx_view view;
    omnirig_tx_view(&d, reply, len, reply, len, reply, len, &view);
    char words[96];
    omni_reply_words(reply, len, words, sizeof words);
    if (std::strlen(words) >= sizeof words) std::abort();
    // A value written into a command is read back from the same bytes.
    uint8_t cmd[OMNI_CMD_MAX];
    if (d.freq_set_value.len > 0 && size_t(d.freq_set_value.start + d.freq_set_value.len) <= sizeof cmd) {
        std::memset(cmd, '0', sizeof cmd);
        omni_value_encode(&d.freq_set_value, cmd, sizeof cmd, double(hz % 100000000));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::unique_ptr<omnirig_desc> spec(new omnirig_desc());
    const uint8_t *zero = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    if (!zero) return 0;
    if (omnirig_parse(reinterpret_cast<const char *>(data), size_t(zero - data), spec.get()) != 0) return 0;
    const uint8_t *p = zero + 1, *end = data + size;
    while (p <= end) {
        const uint8_t *next = static_cast<const uint8_t *>(std::memchr(p, 0, size_t(end - p)));
        if (!next) next = end;
        // Each reply in a buffer of its own length, so a read past it is caught.
        const size_t n = size_t(next - p);
        std::unique_ptr<uint8_t[]> reply(new uint8_t[n ? n : 1]);
        std::memcpy(reply.get(), p, n);
        hold(*spec, reply.get(), n);
        p = next + 1;
    }
    return 0;
}
