// The EMS table: every choice of the automatic emergency relay (scheduling an alert
// or all-clear relay, firing it, letting all clears wait behind alerts), 13 facts and 36 rows by
// decision point, the relay outcomes of a fire point and the hold-off draws of the scheduler.
// Pure and constant: any thread (the relay tick walks it on the event-loop thread).
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/emergency/decision_rows.h"

enum ems_point_kind : uint8_t {
    EMS_PT_SCHEDULE_ALERT = 0,
    EMS_PT_SCHEDULE_CLEAR = 1,
    EMS_PT_FIRE_ALERT = 2,
    EMS_PT_CLEAR_GATE = 3,
    EMS_PT_FIRE_CLEAR = 4,
};

enum ems_fact : int {
    EMS_F_POINT = 0,
    EMS_F_AUTORELAY = 1,
    EMS_F_LISTEN_ONLY = 2,
    EMS_F_FM_REPEATER = 3,
    EMS_F_ACKED = 4,
    EMS_F_SCHEDULED = 5,
    EMS_F_CLEARED = 6,
    EMS_F_RERELAY_RECENT = 7,
    EMS_F_HEARD_DIRECT = 8,
    EMS_F_CLEAR_RELAYED = 9,
    EMS_F_CLEAR_SCHEDULED = 10,
    EMS_F_BAND_CLEAR = 11,
    EMS_F_ALERT_PENDING = 12,
    EMS_FACT_COUNT = 13,
};

// Relay outcomes of a fire point.
enum ems_outcome : int {
    EMS_OUT_NONE = 0,
    EMS_OUT_BUILD_FAILED = 1,
    EMS_OUT_SENT = 2,
    EMS_OUT_PUT_OFF_FULL = 3,
    EMS_OUT_STILL_FULL = 4,
    EMS_OUT_SUBMIT_FAILED = 5,
};

using ems_facts = decision_facts<EMS_FACT_COUNT>;

struct ems_row {
    uint8_t number;  // EMS-n has number n
    const char *name;
    uint8_t point;
    const char *outcome;
    bool quiet;  // not logged again while it repeats
    uint8_t count;
    decision_cond cond[4];
};

typedef uint8_t (*ems_gather_fn)(void *context, int fact);

void ems_facts_init(ems_facts *facts, uint8_t point);
void ems_fact_set(ems_facts *facts, int index, uint8_t value);
bool ems_fact_known(const ems_facts *facts, int index);
// -1 decided (*row_out the row, 0 none of the point held), or the next fact needed.
int ems_decide(const ems_facts *facts, uint8_t *row_out);
uint8_t ems_walk(ems_facts *facts, ems_gather_fn gather, void *context);  // 0 for none
uint8_t ems_decide_all(const ems_facts *facts);
int ems_row_count();                     // 36
const ems_row *ems_row_at(int index);    // null above 35
const ems_row *ems_row_info(int number); // null for a number no row has
const char *ems_row_name(int number);    // "" for a number no row has
const char *ems_point_name(int point);   // "?" beyond
const char *ems_fact_name(int index);    // "?" beyond
// "point\tconditions\toutcome\tquiet-or-dash"; the length, -1 for an unknown row or size 0.
int ems_row_describe(int number, char *buf, size_t size);
char ems_facts_version();  // 'X'
size_t ems_facts_pack(const ems_facts *facts, char *buf, size_t size);  // always 14
bool ems_facts_unpack(const char *text, ems_facts *out);
bool ems_facts_other_version(const char *text);

// The outcome of a fire point's send; 0 for other points.
int ems_settle(int point, bool submitted, int submit_result, bool put_off_full);
const char *ems_outcome_name(int outcome);  // "?" beyond
bool ems_outcome_quiet(int outcome);        // 4 and 5

// The row taken when a walk finds none, by point and policy (autorelay off / free / listen only).
uint8_t ems_fallback_row(int point, bool autorelay, bool listen_only);

// Hold-off of an alert relay in ms: 5000 + a floored draw of slots (heard stations within 8..16)
// x 1500 ms with 450 ms jitter; entropy crc16 ^ low 32 bits of last_relayed_ms.
uint32_t ems_alert_holdoff_ms(const char *callsign, uint32_t member_salt, uint16_t crc16, uint64_t last_relayed_ms,
                              int heard_here);
// Hold-off of an all-clear relay in ms: as above with entropy crc16 ^ 0xc1ea.
uint32_t ems_clear_holdoff_ms(const char *callsign, uint32_t member_salt, uint16_t crc16, int heard_here);
// Put-off of a relay whose announce channel is busy: 250 + an even draw below slots x 450 ms
// (4 slots below 5 stations heard, else up to 12); entropy crc16 ^ low 32 bits of now.
uint32_t ems_busy_putoff_ms(const char *callsign, uint32_t member_salt, uint16_t crc16, uint64_t now_ms,
                            int heard_here);
// The slot count of the hold-off draws: heard stations kept within 8..16 (8 for a negative count).
uint32_t ems_holdoff_slots(int heard_here);
