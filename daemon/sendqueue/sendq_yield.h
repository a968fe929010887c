// The send side around a reception: whether one of our receive sessions is open, the MAC state an
// exchange settles into, and keeping the station quiet while another station answers. Loop thread.
#pragma once

#include <cstdint>

struct sendq;

// True when a bulk or short-burst receive session that is not passive is active.
bool sendq_rx_any_active(sendq *sq);
// RX_TRANSMISSION when a receive session is active, else IDLE.
uint32_t sendq_rx_result(sendq *sq);
// Keeps the station quiet for ms, holding lanes 0..3 by the callsign when it packs (the air's
// yield, air_reply_yield).
void sendq_yield(sendq *sq, uint64_t ms, const char *why, const char *from);
