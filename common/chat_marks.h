// Chat marks: how far one of the station's own chat lines got (queued, on air, acked, ...),
// derived from its outbox state name, addressee, tries and end code. Pure functions, any
// thread; the daemon sends the key word to clients and the client derives marks the same way.
#pragma once

enum chat_mark {
    CHAT_MARK_NONE = 0,
    CHAT_MARK_QUEUED = 1,
    CHAT_MARK_ON_AIR = 2,
    CHAT_MARK_SENT = 3,
    CHAT_MARK_ACKED = 4,
    CHAT_MARK_RETRY = 5,
    CHAT_MARK_FAILED = 6,
    CHAT_MARK_GAVE_UP = 7,
    CHAT_MARK_HANDED_ON = 8,
    CHAT_MARK_RELAY_WAIT = 9,
    CHAT_MARK_ABORTED = 10,
    CHAT_MARK_INTERRUPTED = 11,
    CHAT_MARK_NEXT_HOP = 12,
};

// True when the addressee is a real station: not empty and not a reserved "0..." address.
bool chat_mark_directed(const char *addressee);
// Mark from the outbox state name alone (null state: queued). retry_out (may be null)
// receives tries when the mark is retry, else 0.
int chat_mark_from_state(const char *state, bool directed, int tries, int *retry_out);
// Mark of an own line with the end code of its transmission: 0 running or ended normally,
// 2 interrupted, anything else aborted.
int chat_mark_from_own(const char *state, bool directed, int tries, int end, int *retry_out);
// Key word of a mark ("none" for unknown numbers); a static text.
const char *chat_mark_key(int mark);
