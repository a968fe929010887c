// Overhearing: sessions for other stations' bursts and for broadcasts not answered, the listen
// hold and the abandoned-airing record the send queue consults. A complete overheard message is
// recorded by the MAC's receive actions (mac_overheard.h). Event-loop thread only; the records
// live in the loop's receive sessions.
#pragma once
#include <cstddef>
#include <cstdint>

struct decoded_frame;
struct event_loop;
struct link_note;
struct mac_input;
struct rx_bulk_session;

// ---- Overheard sessions ------------------------------------------------------------------------

// The caller tells the relay of the opener first and hands on the relay-for note it took for it
// (rx_sb_start_at_opener); overhear_open_bulk's caller tells the relay of the opener first too.
void overhear_open_sb(event_loop *loop, const mac_input *opener, const link_note *relay_for);
void overhear_feed_sb(event_loop *loop, const mac_input *segment);
void overhear_open_bulk(event_loop *loop, const mac_input *opener);
// Opens the sender's bulk session afresh from its opener, ours or overheard: the in-flight entry,
// the fields every bulk session takes from its opener, the segment's end times and, with a decoded
// opener frame, the receiver's bulk grid. The caller sets the retransmission fields and logs.
// Null without the in-flight table, for an opener of no frames, or when the entry is refused.
rx_bulk_session *rx_bulk_start_at_opener(event_loop *loop, const mac_input *opener, bool overheard);
// A segment opener of the sender's burst (frames start..start + count - 1) heard at frame (null
// without a decoded frame): the sender's bulk session is re-anchored on it, its checkpoint and
// end times moved, and the receiver armed for the segment's frames. False without an active
// bulk session of that sender or for a segment outside its burst.
bool rx_bulk_take_segment(event_loop *loop, const uint8_t *sender, uint32_t start, uint32_t count,
                          const decoded_frame *frame, uint64_t now_ms);
// How long a bulk opener of that many frames binds its sender: twice its lead and frames.
uint64_t rx_bulk_opener_window_ms(event_loop *loop, uint32_t frames);
// The same for a short-burst opener on the channel plan.
uint64_t rx_sb_opener_window_ms(event_loop *loop);
void overhear_feed_bulk(event_loop *loop, rx_bulk_session *s, int32_t index, const uint8_t *bytes, size_t len,
                        uint64_t t_ms);
// After a segment opener re-anchored an overheard bulk session: keeps listening.
void rx_overhear_listen_segment(event_loop *loop, rx_bulk_session *s);
// A bulk frame failed to decode: abandons a routine overheard burst that has no frame yet.
void rx_overhear_bulk_frame_failed(event_loop *loop, uint64_t now_ms);
// Each timer tick: keeps or abandons routine overheard bursts at their first-frame deadline.
void rx_overhear_niceness_sweep(event_loop *loop, uint64_t now_ms);
bool rx_overhear_abandoned_bulk_airing(event_loop *loop, uint64_t t_ms);
// True when that station is busy in a burst this station overhears or gave up on (logged
// "tx_hold_peer_in_bulk" once per record). The send queue adds the stations that reply to a CTS.
bool rx_overhear_peer_busy(event_loop *loop, const char *callsign, uint64_t now_ms);
// RX_NICE_NET for net traffic, else RX_NICE_ROUTINE.
uint8_t rx_overhear_niceness(event_loop *loop, const char *sender, const char *addressee, uint64_t t_ms);
