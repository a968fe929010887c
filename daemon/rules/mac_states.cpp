/*
 * Looks up a MAC state's name by its number, so the table must keep the order of mac_state_id.
 */
#include "daemon/rules/mac_states.h"

namespace {

const char *const STATE_NAMES[] = {"IDLE",       "DEFER", "RX_TRANSMISSION", "TX_TRANSMISSION",
                                   "WAIT_REPLY", "RELAY"};

}  // namespace

const char *mac_state_name(uint32_t state) {
    return state < sizeof STATE_NAMES / sizeof STATE_NAMES[0] ? STATE_NAMES[state] : "UNKNOWN";
}
