// Mail notices heard on the air (TAKEN, query, availability, get): handed to the mail roles, and a
// TAKEN notice about this station's own mail settles its outbox rows (delivered, deposited by a
// courier or gateway, or held by net control) when the sender holds the role it claims. The relay
// frame routing hands them on. Loop thread only.
#pragma once
#include <cstdint>

struct event_loop;
struct announce_route;
struct mac_input;

// What the station's net answers about a mail notice's sender: it is the net's net control.
struct relay_mail_facts {
    bool sender_is_net_control = false;
};
relay_mail_facts relay_mail_facts_of(event_loop *loop, const mac_input *in);
// The mail kinds of the frame chain's hand-on (none of them reaches the MAC).
void relay_mail_route(event_loop *loop, announce_route *route, mac_input *in, const relay_mail_facts &f);
// The id of this station's own MAIL row in that outbox state whose message CRC matches, else 0.
int64_t relay_own_directed_row(event_loop *loop, int32_t state, uint16_t crc16);
// Marks an own row held by net control by (outbox_id 0: the first own row found deferred, airing,
// pending or failed, in that order; a pending one leaves the client send queue).
void relay_resolve_held(event_loop *loop, int64_t outbox_id, uint16_t crc16, const char *by, const char *why);
