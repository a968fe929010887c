// The send queue's holds that the parts below it read (the receive sessions, the calibration runs):
// until when the send queue holds its own sends (its release draw and its exchange-end stagger),
// until when it collects the answers to its broadcast repair ask, whether a segmented send runs and
// whether it granted another station's ask whose opener it has not heard yet. The send queue
// writes them whenever that state changes, and zeroes them when it leaves the loop; with no send
// queue they read "no hold". State in the air record; loop thread only.
#pragma once
#include <cstdint>

struct event_loop;

struct air_send_holds {
    uint64_t sends_until;           // no own send before then (0: no hold)
    uint64_t bcast_collect_until;   // the repair ask's answers are collected up to then (0: not collecting)
    uint8_t seg_active;             // a segmented send runs (its checkpoints are awaited)
    uint8_t granted;                // a CTS granted, the asker's opener not heard yet
};

// Written by the send queue alone (null: no holds).
void air_send_holds_set(event_loop *loop, const air_send_holds *holds);

// Until when the send queue holds its sends (0: no hold; 0 without a loop).
uint64_t air_sends_held_until(event_loop *loop);
// The send queue is collecting the answers to its broadcast repair ask at now_ms.
bool air_bcast_repair_collecting(event_loop *loop, uint64_t now_ms);
bool air_seg_active(event_loop *loop);
bool air_granted(event_loop *loop);
