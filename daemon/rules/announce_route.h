// The working record of one announce frame as the MAC's frame router fills it and hands it on to
// the exchange routing, the relay's and the mail roles' readers below it. Loop thread only; the
// record lives on the router's stack for one frame.
#pragma once
#include <cstdint>

#include "daemon/rules/mac_words.h"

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
