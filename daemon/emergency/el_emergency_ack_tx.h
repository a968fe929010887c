// The operator's acknowledgement of a heard distress call: loop message 29 admits
// it through the EMR table (EMR-13 refuses a call no longer held whose kind is unknown), hands
// the relayed acknowledgement chain to the relay tick and arms the channel-0 acknowledgement,
// a one-frame burst on the distress channel sent after heard passes of the call, at least
// ZEVRA_EMERG_ACK_CH0_MIN_MS (60 s) apart, never while the sound device is gone or an inhibit
// holds. Posting: any thread; everything else on the event-loop thread.
#pragma once
#include <cstdint>

struct event_loop;
struct loop_message;

// Payload of loop message 29 (124 bytes; the handler frees it).
struct emergency_ack_request {
    uint8_t seq;
    uint8_t zero;
    uint16_t crc16;
    uint8_t call_kind;
    char contact[119];
};
static_assert(sizeof(emergency_ack_request) == 124, "the acknowledgement request is 124 bytes");

// 0 posted; -1 no loop, a call kind outside 1..3, no memory or a refused post.
int emergency_acknowledge(event_loop *loop, uint8_t seq, uint16_t crc16, const char *contact,
                          uint8_t call_kind);
void handle_emergency_ack_tx(event_loop *loop, loop_message *msg, void *user);
// A heard frame of the distress channel: the channel-0 acknowledgement follows the pass.
void emergency_ack_ch0_note_frame(event_loop *loop, uint8_t seq, uint8_t kind, uint8_t index, uint8_t count,
                                  uint64_t heard_ms);
// The last codeword of a pass of the call heard on the FZevra channel (the burst ended
// ended_ago_ms before now): the acknowledgement is set for 300 ms after that end plus a drawn
// offset under 1.3 s, and goes once the FM gate lets it.
void emergency_ack_ch0_note_fm_codeword(event_loop *loop, uint8_t seq, uint8_t kind, uint64_t ended_ago_ms,
                                        uint64_t now_ms);
void emergency_ack_ch0_sweep(event_loop *loop, uint64_t now_ms);
// True when tx_seq was one of our acknowledgements (kept for later).
bool emerg_ack_refused(event_loop *loop, uint64_t tx_seq);
// The least spacing of channel-0 acknowledgements (60000 ms unless the environment says more).
uint64_t emerg_ack_ch0_min_ms();
