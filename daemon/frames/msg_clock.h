// The ring of recently heard messages (tells a retry from a new message) and clock judging:
// whether a heard station's clock agrees with ours, and whether ours is off because a group
// of stations agrees on another time. Fixed arrays, no allocation.
// Owned by the event loop and touched only on its thread; times are the caller's "now" clock
// (the loop passes its monotonic ms).
#pragma once
#include <cstdint>

struct msg_seen_entry {
    uint8_t sender[6];
    uint16_t msg_crc;
    uint8_t tick;
    bool used;
    uint64_t heard_ms;
};

struct msg_seen {
    msg_seen_entry rec[256];
    uint8_t next;  // next write position
};

void msg_seen_init(msg_seen *ring);
// True when a used record with this sender, CRC and tick byte was heard at most 959999 ms
// before now (and not after it).
bool msg_seen_is_retry(const msg_seen *ring, const uint8_t sender[6], uint16_t msg_crc, uint8_t tick,
                       uint64_t now_ms);
// The matching record if one exists (unchanged), else a new record written at the next
// position with heard_ms; null for missing arguments.
const msg_seen_entry *msg_seen_record_heard(msg_seen *ring, const uint8_t sender[6], uint16_t msg_crc,
                                            uint8_t tick, uint64_t heard_ms, uint64_t now_ms);
const msg_seen_entry *msg_seen_record(msg_seen *ring, const uint8_t sender[6], uint16_t msg_crc, uint8_t tick,
                                      uint64_t now_ms);

struct msg_clock_sample {
    int32_t offset_s;
    uint64_t t_ms;
    bool used;
};

struct msg_clock_entry {
    uint8_t callsign[6];
    bool used;
    uint64_t last_ms;
    msg_clock_sample small[2];  // offsets of -10..+10 s
    msg_clock_sample large[4];  // every other offset
};

struct msg_clock {
    msg_clock_entry entry[64];
    int64_t wall_minus_mono_ms;  // reference kept by the event loop; not touched here
    uint32_t flags;              // event-loop state flags; not touched here
};

struct msg_clock_verdict {
    bool clock_off;
    int32_t offset_s;
    uint32_t group_size;
    uint32_t agreeing;
    uint8_t members[3][6];
};

// Clears the 64 station entries (the loop's reference and flags stay).
void msg_clock_init(msg_clock *table);
// Notes that the sender's tick differed from our clock by offset_s at now_ms.
void msg_clock_note(msg_clock *table, const uint8_t sender[6], int32_t offset_s, uint64_t now_ms);
// Both samples used and fresh (at most 3599999 ms old), offsets at most 60 s apart, and noted
// more than 119999 ms apart.
bool msg_clock_off_pair(const msg_clock_sample *a, const msg_clock_sample *b, uint64_t now_ms);
// 1: the station's clock agrees with ours; 2: it is off (offset to *offset_s when given);
// 0: no verdict.
int msg_clock_station(const msg_clock_entry *entry, uint64_t now_ms, int32_t *offset_s);
// True when the sender has an entry whose verdict is 1.
bool msg_clock_agrees(const msg_clock *table, const uint8_t sender[6], uint64_t now_ms);
// Judges our own clock and fills the verdict; returns its clock_off. ties_win keeps an
// existing "clock off" verdict when the off group only equals the agreeing stations.
bool msg_clock_judge(const msg_clock *table, uint64_t now_ms, bool ties_win, msg_clock_verdict *out);
