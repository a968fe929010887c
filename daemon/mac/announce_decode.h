// Announce frame decoding: one 11-byte announce frame heard on an announce lane becomes the decoded
// fields in the shared mac_input, a MAC event in a mac_facts record and a frame-chain kind for the
// lane's chain. Frames that need no MAC decision (hello, nets, geo area, segment openers) end here;
// the others go on to the lane's frame chain (lane_chain.h). Loop thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/rules/announce_route.h"

struct event_loop;
struct mac_input;

// Decodes one block of an announce payload (lane_index 0..3) and routes it.
void route_announce_payload(event_loop *loop, int32_t lane_index, const uint8_t *frame, mac_input *input);

// A hello heard on announce lane 0..3: the lane's chain names its reporter, the heard links
// record it (daemon/air/heard_links.h). False when the frame does not unpack.
bool mac_hello_heard(event_loop *loop, int32_t lane_index, const uint8_t *frame, mac_input *input);
// Air time in ms of count bulk frames from frame start of a series of total frames at a rate.
uint64_t rx_bulk_heard_air_ms_of(int32_t total, int32_t rate, int32_t start, int32_t count);
// The text locator of a presence grid code (empty above the 2-character range).
void presence_grid_text(uint32_t code, char *out, size_t cap);
