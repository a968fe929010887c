// Datagrams from the simulated air's hub, as anyone on the network could send them to a
// daemon's null backend: the kind check, the audio block reader and the frames bundle reader.
// Nothing may be read past the datagram nor written past the caller's block and frame store.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "daemon/audio/null_audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Exactly the datagram, in a buffer of its own size.
    std::vector<uint8_t> dg(data, data + size);
    const uint32_t type = lb_air_type(dg.data(), dg.size());
    if (type != 0 && type != LB_AIR_AUDIO && type != LB_AIR_HOLD && type != LB_AIR_FRAMES) std::abort();
    const int n = size ? 1 + data[size - 1] % LB_MAX_BLOCK : 1;
    std::vector<float> block(n, NAN);
    if (lb_read_air_audio(dg.data(), dg.size(), block.data(), n) > (uint32_t)n) std::abort();
    static air_frame frames[AIR_FRAME_STORE];
    uint64_t a = 0;
    uint32_t b = 0;
    const uint32_t count = lb_read_air_frames(dg.data(), dg.size(), &a, &b, frames, AIR_FRAME_STORE);
    if (count > AIR_FRAME_STORE) std::abort();
    for (uint32_t i = 0; i < count; i++)
        if (frames[i].payload_len > AIR_FRAME_PAYLOAD_MAX) std::abort();
    return 0;
}
