// Broadcast repair, the sender's side: a broadcast's copy is kept from its begin; after it aired a
// repair window opens past its reply slots, receivers' asks for missing frames are merged into one
// union, and when the window closes the union is re-aired once (or the window is extended once
// when nobody asked). Further broadcasts wait while a mail's reply slots and repair asks run.
// Event-loop thread only; the record lives in sendq and owns its payload copy.
#pragma once

#include <cstddef>
#include <cstdint>

struct sendq;

struct bcast_repair_record {
    bool staged, short_burst;
    uint8_t *payload;  // owned heap copy of the encoded payload
    size_t size;
    uint16_t crc16;
    char dest[11];
    uint32_t frames;
    int32_t rung;
    int32_t lane;  // announce lane code: 1..3, 5
    uint64_t union_mask;
    uint64_t window_end;  // 0: not open
    bool extended;
    bool slots_attached;
    int32_t slot_count;
    uint64_t hold_until;
};

// Stages a broadcast's copy at its begin (a CQ call is not staged).
void bcast_repair_stage(sendq *sq, const uint8_t *payload, size_t size, uint16_t crc16, int32_t rung, int32_t lane,
                        uint32_t frames, bool short_burst, const char *addressee, int32_t slot_count);
// Opens the repair window once the broadcast has aired.
void bcast_repair_open_window(sendq *sq, uint64_t now);
// A heard repair ask (lane: ask lane 0..3); true when it was for our staged broadcast.
bool bcast_repair_consume(sendq *sq, bool bulk, uint64_t missing, int32_t lane, const char *asker, uint64_t now);
// True while the next broadcast must wait: its CRC, the end of the wait and whether this is the
// first report of the hold are given out.
bool bcast_repair_holds_broadcast(sendq *sq, uint64_t now, uint16_t *crc, uint64_t *until, bool *first);
// True while our broadcast's repair window is open to asks.
bool bcast_repair_collecting(const sendq *sq, uint64_t now);
// Closes the window when due: re-airs the union, extends once, or frees the copy.
void bcast_repair_sweep(sendq *sq, uint64_t now);
void bcast_repair_clear(sendq *sq);
