// The MAC executor's presence actions: the convergence's presence beacon and its alone advisory, a
// station heard on an announce lane, and the answer scheduled to a geopoll. Called by mac_exec on
// the loop thread; each returns the MAC state that holds afterwards.
#pragma once

#include <cstdint>

struct sendq;
struct mac_input;

uint32_t do_emit_presence_beacon(sendq *sq, uint32_t proposed, const mac_input *input);
uint32_t do_alone_giveup_advisory(sendq *sq, uint32_t proposed, const mac_input *input);
uint32_t do_heardlist_converged(sendq *sq, uint32_t proposed, const mac_input *input);
uint32_t do_schedule_geopoll_response(sendq *sq, const mac_input *input);
