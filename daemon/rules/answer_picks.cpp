// The QSL, ask and DNAK answer picks.
#include "daemon/rules/answer_picks.h"

#include "daemon/rules/rts_answer.h"

namespace {

// Gives "?" for a code outside the table, negative ones included. The count must equal the array's
// length, because it is the only bound checked.
const char *name_in(const char *const *names, int count, int i) {
    return i >= 0 && i < count ? names[i] : "?";
}

}  // namespace

// The tests run in order of precedence. A live session decides alone, and a kept partial gets its
// DNAK again whether or not the probe is terminal. With neither, only a terminal probe is
// answered, and a recent delivery goes before the store. For example, no session, no partial,
// terminal, not recent but stored gives QSL_REACK_STORED.
int qsl_answer_pick(bool session_live, bool partial_kept, bool delivered_recent, bool store_holds,
                    bool terminal) {
    if (session_live) return terminal ? QSL_FINALIZE_EARLY : QSL_REELICIT_CKPT;
    if (partial_kept) return QSL_REISSUE_DNAK;
    if (!terminal) return QSL_SILENT;
    if (delivered_recent) return QSL_REACK_RECENT;
    return store_holds ? QSL_REACK_STORED : QSL_SILENT;
}

// True on exactly the inputs for which qsl_answer_pick reads store_holds, so a caller can skip the
// lookup otherwise. Change the two together.
bool qsl_answer_needs_store(bool session_live, bool partial_kept, bool delivered_recent, bool terminal) {
    return !session_live && !partial_kept && terminal && !delivered_recent;
}

// Each hit is held to its own limit, so an expired message does not hide a mail still in its day.
// The limits are inclusive: a message 900000 ms old still holds, one of 900001 ms does not.
bool qsl_store_holds(const qsl_store_hit *hit) {
    if (!hit) return false;
    return (hit->mail_hit && hit->mail_age_ms <= QSL_MAIL_KEEP_MS) ||
           (hit->message_hit && hit->message_age_ms <= QSL_MESSAGE_KEEP_MS);
}

// Nothing is looked up during a live session, since ask_answer_pick then returns before it reads
// have_it.
ask_lookup_flags ask_lookups(bool session_live, bool delivered_recent) {
    return {.recent_deliveries = !session_live, .qsl_store = !session_live && !delivered_recent};
}

uint8_t ask_table_answer_of(uint32_t rta_answer_code) {
    switch (rta_answer_code) {
        case RTA_GO:
            return ASK_TABLE_GO;
        case RTA_NOT_NOW:
            return ASK_TABLE_NOT_NOW;
        case RTA_TOO_WEAK:
            return ASK_TABLE_TOO_WEAK;
        default:
            return ASK_TABLE_SILENT;
    }
}

int ask_answer_pick(const ask_answer_inputs *in) {
    if (!in) return ASK_SILENT;
    if (in->session_live) return ASK_FINALIZE_EARLY;
    // A silent or unknown table answer ends here, before have_it is read, so such an ask gets no
    // reply even when the message is already held.
    if (in->table_answer != ASK_TABLE_GO && in->table_answer != ASK_TABLE_NOT_NOW &&
        in->table_answer != ASK_TABLE_TOO_WEAK)
        return ASK_SILENT;
    // Holding the message outranks both refusals below.
    if (in->have_it) return ASK_HAVE_IT;
    if (in->table_answer == ASK_TABLE_NOT_NOW) return ASK_NOT_NOW;
    if (in->table_answer == ASK_TABLE_TOO_WEAK) return ASK_TOO_WEAK;
    if (in->partial_kept && in->author_ok && in->unit_plain) return in->fzevra ? ASK_SEND_IT : ASK_SEND_THESE;
    return ASK_SEND_IT;
}

bool qsl_probe_before_send(const probe_before_send *rec) {
    if (!rec || rec->ask_kind == 0 || rec->mail_bundle) return false;
    switch (rec->carry) {
        case CARRY_HELD:
            return !rec->held_first_try;
        case CARRY_CARRY:
        case CARRY_DELIVERY:
        case CARRY_COURIER:
            return true;
        case CARRY_HANDOFF:
            return false;
        // CARRY_NONE and unknown classes land here: the send asks first only if it was checked
        // against what was aired and the CRC matched.
        default:
            return rec->aired_check && rec->aired_crc_matches;
    }
}

bool qsl_earlier_send_answers(const earlier_send *rec) {
    if (!rec || !rec->other_row || !rec->set_a || !rec->crc_matches || !rec->set_b) return false;
    // A negative age passes as within the limit. At 1000000 ms a mail still answers, a plain
    // message no longer does.
    return rec->age_ms < 0 || rec->age_ms <= (rec->mail ? QSL_MAIL_KEEP_MS : QSL_MESSAGE_KEEP_MS);
}

bool dnak_mask_fits(uint64_t missing, uint32_t frames) {
    if (missing == 0 || frames == 0) return false;
    // Shifting a 64-bit value by 64 or more is undefined, and every mask fits that many frames
    // anyway. Below that, no bit may lie at or above frames: missing 5 fits 3 frames but not 2.
    if (frames >= 64) return true;
    return (missing >> frames) == 0;
}

int ask_dnak_answer_pick(bool repair_pending, bool dnak_bulk, bool plain, bool fits) {
    return repair_pending && dnak_bulk && plain && fits ? ASK_DNAK_REPAIR : ASK_DNAK_RTS_WHOLE;
}

int qsl_rekey_pick(bool ask_pending, bool qsl_reask_wanted) {
    if (ask_pending) return QSL_REKEY_ASK;
    return qsl_reask_wanted ? QSL_REKEY_ASK_AGAIN : QSL_REKEY_DATA;
}

const char *qsl_answer_name(int answer) {
    // The names stand in the order of the enum's values. A new answer needs its name at the same
    // index and a higher count below.
    static const char *const names[] = {"finalize_early", "reelicit_ckpt", "reissue_dnak",
                                        "reack_recent",   "reack_stored",  "silent"};
    return name_in(names, 6, answer);
}

const char *ask_answer_name(int answer) {
    static const char *const names[] = {"finalize_early", "have_it",    "not_now", "too_weak",
                                        "silent",         "send_these", "send_it"};
    return name_in(names, 7, answer);
}

const char *ask_dnak_answer_name(int answer) {
    static const char *const names[] = {"repair", "rts_whole"};
    return name_in(names, 2, answer);
}

const char *qsl_rekey_name(int kind) {
    static const char *const names[] = {"data", "ask", "ask_again"};
    return name_in(names, 3, kind);
}

const char *send_carry_why(uint32_t carry) { return carry == CARRY_NONE ? "aired_before" : "carried"; }

const char *send_carry_word(uint32_t carry) {
    static const char *const names[] = {"none", "handoff", "delivery", "courier", "held", "carry"};
    // A carry too large for int turns negative in the cast and still reads "?".
    return name_in(names, 6, static_cast<int>(carry));
}
