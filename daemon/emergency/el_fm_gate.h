// The FM emergency gate: on the FZevra channel an own emergency transmission (a later pass of the
// distress call or of the all clear, an acknowledgement) waits while something is still being
// received, so that it does not key over a station still talking. Event-loop thread only.
#pragma once
#include <cstdint>

struct event_loop;

struct fm_gate_hold {
    uint8_t holding;     // the gate holds now
    uint8_t quiet_once;  // one quiet check seen while holding
    uint64_t started_ms;
    uint64_t sync;  // receiver position of the newest pending sync when the hold began; 0 none
};

// The longest a hold lasts: six codeword slots of the FZevra carriage plus 500 ms.
uint32_t emerg_fm_emerg_gate_cap_ms();

// True while the transmission must wait (including the call that starts the hold); false when
// the hold ends or none is needed. who names the waiting transmission in the log.
bool emerg_fm_emerg_gate_hold(event_loop *loop, fm_gate_hold *gate, uint64_t now_ms, const char *who);
