// The frames air's records come from the network: any record values, lengths and counts, mixed
// with bulk grids armed from the same bytes, must leave the receiver sound.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "daemon/audio/null_audio.h"
#include "daemon/frames/bulk_grid.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/receiver/receiver.h"

namespace {

// Every job the receiver hands over is freed here undecoded, so jobs do not pile up over a long
// run.
void drop(decode_job *job, void *) { decode_job_free(job); }

receiver *the_receiver() {
    // Built on the first call and kept, so one input meets the receiver as earlier inputs left it;
    // a failed creation stays null and every input returns early.
    static receiver *rx = [] {
        log_init(0);
        log_set_stdout_suppressed(true);
        receiver_config c{};
        c.sample_rate = 12000.0f;
        c.on_decode_job = drop;
        c.bulk_armed_only = true;
        return receiver_create(&c);
    }();
    return rx;
}

// Advances the caller's pointer and count together and copies only what is left, the rest staying
// zero: an int32_t with 3 bytes remaining takes those 3 and one zero byte.
template <typename T>
T take(const uint8_t *&p, size_t &n) {
    T v{};
    const size_t k = n < sizeof v ? n : sizeof v;
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    receiver *rx = the_receiver();
    if (!rx) return 0;
    std::vector<air_frame> frames;
    // The cap counts frames only; grids end with the input, as each pass uses at least the op
    // byte.
    while (size > 0 && frames.size() < 48) {
        const uint8_t op = take<uint8_t>(data, size);
        if (op == 0xA5) {
            bulk_arm_grid g{};
            g.run_length = take<uint8_t>(data, size) % 66;
            // Each start draws its own step, so starts need not ascend: steps 500 and 1 give
            // starts[1] = 500, starts[2] = 2.
            for (int i = 0; i <= 64; i++) g.starts[i] = int64_t(i) * (1 + take<uint16_t>(data, size) % 80000);
            g.freq_offset_hz = float(take<int8_t>(data, size));
            // Armed at once, so every grid is in place before any frame of this input is fed.
            receiver_arm_bulk_grid(rx, receiver_capture_head_abs(rx) + take<uint16_t>(data, size), &g,
                                   take<uint8_t>(data, size) & 1);
            continue;
        }
        air_frame f{};
        f.kind = op & 3;
        f.lane = take<uint8_t>(data, size);
        f.flag = take<uint8_t>(data, size);
        f.offset = take<int32_t>(data, size);
        f.value = take<int32_t>(data, size);
        f.key = take<uint8_t>(data, size);
        f.level_db = take<float>(data, size);
        // The claimed length is independent of the bytes copied below, at most 32, and may be as
        // high as 65535.
        f.payload_len = take<uint16_t>(data, size);
        const size_t len = size < 32 ? size : 32;
        std::memcpy(f.payload, data, len);
        data += len;
        size -= len;
        frames.push_back(f);
    }
    receiver_feed_frames(rx, 512, frames.data(), frames.size());
    receiver_feed_frames(rx, 9000, nullptr, 0);
    return 0;
}
