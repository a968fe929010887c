// The all clear of the station's own distress call: loop message 30 stops an armed
// call ("all clear being sent") and sends one-frame all-clear bursts of the own incident: three
// passes on HF (ZEVRA_SOS_REPEAT_MIN_MS + U[0, 15 s] apart), eight on FZevra (5 to 9.5 s apart,
// at most 180 s in all). No pass while the sound device is gone or transmitting is inhibited.
// Posting: any thread; everything else on the event-loop thread.
#pragma once
#include <cstdint>

#include "daemon/emergency/el_fm_gate.h"

struct event_loop;
struct loop_message;

struct sos_clear {
    bool active;
    uint32_t passes;  // HF
    uint64_t next_ms;
    bool busy_seen;
    uint64_t started_ms;
    bool fm;  // the FZevra schedule
    uint32_t fm_pass;
    bool fm_pending;
    uint8_t frame[11];
    uint8_t seq;
    uint16_t crc16;
    uint8_t call_kind;
    uint64_t tx_seq;
    fm_gate_hold fm_gate;  // later FZevra passes wait for a quiet channel
};

// -1 without a loop or an own incident; else the post's result.
int sos_clear_send(event_loop *loop);
void handle_emergency_allclear(event_loop *loop, loop_message *msg, void *user);
// The all clear's steps, each run first by the own call's tick and completion callbacks.
void sos_clear_tick(event_loop *loop, uint64_t now_ms);
// After any of the station's bursts has finished: HF waits at least 15 s more (plus a draw);
// FZevra takes its pass as gone, or only keeps 5 s from the burst.
void sos_clear_note_tx_complete(event_loop *loop, uint64_t now_ms);
bool sos_clear_active(event_loop *loop);
// A new distress call ends a running all clear ("new_declaration").
void sos_clear_end_by_new_call(event_loop *loop);
// True when the refused request was the last all-clear pass (retried at retry_ms).
bool sos_clear_refused(event_loop *loop, uint64_t tx_seq, uint64_t retry_ms);
