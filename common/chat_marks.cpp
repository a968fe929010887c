/*
 * Maps an outbox state word to a mark number, and a mark number to its key word.
 * chat_mark_from_own adds the transmission's end code and falls back on chat_mark_from_state when
 * that code changes nothing.
 */
#include "common/chat_marks.h"

#include <cstring>

namespace {

// Indexed by the chat_mark value, so the order must match the enum and a new mark needs its word
// at the same place.
const char *const kMarkKeys[] = {
    "none",    "queued",    "on_air",     "sent",    "acked",       "retry",    "failed",
    "gave_up", "handed_on", "relay_wait", "aborted", "interrupted", "next_hop",
};

bool is(const char *state, const char *name) { return std::strcmp(state, name) == 0; }

}  // namespace

bool chat_mark_directed(const char *addressee) {
    return addressee && addressee[0] != '\0' && addressee[0] != '0';
}

// The retry thresholds differ: a directed line with tries 1 is a retry while "pending" but on air
// while "airing"; from 2 on it is a retry in both. Undirected lines never show a retry, and an
// unknown state gives none.
int chat_mark_from_state(const char *state, bool directed, int tries, int *retry_out) {
    int mark;
    if (!state)
        mark = CHAT_MARK_QUEUED;
    else if (is(state, "draft"))
        mark = CHAT_MARK_ABORTED;
    else if (is(state, "pending"))
        mark = (directed && tries >= 1) ? CHAT_MARK_RETRY : CHAT_MARK_QUEUED;
    else if (is(state, "airing"))
        mark = (directed && tries >= 2) ? CHAT_MARK_RETRY : CHAT_MARK_ON_AIR;
    else if (is(state, "sent"))
        mark = directed ? CHAT_MARK_ACKED : CHAT_MARK_SENT;
    else if (is(state, "deferred"))
        mark = CHAT_MARK_RELAY_WAIT;
    else if (is(state, "failed"))
        mark = CHAT_MARK_FAILED;
    else if (is(state, "expired"))
        mark = CHAT_MARK_GAVE_UP;
    else if (is(state, "deposited") || is(state, "transferred"))
        mark = CHAT_MARK_HANDED_ON;
    else
        mark = CHAT_MARK_NONE;
    if (retry_out) *retry_out = mark == CHAT_MARK_RETRY ? tries : 0;
    return mark;
}

int chat_mark_from_own(const char *state, bool directed, int tries, int end, int *retry_out) {
    if (end == 0) return chat_mark_from_state(state, directed, tries, retry_out);
    // A line whose outcome is already settled keeps its mark however the airing ended.
    bool settled = state && (is(state, "sent") || is(state, "expired") || is(state, "deposited") ||
                             is(state, "transferred"));
    if (settled) return chat_mark_from_state(state, directed, tries, retry_out);
    if (retry_out) *retry_out = 0;
    // "failed" is not among the settled states, so a failed line with end code 2 shows as
    // interrupted.
    return end == 2 ? CHAT_MARK_INTERRUPTED : CHAT_MARK_ABORTED;
}

const char *chat_mark_key(int mark) {
    if (mark < 0 || mark >= (int)(sizeof kMarkKeys / sizeof kMarkKeys[0])) return "none";
    return kMarkKeys[mark];
}
