/*
 * Copies the loop's MAC state, relay policy and inhibit word into a caller's view.
 */
#include "daemon/loop/loop_status.h"

#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/inhibit_word.h"

void event_loop_status_read(event_loop *loop, el_status_view *out) {
    if (!out) return;
    *out = el_status_view{};
    // Set before the loop check, so a missing loop is not taken for policy 0, listen_only.
    out->relay_policy = -1;
    if (!loop) return;
    out->mac_state = loop->mac_state.load();
    out->relay_policy = loop->relay_policy.load();
    out->relay_policy_stored = loop->relay_policy_stored;
    const el_inhibit_word inhibit = el_inhibit_word_read(loop);
    out->inhibited = inhibit.level != 0;
    out->inhibit_setter = inhibit.setter;
}
