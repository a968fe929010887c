// The environment variables that tune or trace the daemon. Each is read by the code that owns its
// value; this table only names them for the start-up line "test_hooks_active".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon/core/zevrad_record.h"

namespace {

enum hook_kind { FLAG, U64, I64, LL, OVR, PRESENT };
enum hook_group { CLOCK, MODE, PERIOD, TRACE };

// One row of the table. Only the name is used to build the start-up text; kind, group and range
// describe the variable for the reader.
struct test_hook {
    const char *name;
    hook_kind kind;
    hook_group group;
    // The 64-bit clock entries, U64 and I64, hold 0 and 0 as well, so this pair does not by itself
    // mark a switch.
    long long lo, hi;  // 0 and 0 for switches
};

// As a number of milliseconds this is a little under 25 days.
constexpr long long I32MAX = 2147483647LL;
constexpr long long I64MAX = 9223372036854775807LL;

// The rows' order is the order in the start-up text. A new row only makes a variable visible
// there; its effect and its limits have to be put in where the value is read.
const test_hook zevra_test_hooks[] = {
    {"ZEVRA_SAMPLE_CLOCK", FLAG, CLOCK, 0, 0},
    {"ZEVRA_SAMPLE_CLOCK_OFFSET_MS", U64, CLOCK, 0, 0},
    {"ZEVRA_SAMPLE_CLOCK_BASE_MS", U64, CLOCK, 0, 0},
    {"ZEVRA_SAMPLE_CLOCK_WALL_MS", I64, CLOCK, 0, 0},
    {"ZEVRA_SAMPLE_CLOCK_SEED", U64, CLOCK, 0, 0},
    {"ZEVRA_SAMPLE_CLOCK_RENDER_MS", LL, CLOCK, 1, 5000},
    {"ZEVRA_BULK_FREE_SEARCH", FLAG, MODE, 0, 0},
    {"ZEVRA_NCV_CYCLE_S", LL, PERIOD, 1, 2550},
    {"ZEVRA_NET_SLOT_MS", OVR, PERIOD, 800, 10000},
    {"ZEVRA_NET_SILENCE_S", OVR, PERIOD, 1, 86400},
    {"ZEVRA_MSG_LIFETIME_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_RELAY_RESULT_WAIT_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_RELAY_HANDOFF_WAIT_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_RELAY_SELECT_STASH_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_RELAY_SEEK_COOLDOWN_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_MSC_REPROBE_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_MAIL_QRY_MIN_INTERVAL_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_MAIL_VOLUNTEER_WINDOW_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_MAIL_GET_RECYCLE_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_MAIL_PICKUP_WINDOW_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_MAIL_PICKUP_RETRY_BASE_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_MAIL_COURIER_ATTEMPT_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_MAIL_COURIER_RETRY_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_CLUSTER_DEPART_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_CLUSTER_PING_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_CLUSTER_JOIN_POLL_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_CLUSTER_LEASE_MS", OVR, PERIOD, 1, I64MAX},
    {"ZEVRA_SOS_REPEAT_MIN_MS", OVR, PERIOD, 1, I64MAX},
    {"ZEVRA_TX_PACE_BASE_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_TX_PACE_MAX_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_TX_PACE_IDLE_DECAY_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_MAIL_COURIER_INITIAL_DELAY_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_EMERG_RERELAY_MS", OVR, PERIOD, 1, I64MAX},
    {"ZEVRA_EMERG_ACK_CH0_MIN_MS", OVR, PERIOD, 1, I64MAX},
    {"ZEVRA_AIRING_WATCHDOG_MS", OVR, PERIOD, 1, I32MAX},
    {"ZEVRA_SOS_AGE_STEP_MS", OVR, PERIOD, 1, I64MAX},
    {"ZEVRA_ANN_DETECT_TRACE", FLAG, TRACE, 0, 0},
    {"ZEVRA_EMERG_DETECT_TRACE", PRESENT, TRACE, 0, 0},
    {"ZEVRA_BULK_DETECT_TRACE", PRESENT, TRACE, 0, 0},
};

}  // namespace

// Writes "NAME=value" items separated by spaces and returns how many of the variables are set. The
// count includes items that did not fit, so it can be higher than the number of items in the text.
// A null or zero-sized buffer gives 0 without looking at the environment.
int zevrad_test_hooks_describe(char *out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    // Leaves room for the terminator and holds the text to 1023 characters even in a larger
    // buffer. With size 1 the cap is 0: the text stays empty, but the count is still right.
    const size_t cap = size - 1 < 1023 ? size - 1 : 1023;
    size_t used = 0;
    int count = 0;
    for (const test_hook &h : zevra_test_hooks) {
        const char *value = std::getenv(h.name);
        // A variable that is set to an empty value still counts and appears as "NAME=".
        if (!value) continue;
        count++;
        // The longest name has 35 characters; with the space, the equals sign and 40 characters of
        // value that makes 77, so an item is not cut. The copy below relies on this, and a new
        // name must stay within 85 characters.
        char item[128];
        const int n = std::snprintf(item, sizeof item, "%s%s=%.40s", used ? " " : "", h.name, value);
        // An item that is too long is left out whole and the loop goes on, since a shorter one may
        // still fit: with 1000 used of 1023, an item of 30 is skipped and a later one of 20 is
        // taken.
        if (n < 0 || used + static_cast<size_t>(n) > cap) continue;
        // The extra byte is the terminator, so the text is complete after each item; used does not
        // count it, and the next item overwrites it.
        std::memcpy(out + used, item, static_cast<size_t>(n) + 1);
        used += static_cast<size_t>(n);
    }
    return count;
}
