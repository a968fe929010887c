// The MAC's frame router: what the receiver hears enters here. The MAC's handlers of decoded
// frames, undecoded bursts and detections without decode (mac_entry.h) hand each message here,
// which drops what the station heard of itself while keyed, counts activity and routes by receive
// lane; record_heard keeps the "heard station" rows every frame family uses. Loop thread only.
#pragma once
#include <cstdint>

struct event_loop;
struct loop_message;
struct mac_input;

// The bodies of LOOP_MSG_FRAME_DECODED, LOOP_MSG_FRAME_UNDECODED and LOOP_MSG_DETECT_NO_DECODE;
// each frees the message's payload.
void mac_rx_frame_decoded(event_loop *loop, loop_message *msg);
void mac_rx_frame_undecoded(event_loop *loop, loop_message *msg);
void mac_rx_detect_no_decode(event_loop *loop, loop_message *msg);

// Records one hearing of station (callsign text) with an optional grid; via is "presence",
// "net", "bulk" or "chain". presence_caps (a presence frame's capability byte, or null) is stored
// on the row before the clients are told, so the "stations" event shows it. Nothing without a
// manager, a decoded frame or a station.
void record_heard(event_loop *loop, mac_input *input, const char *station, const char *grid, const char *via,
                  const uint8_t *presence_caps = nullptr);
