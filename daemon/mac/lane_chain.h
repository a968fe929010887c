// Lane frame chains: many announce frames do not name their sender; each announce lane keeps the
// station its current chain belongs to. Every routed announce frame steps the lane's frame-chain
// table, whose action binds a new station, attributes the frame to the bound one, or drops it;
// then the frame goes on to the exchange routing. Loop thread only.
#pragma once
#include <cstdint>

struct event_loop;
struct mac_input;
struct announce_route;

// The chain step and its action, then the hand-on (the MAC's exchange routing, mac_exchange_route.h).
void mac_chain_route(event_loop *loop, announce_route *route, mac_input *input);

// Attribution used by hello, APRS, net-anchor and emergency-relay frames: the bound station's
// callsign into out_sender (11 bytes), or "" when the lane is unbound or the frame is off its grid.
void bind_follower_sender(event_loop *loop, int32_t lane_index, mac_input *input, const char *lane_name,
                          const char *frame_label, char *out_sender);

// The idle step of the tick: a lane in state PRESENCE whose last frame is older than a
// transmission's frames follow each other (SB_TRANSMISSION_GAP_MS) steps with WINDOW_ELAPSED.
void mac_chain_idle_tick(event_loop *loop, uint64_t now_ms);
