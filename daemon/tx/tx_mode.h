// The transmission mode table: from nine facts about a message and its link, the shape it is sent
// in (short burst, long burst, bulk, or not at all) and for bulk the top code rate. Rows TXM-n are
// walked in order, the first whose guard holds decides; two facts (mail first, gateway known) are
// gathered only when a guard asks for them. Called by the begin-transmission step and the
// send-estimate command. Pure and constant: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

enum tx_mode : uint32_t {
    TX_MODE_SHORTBURST = 0,
    TX_MODE_LONGBURST = 1,
    TX_MODE_BULK = 2,
    TX_MODE_UNSUPPORTED = 3
};
enum tx_top_rate : uint32_t { TX_RATE_1_2 = 0, TX_RATE_3_4 = 1, TX_RATE_5_6 = 2 };

enum txm_fact : int {
    TXM_LEN_BAND = 0,
    TXM_LINK = 1,  // 0 not measured, 1 below the floor, 2 marginal, 3 good
    TXM_BULK_BUSY = 2,
    TXM_BROADCAST = 3,
    TXM_FZEVRA = 4,
    TXM_SELF_OFDM = 5,
    TXM_PEER_OFDM = 6,
    TXM_MAIL_FIRST = 7,
    TXM_GATEWAY_KNOWN = 8,
    TXM_FACT_COUNT = 9,
};

struct txm_context {
    uint32_t length;  // bytes as sent (after the compression envelope)
    uint8_t link_known;
    float margin_db;
    uint8_t bulk_busy;
    uint8_t broadcast;
    uint8_t fzevra;  // the FZevra channel plan is active
    uint8_t self_ofdm;
    uint8_t peer_ofdm;
    uint8_t readings;  // the readings margin_db rests on (0 counts as one)
    uint8_t kept;      // the readings there are in all (0: not counted, as readings)
};

struct txm_facts {
    uint8_t v[TXM_FACT_COUNT];
    uint32_t known;  // bit i: fact i is known
};

struct txm_decision {
    uint32_t mode;
    uint32_t top_rate;
    const char *reason;
    uint32_t row_id;  // 0: no row
};

// The link fact reads the margin against the link table's thresholds (daemon/rules/link_curves.h):
// below its floor 1; from the bulk threshold for the message's length (one bulk frame; several:
// unless the margin, resting on that many readings, shows the link under the whole message's
// curve, and the addressee's answer to the ask decides) 3 ("good": bulk may carry it); 2 between.
// A message of several frames is refused on two readings at least: one reading alone under the
// curve (kept 1) may have been taken in a fade, so the ask goes and the addressee decides.
void txm_facts_from_ctx(const txm_context *ctx, txm_facts *facts);
void txm_fact_set(txm_facts *facts, int index, uint8_t value);
bool txm_fact_known(const txm_facts *facts, int index);
// -1 with *row_id set (0 for no match), or the index of a fact the walk needs (7 or 8), *row_id
// untouched; the caller gathers it with txm_fact_set and walks again.
int txm_decide(const txm_facts *facts, uint32_t *row_id);
// The row id with every fact taken as known (0 for none).
uint32_t txm_decide_all(const txm_facts *facts);
void txm_row_decision(txm_decision *out, uint32_t row_id);
// The estimate without sending: the on-demand facts known and 0.
void transmission_choose_mode(txm_decision *out, const txm_context *ctx);

int txm_row_count();
uint32_t txm_row_id_at(int index);
const char *txm_row_name(uint32_t row_id);  // "" for an unknown id
const char *txm_fact_name(int index);       // "?" out of range
// "guard\tmode\trate\treason"; the length, or -1 for an unknown id or a zero size.
int txm_row_describe(uint32_t row_id, char *buf, size_t size);
char txm_facts_version();
size_t txm_facts_pack(const txm_facts *facts, char *out, size_t capacity);  // always 10
int txm_facts_unpack(const char *text, txm_facts *facts);
int txm_facts_other_version(const char *text);
const char *tx_mode_name(uint32_t mode);
const char *tx_top_rate_name(uint32_t rate);
