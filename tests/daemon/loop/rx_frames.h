// Frames for the receive-side tests: announce frames packed by the station's own codecs and
// posted to a loop's handlers as decoded-frame messages.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/platform.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/presence_frame.h"
#include "daemon/mac/mac_entry.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/loop_message.h"

// A presence beacon (subtype 0) from callsign.
inline std::vector<uint8_t> rx_beacon(const char *callsign, uint32_t grid_code = PRESENCE_GRID_NONE,
                                      uint8_t caps = 0) {
    presence_frame p{};
    p.type = PRESENCE_TYPE_BEACON;
    callsign_compress(callsign, p.sender);
    p.caps = caps;
    p.grid_code = grid_code;
    std::vector<uint8_t> f(11);
    pack_presence_frame(&p, f.data());
    return f;
}

struct RxFrameOpts {
    int32_t lane = RX_LANE_ANNOUNCE_0;
    float snr_db = 5.0f;
    uint64_t sync_abs = 1000000;
    uint64_t end_abs = 0;
    float emerg_b = 20.0f;
};

// Hands the frame's bytes to the MAC's handler of decoded frames as one decoded frame (the
// handler frees everything).
inline void rx_deliver(event_loop *loop, const std::vector<uint8_t> &frame, const RxFrameOpts &o = {}) {
    auto *f = static_cast<decoded_frame *>(std::calloc(1, sizeof(decoded_frame)));
    f->lane = o.lane;
    f->len = frame.size();
    f->payload = static_cast<uint8_t *>(std::malloc(frame.size() ? frame.size() : 1));
    if (!frame.empty()) std::memcpy(f->payload, frame.data(), frame.size());
    f->snr_db = o.snr_db;
    f->sync_abs = o.sync_abs;
    f->end_abs = o.end_abs;
    f->emerg_b = o.emerg_b;
    loop_message msg{LOOP_MSG_FRAME_DECODED, f, sizeof(decoded_frame), platform_time_ms()};
    mac_handle_frame_decoded(loop, &msg, nullptr);
}

inline std::vector<uint8_t> rx_concat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
