// Roll-call arithmetic shared by the net control and its members: the slot length, the end times
// of a roll's passes, the check-in windows, the called range and set, member sets, the tally
// frames and the number lists of the log. Pure functions over the net record; the loop's roll
// call (daemon/nets/net_rollcall.h) calls them on the loop thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/nets/net_state.h"

// Status bits of a check-in.
constexpr uint8_t NET_CHECKIN_PRESENT = 0x01;
constexpr uint8_t NET_CHECKIN_TRAFFIC = 0x02;
constexpr uint8_t NET_CHECKIN_HELP = 0x04;
constexpr uint8_t NET_CHECKIN_LEAVING = 0x08;
constexpr uint8_t NET_CHECKIN_BULLETIN = 0x10;
constexpr uint8_t NET_CHECKIN_OUT_OF_TURN = 0x20;

// The slot length: ZEVRA_NET_SLOT_MS when 800..10000, else 1200 (the environment record's).
uint32_t net_slot_ms();

// End times of a roll's passes, from start t for n slots of slot_ms. Kinds: 0 t + n*S + 2323,
// 1 t + (n+1)*S + 2323, 2 t + n*S + burst_ms + 800, 3 t + (n+1)*S + 500; other kinds t + n*S.
uint64_t net_roll_end_ms(int kind, uint64_t t, uint32_t n, uint32_t slot_ms, uint32_t burst_ms);
// When the net control ends a pass of n slots whose first slot starts at now + 400: the last slot's
// end and 900 ms for the last check-in to arrive.
uint64_t net_roll_pass_end_ms(uint64_t now, uint32_t n, uint32_t slot_ms);
// The first slot starts this long after the roll frame (or the tally) went.
constexpr uint64_t NET_ROLL_SLOT_LEAD_MS = 400;
// The burst allowance of kind 2 on the plain plan.
constexpr uint32_t NET_ROLL_BURST_MS = 2043;
// Where a station waits for its slot: -1 before it opens (150 ms before its start), 0 inside it,
// 1 after it closed (slot_ms - 700 after its start).
int net_slot_window(uint64_t slot_start, uint32_t slot_ms, uint64_t now);
// The roll sequence after seq: 1..255, 255 followed by 1.
uint8_t net_roll_seq_next(uint8_t seq);

// Member sets.
void net_set_add(net_set *s, uint8_t n);
void net_set_del(net_set *s, uint8_t n);
bool net_set_has(const net_set *s, uint8_t n);
int net_set_count(const net_set *s);
// The lowest member, 0 when empty.
uint8_t net_set_lowest(const net_set *s);
net_set net_set_minus(const net_set &a, const net_set &b);
bool net_set_empty(const net_set *s);
// The numbers joined by ",", cut to fit cap (always terminated).
void net_set_text(const net_set *s, char *out, size_t cap);

// The range a roll calls: the asked range when set, else the live rows other than the own number
// (raised to the roster top when it is above them); the own number alone when none.
void net_roll_range(const net_state *ns, uint8_t req_first, uint8_t req_last, uint8_t *first, uint8_t *last);
// The called set of first..last: numbers with a live roster row; unknown says some number of the
// range has none.
net_set net_roll_called(const net_state *ns, uint8_t first, uint8_t last, bool *unknown);
// Numbers of first..last, at most 127 (0 when last < first).
uint32_t net_roll_count(uint8_t first, uint8_t last);

// Packs the tally of missing (against present and the unknown flag) into one or two frames;
// the count, 0 when a record would not pack. kind_out gets the first record's kind.
int net_tally_frames(const net_set &missing, const net_set &present, bool unknown, uint8_t tag, uint8_t seq,
                     bool final, uint8_t tail_slots, uint8_t (*frames)[11], uint8_t *kind_out);

// Records one reason a wanted roll waited at now; true for the first note of a wait.
bool net_roll_wait_note(net_roll_wait *w, const char *why, uint64_t now);
// The reasons as "why:ms" joined by commas, cut to fit cap.
void net_roll_wait_text(const net_roll_wait *w, char *out, size_t cap);

// One link report as the roll reach counts it: a member (reporter) says it hears subject.
struct net_reach_link {
    char reporter[16];
    char subject[16];
};
// Judges the reach of a roll from the four counts, the stations heard here lately and the link
// reports already filtered to those that count: we_hear counts the live members (not own) heard
// here; each live member (not own) is credited once per report of it hearing another live member;
// the best is the one credited most (the lower number on a tie). Advice when at least 3 were
// called, fewer than half answered directly and the best hears more than we do. Counts stop at 255.
net_reach net_reach_judge(const net_state *ns, const char *own_callsign, int called, int direct, int through,
                          int missing, const char (*heard)[16], int heard_count, const net_reach_link *links,
                          int link_count);
