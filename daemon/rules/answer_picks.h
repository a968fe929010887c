// Small picks of the repair and acknowledgement dialogue: what to answer a heard QSL probe or ask,
// how to answer a DNAK to a named ask, the retry kind of a parked send, whether an earlier send
// already answers, and whether an own send must first ask by name. They read only their inputs;
// any thread.
#pragma once

#include <cstdint>

enum qsl_answer : int {
    QSL_FINALIZE_EARLY = 0,
    QSL_REELICIT_CKPT = 1,
    QSL_REISSUE_DNAK = 2,
    QSL_REACK_RECENT = 3,
    QSL_REACK_STORED = 4,
    QSL_SILENT = 5,
};
enum ask_answer : int {
    ASK_FINALIZE_EARLY = 0,
    ASK_HAVE_IT = 1,
    ASK_NOT_NOW = 2,
    ASK_TOO_WEAK = 3,
    ASK_SILENT = 4,
    ASK_SEND_THESE = 5,
    ASK_SEND_IT = 6,
};
enum ask_dnak_answer : int { ASK_DNAK_REPAIR = 0, ASK_DNAK_RTS_WHOLE = 1 };
enum qsl_rekey : int { QSL_REKEY_DATA = 0, QSL_REKEY_ASK = 1, QSL_REKEY_ASK_AGAIN = 2 };
// The RTS answer table's outcome as the ask pick reads it.
enum ask_table_answer : uint8_t {
    ASK_TABLE_GO = 0,
    ASK_TABLE_NOT_NOW = 1,
    ASK_TABLE_TOO_WEAK = 2,
    ASK_TABLE_SILENT = 3
};
// Carry classes of an own send.
enum send_carry : uint32_t {
    CARRY_NONE = 0,
    CARRY_HANDOFF = 1,
    CARRY_DELIVERY = 2,
    CARRY_COURIER = 3,
    CARRY_HELD = 4,
    CARRY_CARRY = 5,
};

constexpr int64_t QSL_MAIL_KEEP_MS = 86400000;   // a stored mail answers for a day
constexpr int64_t QSL_MESSAGE_KEEP_MS = 900000;  // a stored message for 15 minutes

struct qsl_store_hit {
    uint8_t mail_hit;
    int64_t mail_age_ms;
    uint8_t message_hit;
    int64_t message_age_ms;
};

struct ask_answer_inputs {
    uint8_t session_live;
    uint8_t have_it;
    uint8_t table_answer;  // ask_table_answer
    uint8_t partial_kept;
    uint8_t author_ok;
    uint8_t unit_plain;
    uint8_t fzevra;
};

struct probe_before_send {
    uint32_t ask_kind;  // 0 never asks
    uint32_t carry;     // send_carry
    uint8_t aired_check;
    uint8_t mail;
    uint8_t mail_bundle;
    uint8_t aired_crc_matches;
    uint8_t held_first_try;
};

struct earlier_send {
    uint8_t other_row;
    uint8_t set_a;
    uint8_t crc_matches;
    uint8_t set_b;
    uint8_t mail;
    int64_t age_ms;
};

struct ask_lookup_flags {
    bool recent_deliveries;
    bool qsl_store;
};

int qsl_answer_pick(bool session_live, bool partial_kept, bool delivered_recent, bool store_holds,
                    bool terminal);
bool qsl_answer_needs_store(bool session_live, bool partial_kept, bool delivered_recent, bool terminal);
bool qsl_store_holds(const qsl_store_hit *hit);
ask_lookup_flags ask_lookups(bool session_live, bool delivered_recent);
int ask_answer_pick(const ask_answer_inputs *in);
// The RTS answer table's answer code (silent, go, not now, too weak) as the ask pick reads it.
uint8_t ask_table_answer_of(uint32_t rta_answer_code);
bool qsl_probe_before_send(const probe_before_send *rec);
bool qsl_earlier_send_answers(const earlier_send *rec);
bool dnak_mask_fits(uint64_t missing, uint32_t frames);
int ask_dnak_answer_pick(bool repair_pending, bool dnak_bulk, bool plain, bool fits);
int qsl_rekey_pick(bool ask_pending, bool qsl_reask_wanted);
const char *qsl_answer_name(int answer);
const char *ask_answer_name(int answer);
const char *ask_dnak_answer_name(int answer);
const char *qsl_rekey_name(int kind);
// The "why" and "carry" words of a carry class in the owed-ask log line.
const char *send_carry_why(uint32_t carry);
const char *send_carry_word(uint32_t carry);
