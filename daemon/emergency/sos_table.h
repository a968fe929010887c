// The SOS table: every choice of the station's own distress call (taking an arming request,
// superseding an older call, ending a running all clear, net duties, cutting own traffic, the
// first pass, whether a tick may send, how a stop is told, and what a heard acknowledgement of
// the own call means). Rows SOS-1..SOS-25 by decision point; facts gathered on demand. Pure and
// constant: any thread (the beacon walks it on the event-loop thread).
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/emergency/decision_rows.h"

enum sos_decision_point : uint8_t {
    SOS_PT_ARM_FRAMES = 0,
    SOS_PT_ARM_SUPERSEDE = 1,
    SOS_PT_ARM_CLEAR = 2,
    SOS_PT_ARM_DUTIES = 3,
    SOS_PT_ARM_PREEMPT = 4,
    SOS_PT_ARM_FIRST_PASS = 5,
    SOS_PT_TICK = 6,
    SOS_PT_DEARM_REQUEST = 7,
    SOS_PT_DEARM = 8,
    SOS_PT_ACK = 9,
};

enum sos_fact : int {
    SOS_F_POINT = 0,
    SOS_F_FRAMES_OK = 1,
    SOS_F_ARMED = 2,
    SOS_F_OTHER_SEQ = 3,
    SOS_F_CLEAR_ACTIVE = 4,
    SOS_F_RESUMED = 5,
    SOS_F_SPARED = 6,
    SOS_F_INHIBITED = 7,
    SOS_F_REASON = 8,  // 0 canceled, 1 superseded, 2 acknowledged
    SOS_F_SEQ_MATCH = 9,
    SOS_F_CRC_MATCH = 10,
    SOS_F_KIND_EQ = 11,
    SOS_FACT_COUNT = 12,
};

using sos_facts = decision_facts<SOS_FACT_COUNT>;

struct sos_row {
    uint8_t number;  // SOS-n has number n
    const char *name;
    uint8_t point;
    uint8_t count;
    decision_cond cond[4];
    const char *outcome;
};

// A fact's value, asked when a row needs it.
typedef uint8_t (*sos_gather_fn)(void *context, int fact);

void sos_facts_init(sos_facts *facts, uint8_t point);
void sos_fact_set(sos_facts *facts, int index, uint8_t value);
bool sos_fact_known(const sos_facts *facts, int index);
// -1 decided (*row_out the row, 0 none of the point matched), or the next fact needed.
int sos_decide(const sos_facts *facts, uint8_t *row_out);
uint8_t sos_decide_all(const sos_facts *facts);
uint8_t sos_walk(sos_facts *facts, sos_gather_fn gather, void *context);  // 0 for none
int sos_row_count();
const sos_row *sos_row_at(int index);
const sos_row *sos_row_info(int number);
const char *sos_row_name(int number);  // "" for a number no row has
const char *sos_point_name(int point); // "?" beyond
const char *sos_fact_name(int index);  // "?" beyond
// "point\tconditions\toutcome"; the snprintf length, -1 for an unknown row or size 0.
int sos_row_describe(int number, char *buf, size_t size);
char sos_facts_version();
size_t sos_facts_pack(const sos_facts *facts, char *buf, size_t size);  // always 13
bool sos_facts_unpack(const char *text, sos_facts *out);
bool sos_facts_other_version(const char *text);
