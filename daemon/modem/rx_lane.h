// The receive lanes and their names in log lines: plain values, any thread.
#pragma once
#include <cstdint>

// Receive lanes, the station's one numbering of them (the channel plan's slots use the same
// numbers); results of the three announce lanes are released in air order.
enum rx_lane : int32_t {
    RX_LANE_EMERGENCY = 0,
    RX_LANE_ANNOUNCE_0 = 1,
    RX_LANE_ANNOUNCE_1 = 2,
    RX_LANE_ANNOUNCE_2 = 3,
    RX_LANE_BULK = 4,
    RX_LANE_BULK_ANN = 5,
    RX_LANE_COUNT = 6,
};

// "EMERGENCY", "ANNOUNCE_0" .. "BULK_ANN"; "CH?" for any other number.
const char *rx_lane_name(int32_t lane);
// Announce lane index: 0 to 2 for ANNOUNCE_0 to ANNOUNCE_2, 3 for BULK_ANN, -1 for the others.
int32_t rx_lane_announce_index(int32_t lane);
