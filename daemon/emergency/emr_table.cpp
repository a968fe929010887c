// The EMR rows and their walk.
#include "daemon/emergency/emr_table.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "daemon/rules/fact_string.h"

namespace {

// Judges each emergency command against an ordered list of rows, where the first row that applies
// to the command and whose conditions all hold gives the verdict. The deciding, walking and
// describing functions hand these rows to the shared decision templates, with the row filter as
// the only table-specific rule. Facts live in the caller's record: a caller either sets them and
// asks which one is needed next, or lets the walk fetch them through a callback. A second constant
// list describes the same facts for packing them into text and reading them back. Nothing here
// keeps state between calls.
constexpr uint32_t bit(emr_cmd c) { return 1u << c; }

// Order decides, not the number: EMR-19 stands before EMR-4, so a drill sent while a real call is
// armed is refused as real_armed even under inhibit. Conditions of one row must hold together;
// EMR-16 refuses only when inhibit is being switched on, was off, an own call is armed and
// hold_sos is 0, and hold_sos 1 falls through to EMR-17. Each command needs its row without
// conditions last, since a row placed after it could not be reached.
constexpr emr_row ROWS[] = {
    {.number = 1, .name = "EMR-1", .shown = EMR_CMD_EMERGENCY,
     .cmds = bit(EMR_CMD_SEND) | bit(EMR_CMD_ALL_CLEAR) | bit(EMR_CMD_ACKNOWLEDGE) | bit(EMR_CMD_OTHER),
     .count = 1, .cond = {{EMR_F_ENVELOPE_OK, 0}}, .admit = false, .reason = "envelope",
     .event = "emergency_command_refused"},
    {.number = 3, .name = "EMR-3", .shown = EMR_CMD_SEND, .cmds = bit(EMR_CMD_SEND), .count = 1,
     .cond = {{EMR_F_KIND_KNOWN, 0}}, .admit = false, .reason = "call_kind", .event = "emergency_refused_call_kind"},
    {.number = 19, .name = "EMR-19", .shown = EMR_CMD_SEND, .cmds = bit(EMR_CMD_SEND), .count = 2,
     .cond = {{EMR_F_KIND_DRILL, 1}, {EMR_F_REAL_ARMED, 1}}, .admit = false, .reason = "real_armed",
     .event = "emergency_refused_real_armed"},
    {.number = 4, .name = "EMR-4", .shown = EMR_CMD_SEND, .cmds = bit(EMR_CMD_SEND), .count = 1,
     .cond = {{EMR_F_INHIBITED, 1}}, .admit = false, .reason = "inhibit", .event = "emergency_refused_inhibit"},
    {.number = 5, .name = "EMR-5", .shown = EMR_CMD_SEND, .cmds = bit(EMR_CMD_SEND), .count = 0, .cond = {},
     .admit = true, .reason = "sent", .event = "-"},
    {.number = 6, .name = "EMR-6", .shown = EMR_CMD_ALL_CLEAR, .cmds = bit(EMR_CMD_ALL_CLEAR), .count = 1,
     .cond = {{EMR_F_OWN_INCIDENT, 0}}, .admit = false, .reason = "no_own_call",
     .event = "emergency_refused_no_own_call"},
    {.number = 7, .name = "EMR-7", .shown = EMR_CMD_ALL_CLEAR, .cmds = bit(EMR_CMD_ALL_CLEAR), .count = 1,
     .cond = {{EMR_F_INHIBITED, 1}}, .admit = false, .reason = "inhibit", .event = "emergency_refused_inhibit"},
    {.number = 8, .name = "EMR-8", .shown = EMR_CMD_ALL_CLEAR, .cmds = bit(EMR_CMD_ALL_CLEAR), .count = 0,
     .cond = {}, .admit = true, .reason = "sent", .event = "-"},
    {.number = 9, .name = "EMR-9", .shown = EMR_CMD_ACKNOWLEDGE, .cmds = bit(EMR_CMD_ACKNOWLEDGE), .count = 1,
     .cond = {{EMR_F_ACK_IDS_OK, 0}}, .admit = false, .reason = "ack_ids", .event = "emergency_refused_ack_ids"},
    {.number = 10, .name = "EMR-10", .shown = EMR_CMD_ACKNOWLEDGE, .cmds = bit(EMR_CMD_ACKNOWLEDGE), .count = 2,
     .cond = {{EMR_F_KIND_KNOWN, 0}, {EMR_F_KIND_CONFLICT, 0}}, .admit = false, .reason = "call_kind",
     .event = "emergency_refused_call_kind"},
    {.number = 11, .name = "EMR-11", .shown = EMR_CMD_ACKNOWLEDGE, .cmds = bit(EMR_CMD_ACKNOWLEDGE), .count = 1,
     .cond = {{EMR_F_INHIBITED, 1}}, .admit = false, .reason = "inhibit", .event = "emergency_refused_inhibit"},
    {.number = 12, .name = "EMR-12", .shown = EMR_CMD_ACKNOWLEDGE, .cmds = bit(EMR_CMD_ACKNOWLEDGE), .count = 0,
     .cond = {}, .admit = true, .reason = "queued", .event = "-"},
    {.number = 13, .name = "EMR-13", .shown = EMR_CMD_ACK_TX, .cmds = bit(EMR_CMD_ACK_TX), .count = 2,
     .cond = {{EMR_F_INCIDENT_HELD, 0}, {EMR_F_KIND_KNOWN, 0}}, .admit = false, .reason = "not_held",
     .event = "emerg_ack_refused"},
    {.number = 14, .name = "EMR-14", .shown = EMR_CMD_ACK_TX, .cmds = bit(EMR_CMD_ACK_TX), .count = 0, .cond = {},
     .admit = true, .reason = "sent", .event = "-"},
    {.number = 15, .name = "EMR-15", .shown = EMR_CMD_SET_INHIBIT, .cmds = bit(EMR_CMD_SET_INHIBIT), .count = 1,
     .cond = {{EMR_F_LOOP_READY, 0}}, .admit = false, .reason = "not_ready", .event = "-"},
    {.number = 16, .name = "EMR-16", .shown = EMR_CMD_SET_INHIBIT, .cmds = bit(EMR_CMD_SET_INHIBIT), .count = 4,
     .cond = {{EMR_F_INHIBIT_ON, 1}, {EMR_F_INHIBITED, 0}, {EMR_F_OWN_ARMED, 1}, {EMR_F_HOLD_SOS, 0}},
     .admit = false, .reason = "sos_armed", .event = "inhibit_refused_sos_armed"},
    {.number = 17, .name = "EMR-17", .shown = EMR_CMD_SET_INHIBIT, .cmds = bit(EMR_CMD_SET_INHIBIT), .count = 0,
     .cond = {}, .admit = true, .reason = "set", .event = "-"},
    {.number = 18, .name = "EMR-18", .shown = EMR_CMD_OTHER, .cmds = bit(EMR_CMD_OTHER), .count = 0, .cond = {},
     .admit = true, .reason = "handled", .event = "-"},
};
constexpr int k_rows = int(std::size(ROWS));

// Indexed by emr_cmd, so the order must follow the enum. These are display words, not the request
// strings emr_cmd_of compares.
const char *const CMDS[] = {"send", "all_clear", "acknowledge", "ack_tx", "set_inhibit", "other", "emergency"};

// The offset adds i as bytes to the start of v, which fits only while each value of v takes one
// byte.
#define FACT(i, n, k) {.name = n, .offset = offsetof(emr_facts, v) + (i), .values = k}
// Entry i must describe fact i of emr_fact, because emr_fact_name indexes this array directly. The
// cmd fact has 6 values, codes 0 to 5; code 6 is only shown in descriptions and no row applies to
// it.
constexpr fact_field FACTS[EMR_FACT_COUNT] = {
    FACT(0, "cmd", 6),          FACT(1, "envelope_ok", 2),  FACT(2, "kind_known", 2),   FACT(3, "kind_conflict", 2),
    FACT(4, "inhibited", 2),    FACT(5, "own_incident", 2), FACT(6, "ack_ids_ok", 2),   FACT(7, "incident_held", 2),
    FACT(8, "loop_ready", 2),   FACT(9, "inhibit_on", 2),   FACT(10, "own_armed", 2),   FACT(11, "hold_sos", 2),
    FACT(12, "kind_drill", 2),  FACT(13, "real_armed", 2),
};
#undef FACT
constexpr fact_set FACT_SET{.fields = FACTS, .count = EMR_FACT_COUNT,
                            .version = fact_version_letter(FACTS, EMR_FACT_COUNT), .raw_out_of_range = false};
// Stops the build when an edit to the fact list changes the computed letter, so that a change in
// the packed format is noticed.
static_assert(FACT_SET.version == 'S', "the EMR facts changed: their version letter moves with them");

// The bound comes first because shifting a 32-bit value by 32 or more is undefined. For EMR-1 the
// mask is 0b100111: commands 0, 1, 2 and 5 pass, while 3 and 4 skip the envelope row.
bool applies(const emr_row &r, uint8_t cmd) { return cmd < 32 && (r.cmds >> cmd & 1u); }

}  // namespace

// Matches whole strings, case included. The loop's own commands have no request string here, so
// "set_inhibit" gives 5 (other), not 4.
uint8_t emr_cmd_of(const char *command) {
    if (!command) return EMR_CMD_OTHER;
    if (std::strcmp(command, "send_emergency") == 0) return EMR_CMD_SEND;
    if (std::strcmp(command, "send_all_clear") == 0) return EMR_CMD_ALL_CLEAR;
    if (std::strcmp(command, "acknowledge_emergency") == 0) return EMR_CMD_ACKNOWLEDGE;
    return EMR_CMD_OTHER;
}

const char *emr_cmd_name(int code) { return code >= 0 && code < int(std::size(CMDS)) ? CMDS[code] : "?"; }

void emr_facts_init(emr_facts *facts, uint8_t cmd) { decision_facts_init(facts, cmd); }
void emr_fact_set(emr_facts *facts, int index, uint8_t value) { decision_fact_set(facts, index, value); }
bool emr_fact_known(const emr_facts *facts, int index) { return decision_fact_known(facts, index); }
// Returns -1 once a row is settled, or else the index of the fact to set before asking again, so a
// caller need not gather facts that no longer matter.
int emr_decide(const emr_facts *facts, uint8_t *row_out) { return decision_decide(ROWS, k_rows, facts, applies, row_out); }
uint8_t emr_decide_all(const emr_facts *facts) { return decision_decide_all(ROWS, k_rows, facts, applies); }
uint8_t emr_walk(emr_facts *facts, emr_gather_fn gather, void *context) {
    return decision_facts_walk(ROWS, k_rows, facts, applies, gather, context);
}

int emr_row_count() { return k_rows; }
// Takes a position in the table, not a row number: index 2 is EMR-19.
const emr_row *emr_row_at(int index) { return index >= 0 && index < k_rows ? &ROWS[index] : nullptr; }

// Searches by number, since numbers have gaps (there is no 2) and do not follow the table order.
const emr_row *emr_row_info(int number) {
    for (const emr_row &r : ROWS)
        if (r.number == number) return &r;
    return nullptr;
}

const char *emr_row_name(int number) {
    const emr_row *r = emr_row_info(number);
    return r ? r->name : "";
}

const char *emr_fact_name(int index) { return index >= 0 && index < EMR_FACT_COUNT ? FACTS[index].name : "?"; }

// The result is snprintf's, so a value of size or more means that the text in buf was cut short.
int emr_row_describe(int number, char *buf, size_t size) {
    const emr_row *r = emr_row_info(number);
    if (!r || !buf || size == 0) return -1;
    char conds[200];
    decision_conds_text(*r, emr_fact_name, conds, sizeof conds);
    return std::snprintf(buf, size, "%s\t%s\t%s\t%s\t%s", emr_cmd_name(r->shown), conds,
                         r->admit ? "admit" : "refuse", r->reason, r->event);
}

char emr_facts_version() { return FACT_SET.version; }

// The known mask is read only from a non-null record; a null one is passed on with no fact marked
// known.
size_t emr_facts_pack(const emr_facts *facts, char *buf, size_t size) {
    return fact_string_pack(FACT_SET, facts, facts ? facts->known : 0, buf, size);
}

// Tests out first because the address of its known mask is formed for the call. Only a result of 1
// counts as read.
bool emr_facts_unpack(const char *text, emr_facts *out) {
    return out && fact_string_read(FACT_SET, text, out, &out->known) == 1;
}

bool emr_facts_other_version(const char *text) { return fact_string_other_version(FACT_SET, text) != 0; }
