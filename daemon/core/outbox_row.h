// One outbox row as the outbox commands show it: the row object with its state words, custody,
// the waiting reason of a deferred row, a short summary of what the row is and, with bodies,
// the mail's fields and the body in Base64. Pure functions over a row read by the caller; the
// control server thread calls them; results are the caller's strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon/core/row_owner.h"

struct outbox_item;

// At most 60 bytes of the body as one line of UTF-8 words; longer text ends in "...".
std::string outbox_row_summary(const uint8_t *bytes, size_t len);

// What a deferred row waits for, from its note: why ("busy", "heard", "addressee", "relay",
// "relay_report", "gateway", "mailserver") and whom. why is null when the note says neither.
struct outbox_wait_reason {
    const char *why;
    const char *who;  // null when there is nobody to name
};
outbox_wait_reason outbox_row_wait(const char *note, const char *dst, const char *via);

// The row object (JSON text); bodies and the mail's fields only when with_body. Seen as another
// operator's row (view ROW_OTHERS) it says nothing of its text ("what", body, mail fields), and
// "mine" is false for every view but ROW_OWN.
std::string outbox_row_object(const outbox_item &row, bool with_body, row_view view = ROW_OWN);
