// MAC routing: the one door through which every MAC event (heard frames, the send-queue head,
// the timer sweeps) reaches the MAC table on the loop thread. It books the channel-busy hold the
// frame implies, asks the table, has the action carried out by the MAC executor seam, stores and
// publishes the new MAC state, and keeps the counters of ignored events. Loop thread only.
#pragma once
#include <cstdint>

struct event_loop;
struct mac_facts;
struct mac_input;

// Routes one event; true when the MAC table matched a row. input may be null (ticks, sends).
bool mac_route(event_loop *loop, mac_facts *facts, mac_input *input);
// Moves the ignored-event counters into the station counters "mac_ignore_ZVR-<row>": at most once
// a minute, and always when now_ms is 0 (the loop stopping).
void mac_ignore_flush(event_loop *loop, uint64_t now_ms);
// The reply wait ran out: a TIMEOUT event built from the outstanding transmission.
void mac_tick_wait_reply_timeout(event_loop *loop, uint64_t now_ms);
// Ends a reception whose lanes are due (a TIMEOUT in RX_TRANSMISSION).
void mac_tick_rx_burst_end(event_loop *loop, uint64_t now_ms);
// What a reply-wait time-out would transmit now (a tx_kind index).
int32_t mac_wait_reply_next_kind(event_loop *loop);
// The MAC state, the frame-chain table in use and the frame notes are the loop's word
// (daemon/loop/mac_word.h).

// The installed table, else the station's own.
uint32_t mac_table_decide(event_loop *loop, uint32_t state, const mac_facts *facts, uint32_t *next,
                          uint32_t *row_id);

// The operator's presence: kept in the MAC and left on the loop's word for the parts below.
void mac_presence_set(event_loop *loop, bool present);

// Makes the MAC's record (mac_record.h), sets its route on the loop's word (the door of the send
// side's and relay's events) and installs its handlers of a client's send, a burst's end and a
// client's relay request (mac_entry.h): once, before the loop runs. False without memory.
bool mac_attach(event_loop *loop);
// Moves the ignored-event counters into the station counters (the loop has stopped), removes the
// handlers and the route.
void mac_detach(event_loop *loop);
