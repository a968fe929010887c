// Standing orders' rules over the net record: the tag a station advertises in its roster frames,
// whether it lacks the advertised orders or can hand them, the cleaned subject, and the judge of
// orders received. Pure; loop thread (the record is the loop's).
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/nets/net_state.h"

// The advert byte of the station's roster frames and self entry.
uint8_t net_orders_adv(const net_state *ns);
// A member (not net control) lacks the orders net control advertises (not while posting).
bool net_orders_lacking(const net_state *ns);
// The station holds the current orders and may hand them.
bool net_orders_can_give(const net_state *ns);
// The subject with backslash, vertical bar, double quote and control characters as spaces, cut to
// 60 bytes.
void net_orders_subject_clean(const char *subject, size_t len, char *out, size_t cap);

// What a received orders mail is, for the judge: the header flags, its first addressee ("" for
// none), the sender and the orders' tag.
struct net_orders_heard {
    uint8_t flags;
    const char *to;
    const char *sender;
    uint8_t tag;
};
// Null to accept, else the refusal word ("untagged", "other_net", "not_a_member", "own",
// "already_held", "not_the_current_orders", "not_owner_or_net_control").
const char *net_orders_judge(const net_state *ns, const char *own_callsign, const net_orders_heard *h);
