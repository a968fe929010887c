// The MAC's states: written on the loop thread and read atomically anywhere.
#pragma once

#include <cstdint>

enum mac_state_id : uint32_t {
    MAC_STATE_IDLE = 0,
    MAC_STATE_DEFER = 1,
    MAC_STATE_RX_TRANSMISSION = 2,
    MAC_STATE_TX_TRANSMISSION = 3,
    MAC_STATE_WAIT_REPLY = 4,
    MAC_STATE_RELAY = 5,
};

// "IDLE", "DEFER", ... as logs and the "mac_state" stream write them; "UNKNOWN" for other values.
const char *mac_state_name(uint32_t state);
