/*
 * Turns a table walk that matched no row into a counter step and a warn line, holding back
 * repeats. The loop's record keeps a small ring of recent misses: a repeat found there inside the
 * quiet time only raises its slot's tally, and the next line for that miss carries the tally out.
 * The report without a loop bypasses the ring and takes the tally from its caller.
 */
#include "daemon/loop/rule_miss.h"

#include <iterator>
#include <cstring>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/loop/event_loop_state.h"

namespace {

constexpr uint64_t k_quiet_ms = 10000;
const char k_counter[] = "rule_no_row";

// Null and "" compare equal, so a miss reported with a null text still finds the slot it was
// stored in.
bool same(const char *a, const char *b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

void log_miss(const char *table, const char *state, const char *event, const char *default_action,
              const char *facts, int32_t suppressed) {
    log_kv kv[] = {log_kv_str("table", table),
                   log_kv_str("state", state),
                   log_kv_str("event", event),
                   log_kv_str("default", default_action),
                   log_kv_str("facts", facts ? facts : ""),
                   log_kv_i32("suppressed", suppressed)};
    log_write_kv(LOG_WARN, LOG_CAT_MAC, "rule_no_row", kv, std::size(kv));
}

void count(event_loop *loop) {
    if (loop->station_manager_h) station_manager_counter_add(loop->station_manager_h, k_counter, 1);
}

}  // namespace

void el_rule_no_row(event_loop *loop, const char *table, const char *state, const char *event,
                    const char *default_action, const char *facts) {
    if (!loop) {
        log_miss(table, state, event, default_action, facts, 0);
        return;
    }
    uint64_t now = platform_time_ms();
    el_rule_miss_key *match = nullptr;
    for (auto &key : loop->rule_miss_keys) {
        if (key.table && same(key.table, table) && same(key.state, state) && same(key.event, event))
            match = &key;  // the last match in entry order
    }
    // The quiet time runs from the last logged line, since a held-back repeat does not move
    // last_ms. A miss logged at 0 and repeated at 3000 and 9999 is logged again at 10000 with
    // suppressed 2, so a steady miss still shows up.
    if (match && now - match->last_ms < k_quiet_ms) {
        match->suppressed++;
        count(loop);
        return;
    }
    if (match) {
        log_miss(table, state, event, default_action, facts, match->suppressed);
        *match = el_rule_miss_key{table ? table : "", state, event, now, 0};
        count(loop);
        return;
    }
    // A new miss takes the next slot in turn, and whatever tally the overwritten miss had goes
    // with it.
    el_rule_miss_key &slot = loop->rule_miss_keys[loop->rule_miss_cursor];
    loop->rule_miss_cursor = (loop->rule_miss_cursor + 1) % EL_RULE_MISS_KEYS;
    // A null table is stored as "" because the search above takes a null table for an unused slot.
    slot = el_rule_miss_key{table ? table : "", state, event, now, 0};
    count(loop);
    log_miss(table, state, event, default_action, facts, 0);
}

void el_rule_no_row_counted(station_manager *manager, const char *table, const char *state, const char *event,
                            const char *default_action, const char *facts, int32_t suppressed) {
    if (manager) station_manager_counter_add(manager, k_counter, 1);
    log_miss(table, state, event, default_action, facts, suppressed);
}
