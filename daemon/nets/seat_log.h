// The seat's log: every decision as one "seat_decision" line (or "seat_settled" after a keying
// re-decision or the unslotted clear check), quiet repeats of the frequent events suppressed, and
// the outcome's own logs written as events just before the action they stand before. The log
// summariser reads these keys and fields. Loop thread.
#pragma once

#include <cstddef>

#include "daemon/nets/seat_player.h"
#include "daemon/nets/seat_table.h"

struct net_state;

// What the seat log reads besides the net record and the event.
struct seat_log_ctx {
    const net_state *ns;
    const char *own_callsign;
    uint64_t vacancy_ms;
    uint32_t cycle_s;
    uint32_t live_size;
};

// The outcome's rows text (deciding rows "/"-joined, then "+" and each step row), its actions
// text (","-joined) and its why (the outcome's, else the first non-empty log argument).
void seat_decision_format(const seat_outcome *out, char *rows, size_t rows_size, char *acts, size_t acts_size,
                          const char **why);
// Writes the decision line unless suppressed; phase null for "seat_decision", "emit" or
// "air_check" for "seat_settled". The suppression memories live in the net record's seat fields.
// True when a line was written.
bool seat_log_line(net_state *ns, const seat_ev *ev, const seat_facts *facts, const seat_outcome *out,
                   const char *phase);
// Writes one of the outcome's logs ("seat_log_unknown" for a key it does not know).
void seat_old_log(const seat_log_ctx *ctx, const seat_ev *ev, const seat_log_entry *entry);
