// Exchange and data frame routing: after the lane's frame chain attributed a frame, the presence,
// exchange and data kinds are completed here: links inferred from openers, RTS, CTS, ACK and dNAK
// matched against the station's own exchange, the remaining MAC facts filled, mac_route called,
// and overhearing opened for openers decided passive. The send side, the receive sessions and the
// relay engine are told directly. The loop reaches it through its MAC table (el_mac_exchange_route).
// Loop thread only.
#pragma once

struct event_loop;
struct mac_input;
struct announce_route;

void mac_exchange_route(event_loop *loop, announce_route *route, mac_input *input);
