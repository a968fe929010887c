// The seat table's rows as constant data, in walk order (seat_rows.cpp), and the fact and name
// lists they go with. Shared by the walk and the diagnostics of seat_table.cpp only.
#pragma once

#include <cstdint>

#include "daemon/nets/seat_table.h"

struct seat_row {
    uint32_t id = 0;
    uint32_t table = 0;
    uint8_t step = 0;
    uint8_t req[9] = {};   // terms that must hold (0 = none)
    uint8_t forb[9] = {};  // terms that must not hold
    uint32_t acts[7] = {};
    seat_log_entry log1 = {};
    seat_log_entry log2 = {};
    uint8_t next = 0;   // state-after code
    uint8_t extra = 0;  // what the walk works out for the deciding row
    uint8_t bit = 0;    // claim-check bit of a CA or CD row
    uint8_t note = 0;   // seat_note_kind
    const char *why = nullptr;
};

struct seat_fact_def {
    const char *name;
    uint8_t values;
};

extern const seat_row SEAT_ROWS[SEAT_ROW_COUNT];
extern const char *const SEAT_ROW_NAMES[SEAT_ROW_COUNT + 1];
extern const char *const SEAT_ACTION_NAMES[SEAT_ACTION_COUNT];
extern const seat_fact_def SEAT_FACTS[SEAT_FACT_COUNT];

// Applies one row to an outcome: its logs, its keep or yield note, its actions (lists that are full
// drop what does not fit) and, for a step row, its id.
void seat_apply_row(seat_outcome *out, const seat_row &row);
