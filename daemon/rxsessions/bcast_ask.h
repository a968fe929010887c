// Broadcast repair, the receiver's side: a broadcast that ended here with frames missing is asked
// again once, in a drawn slot after its reply slots, with a second ask 35 s later; an ask heard
// from another station that covers ours lets ours go. Event-loop thread only; the record lives in
// the loop's receive sessions.
#pragma once

#include <cstdint>

struct event_loop;

struct bcast_ask_record {
    bool armed, bulk;
    uint8_t sender[6];
    int32_t lane;  // 0..2 ANNOUNCE_0..2, 3 BULK_ANN
    uint32_t frame_count;
    uint64_t missing;
    uint16_t crc16;
    uint8_t attempt;
    uint64_t due;
};

// Arms our ask for a broadcast that ended incomplete (reply_slots: the broadcast's slot count).
void bcast_ask_arm(event_loop *loop, const uint8_t *sender, bool bulk, int32_t lane, uint64_t missing,
                   uint32_t frame_count, uint16_t crc16, int32_t reply_slots, uint64_t now);
// Another station asked on lane for theirs: true when it covers ours, which is then let go.
bool bcast_ask_overheard_cede(event_loop *loop, bool bulk, uint64_t theirs, int32_t lane);
// Airs the ask when due.
void bcast_ask_sweep(event_loop *loop, uint64_t now);
// When a broadcast repair step (an ask, or the sender's re-air) that met a busy channel comes due
// again: now + an even slot drawn for the crowd heard (450 ms each, at most 12) + 250 ms.
uint64_t bcast_busy_redraw(event_loop *loop, uint64_t now);
