/*
 * Turns receive lane numbers into log names and announce indices, with compile-time checks that
 * the lane count fits both the channel plan and the name table.
 */
#include "daemon/modem/rx_lane.h"

#include <iterator>

#include "daemon/modem/channel_plan.h"

static_assert(int32_t(CHANNEL_PLAN_SLOTS) == int32_t(RX_LANE_COUNT),
              "each receive lane is one slot of the channel plan");

namespace {

// Names of the receive lanes, indexed by rx_lane: the texts log lines carry.
constexpr const char *k_lane_names[] = {"EMERGENCY",  "ANNOUNCE_0", "ANNOUNCE_1",
                                        "ANNOUNCE_2", "BULK",       "BULK_ANN"};
static_assert(std::size(k_lane_names) == RX_LANE_COUNT, "one name per receive lane");

}  // namespace

const char *rx_lane_name(int32_t lane) {
    // Tested first because the number indexes the table directly; a negative one would read before
    // it.
    if (lane < 0 || lane >= RX_LANE_COUNT) return "CH?";
    return k_lane_names[lane];
}

int32_t rx_lane_announce_index(int32_t lane) {
    if (lane >= RX_LANE_ANNOUNCE_0 && lane <= RX_LANE_ANNOUNCE_2) return lane - RX_LANE_ANNOUNCE_0;
    return lane == RX_LANE_BULK_ANN ? 3 : -1;
}
