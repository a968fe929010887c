#include "daemon/loop/loop_status.h"

#include "daemon/loop/event_loop_state.h"

void event_loop_status_read(event_loop *loop, el_status_view *out) {
    if (!out) return;
    *out = el_status_view{};
    out->relay_policy = -1;
    if (!loop) return;
    out->mac_state = loop->mac_state.load();
    out->relay_policy = loop->relay_policy.load();
    out->relay_policy_stored = loop->relay_policy_stored;
    out->inhibited = loop->inhibited;
    out->inhibit_setter = loop->inhibit_setter;
}
