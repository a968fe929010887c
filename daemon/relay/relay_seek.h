// Relay seek timing: the drawn contention waits of seeking and deferred relay rows (stand-down and
// draw records of the loop's relay engine), counted down tick by tick while no net holds the line,
// and the early-due rules when a destination or a carrier is heard starting a transmission. The
// timer tick steps the records, the relay-pending sweep takes rows through here, the received-frame
// bookkeeping reports stations heard. Event-loop thread only; rows are copied into caller records.
#pragma once
#include <cstdint>

struct event_loop;
struct relay_pending_row;
struct station_record;

constexpr uint32_t RELAY_SEEK_TAG = 0x7273656b;  // "rsek"
constexpr uint32_t RELAY_SEEK_UNIT_MS = 1500;
constexpr uint32_t RELAY_SEEK_JITTER_MS = 375;

enum relay_take_result : int {
    RELAY_TAKE_NONE = 0,     // nothing due
    RELAY_TAKE_HANDLED = 1,  // a row was dropped (outbox row gone) or left to wait for its slot
    RELAY_TAKE_SEND = 2,     // the row's slot came: the caller acts on it now
};

// Slots of a seek draw: 4 while fewer than 5 stations were heard in the last 1800 s, else their
// number, at most 8 (4 without a station database).
uint32_t relay_seek_slots(event_loop *loop);
// A drawn seek wait in ms for the entropy (count << 16) ^ crc16, logged "slot_draw".
uint64_t relay_seek_draw(event_loop *loop, uint32_t count, uint16_t crc16);

// Step every seek stand-down record / deferred draw record; true when one became ready.
bool relay_seek_stand_tick(event_loop *loop, uint64_t now);
bool relay_deferred_draw_tick(event_loop *loop, uint64_t now);

// Takes the next due seeking row (into *out when RELAY_TAKE_SEND). created_before <= 0: only rows
// made due by hearing their destination.
int relay_seek_take_due(event_loop *loop, uint64_t now, uint64_t cooldown_ms, int64_t created_before,
                        relay_pending_row *out);
// Nonzero when the row's destination has a ready record (then freed); else 0 after making its record.
int relay_seek_draw_done(event_loop *loop, const relay_pending_row *row, uint64_t now);
// The deferred take: reask, a due row whose destination is not heard within 120 s; otherwise one
// whose destination is heard.
int relay_deferred_take_due(event_loop *loop, uint64_t now, uint64_t cooldown_ms, int64_t created_before,
                            bool reask, relay_pending_row *out);
int relay_deferred_draw_done(event_loop *loop, const relay_pending_row *row, uint64_t now);
// Destinations of seek records present and not ready (0 to 4 copied).
int relay_seek_stood_down(event_loop *loop, char (*out)[16]);

// True when this frame starts a transmission of that station (a first hearing, a gap over
// SB_TRANSMISSION_GAP_MS, or force for presence and net frames).
bool relay_heard_tx_first(event_loop *loop, const char *callsign, uint64_t frame_ms, bool force);
// The callsign's seeking and deferred rows come due early (logged "relay_due_dest_heard").
void relay_seek_dest_heard(event_loop *loop, const char *callsign, uint64_t now);
// Receipt asks toward that carrier come due (logged "relay_receipt_ask_due").
void relay_carrier_heard(event_loop *loop, const char *callsign, uint64_t now);
// A station that may relay was heard: own messages set aside at least 20 s ago for an addressee
// not heard here come due at once (logged "relay_due_candidate_heard"), rather than after their
// growing wait: the candidate may hear the addressee by now.
void relay_candidate_heard(event_loop *loop, const char *callsign, uint64_t now);
// True (logged "relay_dropped_row_deleted" at place) when the outbox row of a relay row is gone.
bool relay_owner_row_deleted(event_loop *loop, int64_t tx_id, uint16_t crc16, const char *place);

// What the frame router calls for every station it records as heard.
bool relay_seek_heard_tx_first(event_loop *loop, const station_record *record, uint64_t now, bool force);
void relay_seek_station_heard(event_loop *loop, const station_record *record, uint64_t now);
