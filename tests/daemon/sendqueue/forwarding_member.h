// A member of a cluster ("M1") whose deposit forwards are written down as member/sender/crc16 in
// the std::vector<std::string> given as the cluster context, and a gateway member ("M3") entered
// in the station database as seen at a wall time.
#pragma once

#include <string>
#include <vector>

#include "common/platform.h"
#include "common/text.h"
#include "daemon/loop/loop_cluster.h"
#include "daemon/stationdb/cluster_members.h"

inline const el_cluster_ops k_forwarding_member = {
    .backhaul_send = nullptr,
    .backhaul_take = nullptr,
    .backhaul_requeue_front = nullptr,
    .member_id =
        [](void *, char out[17]) {
            text_copy(out, 17, "M1");
            return true;
        },
    .obx_send = nullptr,
    .obx_escrow = nullptr,
    .release_send = nullptr,
    .adopt_departed = nullptr,
    .dep_send =
        [](void *c, const char *member, const char *sender, unsigned crc16, const uint8_t *, size_t) {
            static_cast<std::vector<std::string> *>(c)->push_back(std::string(member) + "/" + sender + "/" +
                                                                  std::to_string(crc16));
        },
    .cms_call = nullptr,
};

inline bool forwarding_gateway_member_seen(station_manager *sm, int64_t wall_ms) {
    cluster_member_record gw{};
    text_copy(gw.member_id, sizeof gw.member_id, "M3");
    return station_manager_cluster_upsert(sm, &gw, wall_ms - 1000) &&
           station_manager_cluster_seen(sm, "M3", wall_ms) && station_manager_cluster_set_gw(sm, "M3", 1);
}

// Moves the cluster's clock (the real wall clock, through its offset) in a test and puts it back
// at the end.
struct cluster_clock_shift {
    int64_t offset0 = platform_wall_offset_ms();
    ~cluster_clock_shift() { platform_wall_offset_set(offset0); }
    void advance(int64_t ms) { platform_wall_offset_set(platform_wall_offset_ms() + ms); }
};
