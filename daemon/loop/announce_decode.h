// Announce frame decoding: one 11-byte announce frame heard on an announce lane becomes the decoded
// fields in the shared mac_input, a MAC event in a mac_facts record and a frame-chain kind for the
// lane's chain. Frames that need no MAC decision (hello, nets, geo area, segment openers) end here;
// the others go on to the lane's frame chain (lane_chain.h). Loop thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/tx/mac_words.h"

struct event_loop;
struct mac_input;

// The working record of one announce frame.
struct announce_route {
    mac_facts facts;       // facts.event is the MAC event; facts.opener_nav is "addressed elsewhere"
    uint32_t kind;         // frame_chain_kind
    int32_t lane;          // announce lane index 0..3
    const uint8_t *frame;  // the 11 bytes
    uint8_t carried;       // an opener that carries relayed traffic
    bool has_bind;         // the frame names its sender: bind is its packed callsign
    uint8_t bind[6];
    bool first_opener;  // a first (not retransmission) opener
};

// Decodes one block of an announce payload (lane_index 0..3) and routes it.
void route_announce_payload(event_loop *loop, int32_t lane_index, const uint8_t *frame, mac_input *input);

// Air time in ms of count bulk frames from frame start of a series of total frames at a rate.
uint64_t rx_bulk_heard_air_ms_of(int32_t total, int32_t rate, int32_t start, int32_t count);
// The text locator of a presence grid code (empty above the 2-character range).
void presence_grid_text(uint32_t code, char *out, size_t cap);
// The announce lane name for logs ("ANNOUNCE_0".."ANNOUNCE_2", "BULK_ANN").
const char *el_announce_lane_name(int32_t lane_index);
