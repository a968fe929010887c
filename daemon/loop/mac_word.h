// The MAC's word the loop keeps for the parts below the MAC, so that they read a hold instead of
// asking the MAC: the MAC state with the "mac_state" stream of its changes, the lane frame-chain
// table in use, the operator's presence, and when a frame from another station and a frame that
// is not presence were last heard. The MAC (daemon/mac) sets the table and the presence; the
// parts carrying out its actions store the states they reach. Loop thread, except the operator's
// presence, which any thread may set and read.
#pragma once
#include <cstdint>

#include "daemon/rules/frame_chain.h"

struct event_loop;
struct mac_facts;
struct mac_input;

typedef frame_chain_result (*el_chain_step_fn)(uint32_t state, const frame_chain_input *input);

// Stores a new MAC state and publishes the change on the "mac_state" stream (nothing when the
// state is unchanged).
void el_mac_state_set(event_loop *loop, uint32_t state, const char *event, const char *action);
// The lane frame-chain table the MAC uses (null: the station's own) and one step of it.
void el_mac_set_chain_table(event_loop *loop, el_chain_step_fn step);
frame_chain_result el_mac_chain_step(event_loop *loop, uint32_t state, const frame_chain_input *input);
// The operator is at the station (false until the MAC sets it).
void el_mac_set_operator_present(event_loop *loop, bool present);
bool el_mac_operator_present(event_loop *loop);
// A frame heard from another station (the air's air_note_peer_frame notes it here and tells the
// beacon convergence) and a frame that is not presence.
void el_mac_note_peer_frame(event_loop *loop, uint64_t now_ms);
void el_mac_note_traffic_frame(event_loop *loop, uint64_t now_ms);

// The MAC's door for the events the send side and the relay engine raise while they carry out its
// actions (a cancel, a send at the head, a relay's select or result): set by the MAC's attach
// (null: none, and the event is dropped); el_mac_route is false when nothing matched.
typedef bool (*el_mac_route_fn)(event_loop *loop, mac_facts *facts, mac_input *input);
void el_mac_set_route(event_loop *loop, el_mac_route_fn route);
bool el_mac_route(event_loop *loop, mac_facts *facts, mac_input *input);
