// Standing orders' adverts, the judge of orders heard and the subject cleaning.
#include "daemon/nets/orders_rules.h"

#include <cstring>

#include "daemon/nets/net_msg.h"

constexpr uint8_t k_orders_flag = 0x80;

// A member passes on the tag learned from net control, not the one it holds. Net control
// advertises its own tag only if no other was learned: own 7 with 0 or 7 learned gives 7, with 9
// learned gives 0.
uint8_t net_orders_adv(const net_state *ns) {
    if (!ns || !ns->net_packed) return 0;
    if (!net_is_nc(ns)) return ns->traffic.orders_nc_tag;
    const uint8_t adv = ns->traffic.orders_nc_tag;
    return adv == 0 || adv == ns->orders_tag ? ns->orders_tag : 0;
}

bool net_orders_lacking(const net_state *ns) {
    if (!ns || !ns->net_packed || net_is_nc(ns) || ns->traffic.orders_posting) return false;
    const uint8_t adv = ns->traffic.orders_nc_tag;
    return adv != 0 && adv != ns->orders_tag;
}

// The held tag is nonzero by now, so for a member equality also rules out an advert of 0.
bool net_orders_can_give(const net_state *ns) {
    if (!ns || !ns->net_packed || !ns->orders_tag) return false;
    const uint8_t adv = ns->traffic.orders_nc_tag;
    if (net_is_nc(ns)) return adv == 0 || adv == ns->orders_tag;
    return ns->orders_tag == adv;
}

void net_orders_subject_clean(const char *subject, size_t len, char *out, size_t cap) {
    if (!cap) return;
    size_t n = subject ? len : 0;
    if (n > 60) n = 60;
    if (n >= cap) n = cap - 1;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(subject[i]);
        // Works on bytes: those from 0x80 up pass unchanged, and the 60 byte cut may fall inside a
        // multi-byte character.
        out[i] = c < 0x20 || c == 0x7F || c == '\\' || c == '|' || c == '"' ? ' ' : char(c);
    }
    out[n] = '\0';
}

// The order of the tests decides which word is returned. Orders already held are refused before
// the sender's standing is weighed, and the owner is accepted even by a station that holds the
// seat.
const char *net_orders_judge(const net_state *ns, const char *own, const net_orders_heard *h) {
    char net[NET_NAME_LEN + 1];
    uint64_t packed = 0;
    if (!(h->flags & k_orders_flag) || !h->to || !h->to[0] ||
        !net_msg_net_of(h->to, net, sizeof net, &packed))
        return "untagged";
    if (!ns->net_packed || packed != ns->net_packed) return "other_net";
    const bool nc = net_is_nc(ns);
    if (!ns->own_number && !nc) return "not_a_member";
    if (!h->sender || !h->sender[0] || net_cs_equal(h->sender, own)) return "own";
    if (h->tag == ns->orders_tag) return "already_held";
    if (net_cs_equal(h->sender, ns->owner)) return nullptr;
    if (!nc) {
        if (net_cs_equal(h->sender, ns->nc_callsign) || net_cs_equal(h->sender, ns->followed_nc) ||
            net_cs_equal(h->sender, ns->nc_through))
            return nullptr;
        // An ordinary roster member may hand on just the advertised orders: with 9 advertised, its
        // tag 9 is accepted and its tag 7 is "not_the_current_orders". With nothing advertised it
        // falls through to the last refusal.
        const uint8_t adv = ns->traffic.orders_nc_tag;
        const net_roster_row *row = net_roster_find_c(ns, h->sender);
        if (row && adv && h->tag == adv) return nullptr;
        if (row && adv) return "not_the_current_orders";
    }
    return "not_owner_or_net_control";
}
