/*
 * Holds the constant table of transmission kinds and the pure lookups over it. A tag is a row
 * index plus one, so the name and exchange lookups subtract one, while the hold test takes the
 * index itself; mixing the two shifts the answer by a row. No state is kept here, so the caller
 * passes in the current hold facts each time.
 */
#include "daemon/air/tx_kind.h"

// Rows are found by position and must stay in the order of the tx_kind enum.
const tx_kind_row tx_kind_rows[TX_KIND_COUNT] = {
    {"SEND", 1, 0},         {"REKEY", 1, 0},           {"ASK", 1, 0},
    {"GRANTED", 1, 1},      {"CONTINUE", 1, 1},        {"REPAIR", 1, 1},
    {"QSL_PROBE", 1, 1},    {"ABORT_ANNOUNCE", 2, 1},  {"ARQ_REPLY", 2, 1},
    {"CTS", 2, 0},          {"CTS_REGRANT", 2, 1},     {"REPAIR_ASK", 2, 0},
    {"BCAST_REPAIR", 2, 0}, {"PRESENCE_ANSWER", 2, 0}, {"NET_TURN", 2, 0},
    {"OWED_ANSWER", 2, 0},  {"NET_ORIGIN", 1, 0},      {"NET_HEARTBEAT", 4, 0},
    {"BEACON", 4, 0},       {"ONESHOT", 1, 0},         {"RELAY_OFFER", 3, 0},
    {"RELAY_CARRY", 1, 0},  {"RELAY_RESULT", 1, 1},    {"RELAY_SEARCH", 1, 0},
    {"COURIER", 3, 0},      {"BACKHAUL", 3, 0},        {"MAIL_ASK", 1, 0},
    {"ASK_NOW", 3, 0},      {"EMERG_RELAY", 1, 0},     {"EMERG_OWN", 1, 0},
    {"TUNE", 3, 0},
};

const char *tx_kind_tag_name(uint32_t tag) {
    if (tag < 1 || tag > TX_KIND_COUNT) return "?";
    return tx_kind_rows[tag - 1].name;
}

const char *tx_hold_class_name(int32_t hold_class) {
    switch (hold_class) {
        case TX_HOLD_HELD:
            return "held";
        case TX_HOLD_DROPPED:
            return "dropped";
        case TX_HOLD_DECLINED:
            return "declined";
        case TX_HOLD_SKIPPED:
            return "skipped";
        default:
            return "";
    }
}

int32_t tx_kind_hold(uint32_t kind_index, bool sound_gone, bool hard_inhibit, bool soft_inhibit,
                     bool tune_exempt) {
    int32_t hold_class = TX_HOLD_HELD;
    bool passes_soft = false;
    if (kind_index < TX_KIND_COUNT) {
        hold_class = tx_kind_rows[kind_index].hold_class;
        passes_soft = tx_kind_rows[kind_index].passes_soft_inhibit != 0;
    }
    // Tested first because lost sound holds even an exempt TUNE burst. Under a soft inhibit alone,
    // CTS gives 2 (dropped) while CTS_REGRANT gives 0 and goes out.
    if (sound_gone) return hold_class;
    if (hard_inhibit) {
        if (tune_exempt && kind_index == TX_KIND_TUNE) return TX_HOLD_NONE;
        return hold_class;
    }
    if (soft_inhibit && !passes_soft) return hold_class;
    return TX_HOLD_NONE;
}

bool tx_kind_tag_carries_exchange(uint32_t tag) {
    // Tag 0 becomes -1 here and falls to the default.
    switch (int32_t(tag) - 1) {
        case TX_KIND_SEND:
        case TX_KIND_REKEY:
        case TX_KIND_GRANTED:
        case TX_KIND_CONTINUE:
        case TX_KIND_REPAIR: return true;
        default: return false;
    }
}
