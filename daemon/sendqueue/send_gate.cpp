/*
 * Walks an ordered rule table over one-byte facts and names the first row whose conditions all
 * hold, which settles whether a send is held, admitted or absent. The decision is lazy: sqg_decide
 * returns the index of a fact it lacks, the caller stores that fact and calls again, until -1
 * comes back with a row id. Facts behind a condition that already failed are not requested. The
 * other functions look up and print rows, or turn the fact record into text and back. Nothing here
 * keeps state between calls.
 */
#include "daemon/sendqueue/send_gate.h"

#include <cstdio>
#include <cstring>

#include "daemon/rules/fact_string.h"

namespace {

#define C(fact, value) sqg_cond{SQG_##fact, value}

// Position in the array is the precedence, not the id: SQG-25 sits between SQG-10 and SQG-11, so
// it outranks every row from 11 on. Rows sharing a first condition go from narrow to broad: SQG-1
// catches a busy MAC that is receiving or deferring, SQG-2 any other busy MAC. From SQG-19 on the
// outcome of the pop counts. SQG-23 needs only taken=0 because the rows above have already ruled
// out an empty queue, a bulk hold and a pacing hold. The last row has no conditions and catches
// the rest.
constexpr sqg_row ROWS[] = {
    {.id = 1, .name = "SQG-1", .gate = "mac_state", .kind = SQG_KIND_HOLD, .arm = SQG_ARM_AIR_EDGE,
     .arm_detail = "rx_session", .cond_count = 2, .cond = {C(MAC_BUSY, 1), C(MAC_RX_OR_DEFER, 1)}},
    {.id = 2, .name = "SQG-2", .gate = "mac_state", .kind = SQG_KIND_HOLD, .arm = SQG_ARM_NONE,
     .arm_detail = nullptr, .cond_count = 1, .cond = {C(MAC_BUSY, 1)}},
    {.id = 3, .name = "SQG-3", .gate = "pending_send", .kind = SQG_KIND_HOLD, .arm = SQG_ARM_NONE,
     .arm_detail = nullptr, .cond_count = 1, .cond = {C(PENDING_SEND, 1)}},
    {.id = 4, .name = "SQG-4", .gate = "tune_hold", .kind = SQG_KIND_HOLD, .arm = SQG_ARM_NONE,
     .arm_detail = nullptr, .cond_count = 1, .cond = {C(TUNE_HOLD, 1)}},
    {.id = 5, .name = "SQG-5", .gate = "tx_inhibit", .kind = SQG_KIND_HOLD, .arm = SQG_ARM_NONE,
     .arm_detail = nullptr, .cond_count = 1, .cond = {C(TX_INHIBIT, 1)}},
    {.id = 6, .name = "SQG-6", .gate = "exchange_end_stagger", .kind = SQG_KIND_HOLD, .arm = SQG_ARM_NONE,
     .arm_detail = nullptr, .cond_count = 2, .cond = {C(STAGGER_RUNNING, 1), C(STAGGER_ENDS_IN_TICK, 0)}},
    {.id = 7, .name = "SQG-7", .gate = "tx_outstanding", .kind = SQG_KIND_HOLD, .arm = SQG_ARM_NONE,
     .arm_detail = nullptr, .cond_count = 1, .cond = {C(TX_OUTSTANDING, 1)}},
    {.id = 8, .name = "SQG-8", .gate = "relay_handoff", .kind = SQG_KIND_HOLD, .arm = SQG_ARM_NONE,
     .arm_detail = nullptr, .cond_count = 1, .cond = {C(RELAY_HANDOFF, 1)}},
    {.id = 9, .name = "SQG-9", .gate = "no_free_lane", .kind = SQG_KIND_HOLD, .arm = SQG_ARM_HOLD_END,
     .arm_detail = "lane_hold", .cond_count = 1, .cond = {C(LANE_FREE, 0)}},
    {.id = 10, .name = "SQG-10", .gate = "sos_return_guard", .kind = SQG_KIND_HOLD, .arm = SQG_ARM_NONE,
     .arm_detail = nullptr, .cond_count = 1, .cond = {C(SOS_ARMED, 1)}},
    {.id = 25, .name = "SQG-25", .gate = "sos_all_clear_hold", .kind = SQG_KIND_HOLD, .arm = SQG_ARM_NONE,
     .arm_detail = nullptr, .cond_count = 1, .cond = {C(SOS_CLEAR_HOLD, 1)}},
    {.id = 11, .name = "SQG-11", .gate = "sos_rx_hold", .kind = SQG_KIND_HOLD, .arm = SQG_ARM_HOLD_END,
     .arm_detail = "sos_rx_hold", .cond_count = 1, .cond = {C(EMERG_RX_HOLD, 1)}},
    {.id = 12, .name = "SQG-12", .gate = "net_roll_hold", .kind = SQG_KIND_HOLD, .arm = SQG_ARM_HOLD_END,
     .arm_detail = "roll_hold", .cond_count = 1, .cond = {C(ROLL_HOLD, 1)}},
    {.id = 13, .name = "SQG-13", .gate = "overhear_listen_hold", .kind = SQG_KIND_HOLD,
     .arm = SQG_ARM_HOLD_END, .arm_detail = "listen_hold", .cond_count = 2,
     .cond = {C(LISTEN_HOLD, 1), C(LISTEN_BULK, 1)}},
    {.id = 14, .name = "SQG-14", .gate = "chain_listen_hold", .kind = SQG_KIND_HOLD, .arm = SQG_ARM_HOLD_END,
     .arm_detail = "chain_listen", .cond_count = 1, .cond = {C(LISTEN_HOLD, 1)}},
    {.id = 15, .name = "SQG-15", .gate = "relay_result_listen", .kind = SQG_KIND_HOLD,
     .arm = SQG_ARM_HOLD_END, .arm_detail = "result_listen", .cond_count = 1, .cond = {C(RESULT_LISTEN, 1)}},
    {.id = 16, .name = "SQG-16", .gate = "fm_voice_hold", .kind = SQG_KIND_HOLD, .arm = SQG_ARM_HOLD_END,
     .arm_detail = "fm_voice_hold", .cond_count = 1, .cond = {C(FM_VOICE, 1)}},
    {.id = 17, .name = "SQG-17", .gate = "rx_air_busy", .kind = SQG_KIND_HOLD, .arm = SQG_ARM_FRAME_BUSY,
     .arm_detail = nullptr, .cond_count = 1, .cond = {C(FRAME_SENSE, 1)}},
    {.id = 18, .name = "SQG-18", .gate = "release_slot", .kind = SQG_KIND_HOLD, .arm = SQG_ARM_NONE,
     .arm_detail = nullptr, .cond_count = 2, .cond = {C(RELEASE_RUNNING, 1), C(RELEASE_ENDS_IN_TICK, 0)}},
    {.id = 19, .name = "SQG-19", .gate = "empty", .kind = SQG_KIND_EMPTY, .arm = SQG_ARM_NONE,
     .arm_detail = nullptr, .cond_count = 2, .cond = {C(TAKEN, 0), C(QUEUE_EMPTY, 1)}},
    {.id = 20, .name = "SQG-20", .gate = "bulk_region", .kind = SQG_KIND_HOLD_POP, .arm = SQG_ARM_POP_HOLD_END,
     .arm_detail = nullptr, .cond_count = 2, .cond = {C(TAKEN, 0), C(BULK_BUSY, 1)}},
    {.id = 21, .name = "SQG-21", .gate = "bulk_region", .kind = SQG_KIND_HOLD_POP, .arm = SQG_ARM_POP_HOLD_END,
     .arm_detail = nullptr, .cond_count = 4,
     .cond = {C(TAKEN, 0), C(FZEVRA, 0), C(SLOT_WAITING, 1), C(SLOT_ENDS_IN_TICK, 0)}},
    {.id = 22, .name = "SQG-22", .gate = "bulk_pacing", .kind = SQG_KIND_HOLD_POP, .arm = SQG_ARM_POP_HOLD_END,
     .arm_detail = "bulk_pacing", .cond_count = 2, .cond = {C(TAKEN, 0), C(PACE_HOLD, 1)}},
    {.id = 23, .name = "SQG-23", .gate = "peer_busy", .kind = SQG_KIND_HOLD_POP, .arm = SQG_ARM_POP_HOLD_END,
     .arm_detail = "peer_busy", .cond_count = 1, .cond = {C(TAKEN, 0)}},
    {.id = 24, .name = "SQG-24", .gate = "released", .kind = SQG_KIND_ADMIT, .arm = SQG_ARM_NONE,
     .arm_detail = nullptr, .cond_count = 0, .cond = {}},
};
#undef C
constexpr int kRows = sizeof ROWS / sizeof ROWS[0];
static_assert(kRows == 25);

// Entry i must describe fact i of the sqg_fact enum, since sqg_fact_name indexes this array
// directly and each offset is the start of v plus the fact's own index.
constexpr fact_field FACTS[SQG_FACT_COUNT] = {
    {"mac_busy", offsetof(sqg_facts, v) + SQG_MAC_BUSY, 2},
    {"mac_rx_or_defer", offsetof(sqg_facts, v) + SQG_MAC_RX_OR_DEFER, 2},
    {"pending_send", offsetof(sqg_facts, v) + SQG_PENDING_SEND, 2},
    {"tune_hold", offsetof(sqg_facts, v) + SQG_TUNE_HOLD, 2},
    {"tx_inhibit", offsetof(sqg_facts, v) + SQG_TX_INHIBIT, 2},
    {"stagger_running", offsetof(sqg_facts, v) + SQG_STAGGER_RUNNING, 2},
    {"stagger_ends_in_tick", offsetof(sqg_facts, v) + SQG_STAGGER_ENDS_IN_TICK, 2},
    {"tx_outstanding", offsetof(sqg_facts, v) + SQG_TX_OUTSTANDING, 2},
    {"relay_handoff", offsetof(sqg_facts, v) + SQG_RELAY_HANDOFF, 2},
    {"lane_free", offsetof(sqg_facts, v) + SQG_LANE_FREE, 2},
    {"sos_armed", offsetof(sqg_facts, v) + SQG_SOS_ARMED, 2},
    {"sos_clear_hold", offsetof(sqg_facts, v) + SQG_SOS_CLEAR_HOLD, 2},
    {"emerg_rx_hold", offsetof(sqg_facts, v) + SQG_EMERG_RX_HOLD, 2},
    {"roll_hold", offsetof(sqg_facts, v) + SQG_ROLL_HOLD, 2},
    {"listen_hold", offsetof(sqg_facts, v) + SQG_LISTEN_HOLD, 2},
    {"listen_bulk", offsetof(sqg_facts, v) + SQG_LISTEN_BULK, 2},
    {"result_listen", offsetof(sqg_facts, v) + SQG_RESULT_LISTEN, 2},
    {"fm_voice", offsetof(sqg_facts, v) + SQG_FM_VOICE, 2},
    {"frame_sense", offsetof(sqg_facts, v) + SQG_FRAME_SENSE, 2},
    {"release_running", offsetof(sqg_facts, v) + SQG_RELEASE_RUNNING, 2},
    {"release_ends_in_tick", offsetof(sqg_facts, v) + SQG_RELEASE_ENDS_IN_TICK, 2},
    {"pace_hold", offsetof(sqg_facts, v) + SQG_PACE_HOLD, 2},
    {"bulk_busy", offsetof(sqg_facts, v) + SQG_BULK_BUSY, 2},
    {"fzevra", offsetof(sqg_facts, v) + SQG_FZEVRA, 2},
    {"slot_waiting", offsetof(sqg_facts, v) + SQG_SLOT_WAITING, 2},
    {"slot_ends_in_tick", offsetof(sqg_facts, v) + SQG_SLOT_ENDS_IN_TICK, 2},
    {"taken", offsetof(sqg_facts, v) + SQG_TAKEN, 2},
    {"queue_empty", offsetof(sqg_facts, v) + SQG_QUEUE_EMPTY, 2},
};
constexpr fact_set FACT_SET{.fields = FACTS,
                            .count = SQG_FACT_COUNT,
                            .version = fact_version_letter(FACTS, SQG_FACT_COUNT),
                            .raw_out_of_range = false};
// The letter is computed from the table above, so an edit to the fields that changes it stops the
// build here instead of silently changing the text format.
static_assert(FACT_SET.version == 'W', "the gate facts' version letter");
// Bits 0 to 27 set, one per fact. The shift works only while the fact count stays below 32, the
// width of the known mask.
constexpr uint32_t kAllKnown = (1u << SQG_FACT_COUNT) - 1;

bool known(const sqg_facts *f, int i) { return sqg_fact_known(f, i); }

// Taken depends on the pop's caps: its inputs are asked first, in a fixed order.
int next_for_taken(const sqg_facts *f) {
    // Pacing is requested even when the bulk region is busy, because the pop's size cap and the
    // hold it logs both depend on it.
    if (!known(f, SQG_PACE_HOLD)) return SQG_PACE_HOLD;
    if (!known(f, SQG_BULK_BUSY)) return SQG_BULK_BUSY;
    // A busy bulk region already settles sqg_bulk_hold, so the plan and slot facts are left
    // ungathered.
    if (f->v[SQG_BULK_BUSY]) return SQG_TAKEN;
    if (!known(f, SQG_FZEVRA)) return SQG_FZEVRA;
    // On this plan the slot facts play no part in the hold. For example, pace_hold=0, bulk_busy=0
    // and fzevra=1 lead straight to the pop after three facts.
    if (f->v[SQG_FZEVRA]) return SQG_TAKEN;
    if (!known(f, SQG_SLOT_WAITING)) return SQG_SLOT_WAITING;
    // Without a slot wait there is no end to ask about. These early exits mirror the short
    // circuits in sqg_bulk_hold, so that function reads only gathered facts once taken is
    // requested.
    if (!f->v[SQG_SLOT_WAITING]) return SQG_TAKEN;
    if (!known(f, SQG_SLOT_ENDS_IN_TICK)) return SQG_SLOT_ENDS_IN_TICK;
    return SQG_TAKEN;
}

// Rows name taken like any other fact, but gathering it pops the queue. Routing it through its
// inputs makes sure the caps are settled before that happens.
int ask_for(const sqg_facts *f, int fact) { return fact == SQG_TAKEN ? next_for_taken(f) : fact; }

}  // namespace

// Returns a fact index while the walk is incomplete, and then leaves row_id untouched; the id is
// meaningful only with -1. A null record gives -1 and row 0. The walk starts from the first row on
// each call, which is harmless because known facts are just read again.
int sqg_decide(const sqg_facts *facts, int32_t *row_id) {
    if (!facts) {
        if (row_id) *row_id = 0;
        return -1;
    }
    for (const sqg_row &row : ROWS) {
        if (row.cond_count == 0) {
            // Admission means a send has been popped, so this row may not be reported before taken
            // is known.
            if (!known(facts, SQG_TAKEN)) return next_for_taken(facts);
            if (row_id) *row_id = row.id;
            return -1;
        }
        bool holds = true;
        // Conditions are tested left to right and the first mismatch ends the row, so their order
        // decides which facts get gathered. With mac_busy=0, SQG-1 fails at once and
        // mac_rx_or_defer is never requested.
        for (int c = 0; c < row.cond_count && holds; c++) {
            const int fact = row.cond[c].fact;
            if (!known(facts, fact)) return ask_for(facts, fact);
            holds = facts->v[fact] == row.cond[c].value;
        }
        if (holds) {
            if (row_id) *row_id = row.id;
            return -1;
        }
    }
    if (row_id) *row_id = 0;
    return -1;
}

// Works on a copy, so the caller's known mask stays as it was. Facts never gathered count with
// whatever value v holds: an all-zero record decides 9, because lane_free=0 is the first condition
// met.
int32_t sqg_decide_all(const sqg_facts *facts) {
    if (!facts) return 0;
    sqg_facts all = *facts;
    all.known = kAllKnown;
    int32_t id = 0;
    sqg_decide(&all, &id);
    return id;
}

int sqg_row_count() { return kRows; }

// Takes a table position, not an id: position 10 is SQG-25, while position 11 is SQG-11.
const sqg_row *sqg_row_at(int index) { return index >= 0 && index < kRows ? &ROWS[index] : nullptr; }

// Searches by id because the table is not in id order.
const sqg_row *sqg_row_info(int32_t id) {
    for (const sqg_row &row : ROWS)
        if (row.id == id) return &row;
    return nullptr;
}

const char *sqg_row_name(int32_t id) {
    const sqg_row *row = sqg_row_info(id);
    return row ? row->name : "";
}

// The names follow the numeric order of sqg_kind, and the bound must grow with the array when a
// kind is added.
const char *sqg_kind_name(int32_t kind) {
    static const char *const names[] = {"hold", "hold_pop", "empty", "admit"};
    return kind >= 0 && kind < 4 ? names[kind] : "?";
}

// Same arrangement for sqg_arm; the dash stands for a row that arms nothing.
const char *sqg_arm_name(int32_t arm) {
    static const char *const names[] = {"-", "air_edge", "hold_end", "frame_busy", "pop_hold_end"};
    return arm >= 0 && arm < 5 ? names[arm] : "?";
}

const char *sqg_fact_name(int index) {
    return index >= 0 && index < SQG_FACT_COUNT ? FACTS[index].name : "?";
}

// Row 6 gives "stagger_running=1 stagger_ends_in_tick=0", "exchange_end_stagger", "hold" and "-",
// separated by tabs.
int sqg_row_describe(int32_t id, char *buf, size_t size) {
    const sqg_row *row = sqg_row_info(id);
    if (!row || !buf || size == 0) return -1;
    // The initial text stays only for a row without conditions; otherwise the loop overwrites it.
    char conds[161] = "always";
    if (row->cond_count > 0) {
        size_t used = 0;
        conds[0] = '\0';
        for (int c = 0; c < row->cond_count; c++) {
            int n = std::snprintf(conds + used, sizeof conds - used, "%s%s=%d", c ? " " : "",
                                  sqg_fact_name(row->cond[c].fact), row->cond[c].value);
            // A piece that does not fit stays cut off at the buffer's end and the loop stops, so
            // used never passes the terminator and the remaining size cannot wrap.
            if (n < 0 || size_t(n) >= sizeof conds - used) break;
            used += size_t(n);
        }
    }
    char arm[49];
    if (row->arm_detail)
        std::snprintf(arm, sizeof arm, "%s:%s", sqg_arm_name(row->arm), row->arm_detail);
    else
        std::snprintf(arm, sizeof arm, "%s", sqg_arm_name(row->arm));
    // As with any snprintf, the result is the full length wanted, so a value of size or more means
    // the text in buf was truncated.
    return std::snprintf(buf, size, "%s\t%s\t%s\t%s", conds, row->gate, sqg_kind_name(row->kind), arm);
}

char sqg_facts_version() { return FACT_SET.version; }

// A null record is passed on with an empty known mask, so the mask is never read through null.
size_t sqg_facts_pack(const sqg_facts *facts, char *out, size_t capacity) {
    return fact_string_pack(FACT_SET, facts, facts ? facts->known : 0, out, capacity);
}

int sqg_facts_unpack(const char *text, sqg_facts *facts) {
    return fact_string_read(FACT_SET, text, facts, facts ? &facts->known : nullptr);
}

int sqg_facts_other_version(const char *text) { return fact_string_other_version(FACT_SET, text); }

// Expects a non-null record and does not look at the known bits. The caller must have gathered the
// inputs in the order next_for_taken asks for them.
bool sqg_bulk_hold(const sqg_facts *f) {
    return f->v[SQG_BULK_BUSY] || (!f->v[SQG_FZEVRA] && f->v[SQG_SLOT_WAITING] && !f->v[SQG_SLOT_ENDS_IN_TICK]);
}

// Pacing alone is enough for the cap, even when the bulk region is free; both holds let short
// sends through and stop only longer ones.
bool sqg_pop_cap_sb(const sqg_facts *f) { return f->v[SQG_PACE_HOLD] || sqg_bulk_hold(f); }

// Compares the text, not the pointer. A null or any other reason gets the shorter base.
uint32_t drain_release_base_ms(const char *why) {
    return why && std::strcmp(why, "fresh_submit") == 0 ? 350 : 150;
}
