// The EMR table: admits or refuses the emergency commands (send a distress call, send the all
// clear, acknowledge another station's call, the loop's own acknowledgement transmission, set
// transmit inhibit over an own call) and answers for a command whose request envelope failed
// validation. Each row carries its verdict, a reason word and the event a caller logs on
// refusal. The table only decides; callers gather, log and act. Pure and constant: any thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/emergency/decision_rows.h"

enum emr_cmd : uint8_t {
    EMR_CMD_SEND = 0,
    EMR_CMD_ALL_CLEAR = 1,
    EMR_CMD_ACKNOWLEDGE = 2,
    EMR_CMD_ACK_TX = 3,
    EMR_CMD_SET_INHIBIT = 4,
    EMR_CMD_OTHER = 5,
    EMR_CMD_EMERGENCY = 6,  // shown for a row of several commands
};

enum emr_fact : int {
    EMR_F_CMD = 0,
    EMR_F_ENVELOPE_OK = 1,
    EMR_F_KIND_KNOWN = 2,
    EMR_F_KIND_CONFLICT = 3,
    EMR_F_INHIBITED = 4,
    EMR_F_OWN_INCIDENT = 5,
    EMR_F_ACK_IDS_OK = 6,
    EMR_F_INCIDENT_HELD = 7,
    EMR_F_LOOP_READY = 8,
    EMR_F_INHIBIT_ON = 9,
    EMR_F_OWN_ARMED = 10,
    EMR_F_HOLD_SOS = 11,
    EMR_F_KIND_DRILL = 12,
    EMR_F_REAL_ARMED = 13,
    EMR_FACT_COUNT = 14,
};

using emr_facts = decision_facts<EMR_FACT_COUNT>;

struct emr_row {
    uint8_t number;  // EMR-n has number n
    const char *name;
    uint8_t shown;   // the command shown in its description (EMR_CMD_EMERGENCY for several)
    uint32_t cmds;   // bit c: applies to command c
    uint8_t count;
    decision_cond cond[4];
    bool admit;
    const char *reason;
    const char *event;  // logged on refusal; "-" for none
};

typedef uint8_t (*emr_gather_fn)(void *context, int fact);

// 0 "send_emergency", 1 "send_all_clear", 2 "acknowledge_emergency", 5 anything else or null.
uint8_t emr_cmd_of(const char *command);
const char *emr_cmd_name(int code);  // "?" beyond
void emr_facts_init(emr_facts *facts, uint8_t cmd);
void emr_fact_set(emr_facts *facts, int index, uint8_t value);
bool emr_fact_known(const emr_facts *facts, int index);
int emr_decide(const emr_facts *facts, uint8_t *row_out);
uint8_t emr_decide_all(const emr_facts *facts);
uint8_t emr_walk(emr_facts *facts, emr_gather_fn gather, void *context);
int emr_row_count();
const emr_row *emr_row_at(int index);
const emr_row *emr_row_info(int number);
const char *emr_row_name(int number);
const char *emr_fact_name(int index);
// "command\tconditions\tverdict\treason\tevent"; the snprintf length, -1 for an unknown row or size 0.
int emr_row_describe(int number, char *buf, size_t size);
char emr_facts_version();
size_t emr_facts_pack(const emr_facts *facts, char *buf, size_t size);  // always 15
bool emr_facts_unpack(const char *text, emr_facts *out);
bool emr_facts_other_version(const char *text);
