// Receive sessions: one record per event loop holding the bulk, short-burst and long-burst
// receive sessions (per sending station), the in-flight and long-burst byte tables, the relay
// records read at delivery and the overhearing holds.
// The MAC executor opens and fills sessions; completion, delivery, kept partials, overhearing and
// QSL answers (the other rx_*.h) read them. Event-loop thread only; no lock. The record belongs
// to the loop it is attached to (rx_sessions_attach / rx_sessions_detach).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>

#include "daemon/frames/geo_address.h"
#include "daemon/air/kept_partials.h"
#include "daemon/rxsessions/rx_repeat.h"
#include "daemon/rxsessions/rx_unbound.h"
#include "daemon/rxsessions/bcast_ask.h"
#include "daemon/rxsessions/mail_slots.h"
#include "daemon/rxsessions/orphan_bulk.h"
#include "daemon/rxsessions/rx_complete.h"

struct event_loop;
struct inflight_table;
struct longburst_table;
struct mac_input;

enum : int32_t {
    RX_BULK_SLOTS = 8,
    RX_SB_SLOTS = 8,
    RX_LB_SLOTS = 4,
    RX_INFLIGHT_CAPACITY = 32,
    RX_LONGBURST_CAPACITY = 8,
    RX_BINDING_FILES = 4,
};

// Delivery codes shared by completion, kept partials and overhearing: what the MAC executor
// answers. RX_NONE and RX_RESERVED are not acknowledged; RX_DIRECTED is.
enum rx_code : int {
    RX_NONE = 0,       // nothing delivered
    RX_RESERVED = 1,   // delivered, addressed to broadcast, geocast or a net
    RX_DIRECTED = 2,   // delivered, addressed to this station
    RX_OVERHEARD = 3,  // a complete message to another station, recorded as overheard
};

// Channel numbers stored with received messages.
enum : int32_t {
    RX_CHANNEL_BURST = 1,  // short and long bursts
    RX_CHANNEL_BULK = 4,
};

// Niceness of overheard traffic.
enum : uint8_t {
    RX_NICE_NET = 1,
    RX_NICE_ROUTINE = 2,
};

struct rx_bulk_session {
    uint8_t active;
    uint8_t sender[6];
    char sender_text[11];
    uint64_t opener_sample;    // capture position of the opener frame; 0 without a decoded frame
    uint8_t opener_codewords;  // FZevra carriage codewords of the opener; 0 reads as 3
    uint16_t frame_count;      // 1..64
    uint16_t grid_base;        // first frame the frame grid is anchored at
    uint16_t frontier;         // frames of the part sent before the first checkpoint
    uint64_t ckpt_due_ms;
    uint8_t ckpt_sent;
    int32_t top_rung;
    uint8_t addressee[6];
    uint8_t to_reserved;
    uint64_t burst_end_ms;
    uint64_t segment_end_ms;
    int32_t reply_lane;  // 0..2 ANNOUNCE_0..2, 3 BULK_ANN, -1 unknown
    uint16_t msg_crc16;
    uint8_t is_retx;
    uint8_t retx_listed;
    uint64_t listed_mask;
    uint8_t overheard;
    uint8_t niceness;
    uint64_t first_frame_deadline_ms;  // 0: not armed
    uint8_t reply_slots;
    link_note link;
};

struct rx_sb_session {
    uint8_t active;
    uint8_t sender[6];
    char sender_text[11];
    uint8_t addressee[6];
    uint8_t to_reserved;
    uint16_t segment_count;  // 0 while unsized
    uint32_t size;
    uint64_t opener_ms;
    uint64_t burst_end_ms;
    int32_t reply_lane;
    uint16_t msg_crc16;
    uint8_t is_retx;
    uint8_t reply_slots;
    uint8_t overheard;
    link_note link;
};

struct rx_lb_session {
    uint8_t active;
    uint8_t receiving;
    uint8_t sender[6];
    char sender_text[11];
    uint16_t total_len;
    uint8_t chunk_count;
    link_note link;
};

// The relay whose message is being delivered (set just before delivery, cleared after).
struct relay_attribution {
    uint8_t present;
    uint8_t relay[6];
    char relay_text[11];
    uint8_t origin[6];
    char origin_text[11];
    uint16_t origin_crc16;
};

// The relay hand-off this station waits for as a selected volunteer.
struct handoff_binding {
    uint8_t active;
    uint8_t sender[6];
    char sender_text[11];
    char dest_text[11];
    uint16_t crc16;
    uint64_t until_ms;
    uint8_t check_dest;
    uint8_t deposit_carry;
};

// A relayed opener bound by the MAC executor: the inbound relay of another station's message
// (its source note names the origin), or this station's own message being relayed (no origin in
// the note; its CRC-16 is the message's). Read and cleared at delivery and when an overheard
// message is recorded.
struct relay_binding {
    uint8_t active;
    uint8_t relay[6];
    char relay_text[11];
    link_note source;
    uint64_t expires_ms;
    uint8_t file_count;
    char files[RX_BINDING_FILES][11];  // addressees the binding files under
};

// The geocast area heard lately (armed for 30 s by frame routing).
struct geocast_notice {
    uint8_t armed;
    uint64_t expires_ms;
    geo_address area;
};

// The listen time itself is the air's (air_overhear_listen_until), written by the receive sessions.
struct overhear_listen_hold {
    uint8_t hold_logged;
    uint8_t tag_count;
    uint16_t tags[2];  // crc16 of the packed sender, then of the addressee
};

struct overhear_abandoned {
    uint64_t until_ms;
    char sender_text[11];
    char addressee_text[11];
    uint8_t logged;
};

// Time placement of a received message: arrival and the sender's written time (0: none).
struct rx_time_place {
    int64_t arrived_ms;
    int64_t written_ms;
};

// A relay-for frame heard on a lane before its ASK: the author it names. The relay engine notes it
// on hearing; the ASK that follows on the lane takes it (the send side's answer, the receive
// sessions' opener).
constexpr int RX_RELAY_FOR_LANES = 4;
struct rx_relay_for_note {
    bool active, probe;
    uint8_t sender[6], origin[6];
    uint16_t crc16;
    uint64_t heard_ms;
};

struct rx_sessions {
    rx_bulk_session bulk[RX_BULK_SLOTS];
    rx_sb_session sb[RX_SB_SLOTS];
    rx_lb_session lb[RX_LB_SLOTS];
    inflight_table *inflight;  // may be null: nothing can then be sized or completed
    longburst_table *longburst;
    relay_attribution attribution;
    handoff_binding handoff;
    relay_binding inbound;  // another station's message relayed to us
    relay_binding own;      // this station's own message being relayed
    geocast_notice geocast;
    overhear_listen_hold listen;
    overhear_abandoned abandoned;
    mail_slots slots;    // mail reply slots (mail_slots.h)
    orphan_bulk orphan;  // bulk frames heard without an opener (orphan_bulk.h)
    bcast_ask_record bcast_ask;  // our repair ask for a broadcast that ended incomplete (bcast_ask.h)
    rx_relay_for_note relay_for[RX_RELAY_FOR_LANES];  // per lane
    rx_repeat_watch repeats;          // lines delivered whose repeats are answered (rx_repeat.h)
    rx_unbound_hold unbound;          // copies of lines heard without their sender (rx_unbound.h)
    std::deque<rx_handback> results;  // complete messages waiting for the caller (rx_complete.h)
    rx_handback anchor;               // the reply-slot anchor of the completion under way
};

// ---- Record --------------------------------------------------------------------------------

// Creates the record with its in-flight and long-burst tables and attaches it to the loop
// (replacing nothing: false when one is attached, or on failure, logged).
bool rx_sessions_attach(event_loop *loop);
// Frees the record and its tables; nothing without one.
void rx_sessions_detach(event_loop *loop);
// The loop's record, or null.
rx_sessions *rx_sessions_of(event_loop *loop);
// The station's own callsign text ("" without a loop).
const char *rx_own_callsign(event_loop *loop);
// Slots of a contention draw sized by the crowd: 4 while fewer than 5 stations were heard here in
// the last 1800 s (or without a station database), else one per station heard, at most cap.
uint32_t rx_heard_draw_slots(event_loop *loop, uint32_t cap);
// What holds the air against our keying now, checked in this order: a frame being received or
// decoded ("air_busy"), an FM voice signal ("fm_voice_hold"), a frame chain's listen
// ("chain_listen"); null when none does.
const char *rx_air_hold_why(event_loop *loop, uint64_t now_ms);

// ---- Session tables ---------------------------------------------------------------------------

rx_bulk_session *rx_bulk_get(event_loop *loop, const uint8_t *sender);
// A slot for the sender, never null with a record: the sender's own, a free one, else the one
// with the oldest opener (logged "rx_session_evicted_table_full"). Its link note is cleared.
rx_bulk_session *rx_bulk_open(event_loop *loop, const uint8_t *sender);
bool rx_bulk_any_active(event_loop *loop);
// Any bulk, short-burst or long-burst session is open.
bool rx_any_session_active(event_loop *loop);
// Writes the loop's open-session hold (read by the tick and the transmit inhibit) from the
// sessions as they are now; called by whoever just drove them.
void rx_sessions_hold_note(event_loop *loop);
// The bulk session a decoded bulk frame at sample_pos belongs to, with its frame index.
rx_bulk_session *rx_bulk_for_frame(event_loop *loop, uint64_t sample_pos, int32_t *index);
// A decoded bulk frame placed in its session: the session's sender, the frame's index, whether
// the session is overheard for others and whether this frame completes its received-frame mask.
struct rx_bulk_frame_at {
    uint8_t sender[6];
    uint32_t index;
    bool overheard;
    bool completes;
    rx_bulk_session *session;
};
// False when no bulk session takes a frame at sync_abs.
bool rx_bulk_frame_find(event_loop *loop, uint64_t sync_abs, rx_bulk_frame_at *out);

rx_sb_session *rx_sb_get(event_loop *loop, const uint8_t *sender);
rx_sb_session *rx_sb_open(event_loop *loop, const uint8_t *sender);
bool rx_sb_any_active(event_loop *loop);
// The sender's short-burst session: its segment count (0 when not sized yet), the frames of its
// in-flight burst received so far and whether it is overheard; false when it has none.
bool rx_sb_session_view(event_loop *loop, const uint8_t *sender, uint32_t *frame_count, uint64_t *received,
                        bool *overheard);
// Sizes the session from its opener and opens its in-flight entry; logs "rx_sb_open".
bool sb_size_at_opener(event_loop *loop, rx_sb_session *s, const mac_input *opener);
// Starts the sender's short-burst session afresh from its opener, ours or overheard (a link note
// already on it stays), and sizes it; the caller logs the opener. relay_for is the note of a
// relay-for frame heard just before this opener, which the caller took from the relay (null or
// empty: none). True when that note gave the session its link note.
bool rx_sb_start_at_opener(event_loop *loop, rx_sb_session *s, const mac_input *opener, bool overheard,
                           const link_note *relay_for);
// The reply lane of a frame heard on a lane: 0..2 for ANNOUNCE_0..2, 3 for BULK_ANN, -1 otherwise.
int32_t rx_reply_lane_of(const mac_input *in);
// True when the opener's sender has an active, sized short-burst session.
bool sb_ensure_open(event_loop *loop, const mac_input *opener);

rx_lb_session *rx_lb_get(event_loop *loop, const uint8_t *sender);
rx_lb_session *rx_lb_open(event_loop *loop, const uint8_t *sender);
bool rx_lb_any_active(event_loop *loop);
uint32_t rx_lb_chunks_remaining(event_loop *loop, const uint8_t *sender);
// The sender abandoned its series: closes it (logged "rx_longburst_superseded") and hands the
// note back to the caller with the completion's results (rx_handback.series_superseded), for the
// relay bindings waiting on the series.
void rx_lb_superseded(event_loop *loop, const uint8_t *sender, const char *sender_text);
// Closes the sender's sessions (only the overheard bulk and short-burst ones when asked);
// true when any was closed.
bool rx_close_sessions_for_sender(event_loop *loop, const uint8_t *sender, bool overheard_only);

// Burst end of a sized short burst: 500 ms after its opener, plus 681 ms a segment on FDM.
uint64_t rx_sb_burst_end_ms(uint64_t opener_ms, uint16_t segment_count, bool fzevra);
// Frames a segment of a long bulk burst holds: 10 on FDM, 5 on FZevra.
uint16_t rx_bulk_segment_frames(bool fzevra);
// True when the FZevra plan is active.
bool rx_plan_is_fzevra();
// Sets the calling thread's receive-origin mark for its lifetime (not via internet; the second
// flag, already synchronised with the mail server, as given) and restores the previous one.
struct rx_origin_scope {
    explicit rx_origin_scope(bool cms_synced = false);
    ~rx_origin_scope();
    rx_origin_scope(const rx_origin_scope &) = delete;
    rx_origin_scope &operator=(const rx_origin_scope &) = delete;
    uint16_t prev;
};
// The addressee text a received message is delivered under: a net address spelled out; for
// overheard directed traffic the addressee itself; else "0CQCQCQ" for a reserved address and
// this station's callsign for a directed one. out needs 11 bytes.
void rx_addressee_text(event_loop *loop, bool to_reserved, const uint8_t *addressee, bool overheard, char *out,
                       size_t size);
// A delivered message placed in time; a relayed one (attributed) is not judged against our clock.
void rx_time_heard(event_loop *loop, const uint8_t *sender, bool has_tick, uint8_t tick, bool attributed,
                   rx_time_place *out);
// A kept message placed in time: its arrival and the sender's written time.
void rx_time_place_of(event_loop *loop, const uint8_t *sender, bool has_tick, uint8_t tick, rx_time_place *out);
// FZevra timing figures at 12000 Hz with the render parameters in use; 0 when unknown.
uint32_t rx_fzevra_ofdm_stride(int32_t rung);  // rung -1: the plain frame stride
uint32_t rx_fzevra_carriage_air_ms(uint32_t codewords);
// A held list heard (a net's list of held mail), addressed to us or overheard: handed to the
// held-mail role (mail_held_list_rx).
void rx_held_list_heard(event_loop *loop, const char *sender, const uint8_t *body, size_t len, bool to_us);
// Packs a callsign, else any token (net names, mailbox names); false when neither packs.
bool rx_pack_any(const char *text, uint8_t *out);
