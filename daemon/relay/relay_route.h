// Relay frames heard on the air: who asks for a relay, offers, is selected, carries, hands off and
// reports results. Keeps the recent requests, the stations heard carrying and the relay-for watch,
// infers radio links from offers and results, fills the answer facts of a relay request, tells the
// relay engine and hands the frame on to the MAC. Loop thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/loop/loop_seams.h"
#include "daemon/loop/relay_facts.h"
#include "daemon/relay/relay_bindings.h"
#include "daemon/relay/relay_state.h"
#include "daemon/sendqueue/sendq_relay_hold.h"

struct event_loop;
struct announce_route;
struct mac_input;

// The relay engine's own search, its armed offer and its answer to a request, as the routing
// reads and writes them (relay_loop_ops.h).
struct el_relay_search_view {
    bool active, resolved, held_by_nc, carrier_known;
    uint16_t crc16;
    char dest[11];
    char carrier[11];
    uint32_t tx_id;  // outbox row, 0 none
    uint32_t body_len, body_fp;  // body_len 0: unknown
};
struct el_relay_offer_view {
    bool armed, unaired, placed, moved_ahead, has_saved_fire, one_enough, need_body, transfer, awaiting_handoff;
    uint16_t crc16;
    int32_t place, saved_place, offers_heard;
    uint64_t fire_ms, saved_fire_ms;
    int8_t own_snr;  // -128: none
    char requester[11], dest[11];
};
struct el_relay_answer {
    bool candidate, withhold, need_body, via_cms, for_held;
    bool hop_scan, hop_kept, keep_wait;  // net control: scan its held mail; it holds it; arm a held wait
    uint8_t role, effect;
    int32_t delivered;
    char member[17];
};

constexpr int EL_RELAY_RING = 8;
constexpr uint64_t EL_RELAY_REQUEST_AGE_MS = 600000;  // a heard request names a link for this long
constexpr uint64_t EL_RELAY_WATCH_MS = 30000;

struct el_relay_request_seen {
    uint16_t crc16;
    uint64_t heard_ms;  // 0: empty
    char callsign[11];
};

// A request this station could not serve because it did not hear the addressee: when it hears the
// addressee later, it lets the requester hear it soon, whose set-aside message then asks again.
constexpr int EL_RELAY_UNSERVED = 4;
struct el_relay_unserved {
    uint64_t heard_ms;  // 0: empty
    uint64_t told_ms;   // when the requester was told the addressee is heard; 0: not yet
    bool retold;        // told once more, its request not heard after the first telling
    bool asked;         // the requester's request came after the telling
    uint16_t crc16;
    char requester[11], dest[11];
};

struct el_relay_carrier_seen {
    uint64_t heard_ms;  // 0: empty
    char callsign[11];
};

// A station heard airing a relay-for frame that names one of this station's own mails.
struct el_own_mail_carrier {
    uint64_t heard_ms;  // 0: empty
    uint16_t crc16;
    char callsign[11];
};

// A carrier seen carrying a message for an origin.
struct el_relay_watch {
    bool active, repeat;
    char carrier[11], origin[11];
    uint16_t crc16;
    uint64_t deadline_ms, first_ms, last_ms;
    uint32_t count;
};

struct el_relay_handoff {
    bool active, need_body;
    uint8_t sender_packed[6];
    char sender[11], to[11];
    uint16_t crc16;
    uint64_t deadline_ms;
};

// The relay frame last handed on to the MAC, as the MAC executor's relay actions take it: who sent
// it, the station it names (a request's destination, a fetch's origin), the message CRC, the
// request's facts and answer, the offer's SNR and body mark, the result's status.
struct el_relay_heard {
    int32_t kind;  // frame chain kind; 0 none
    uint16_t crc16;
    char sender[11], named[11];
    int32_t lane;
    uint64_t heard_ms;
    bool fetch;
    uint8_t facts[RF_COUNT];
    el_relay_answer answer;
    int8_t snr;  // offer: SNR to the destination, -128 none
    bool need_body;
    uint8_t status;  // result: 0 delivered
    float member_snr;     // request: the SNR of answer.member to the destination
    bool member_gateway;  // and whether that member is a mail gateway
};

struct el_relay_route_state {
    el_relay_request_seen requests[EL_RELAY_RING];
    uint8_t request_next;
    el_relay_carrier_seen carriers[EL_RELAY_RING];
    el_relay_unserved unserved[EL_RELAY_UNSERVED];
    uint8_t carrier_next;
    el_own_mail_carrier own_carriers[EL_RELAY_RING];
    uint8_t own_carrier_next;
    el_relay_watch watch;
    el_relay_handoff handoff;
    el_relay_heard heard;
    relay_engine engine;  // the engine's own search, volunteer place and memories (relay_state.h)
    relay_binding_steps bindings;  // what the inbound and own-hop bindings have seen (relay_bindings.h)
};

// A cleared record (no search, no volunteer place), or null when out of memory.
el_relay_route_state *relay_route_create();
void relay_route_destroy(el_relay_route_state *st);
// The loop's relay record, made on first use and handed to the loop, which frees it; null only
// without a loop or memory.
el_relay_route_state *relay_route_of(event_loop *loop);
// The loop's relay record if it was made; null otherwise (nothing is made).
el_relay_route_state *relay_route_made(event_loop *loop);

// Whether this station told requester, within the last two minutes, that it now hears the addressee
// of its message crc16; the note is spent by asking (the told request is answered once early).
bool relay_request_told_take(event_loop *loop, const char *requester, uint16_t crc16, uint64_t now_ms);
// Tells a told requester once more when its request has not come 20 s after the telling (the
// presence lost, or heard too soon after its search ended to count). Timer tick.
void relay_request_told_tick(event_loop *loop, uint64_t now_ms);

// Remembers a station heard carrying relayed traffic (empty callsigns are ignored).
void relay_for_note(event_loop *loop, const uint8_t *packed_callsign, uint64_t now_ms);
// Whether callsign was heard, within one message lifetime before now, airing a relay-for frame that
// names this station's mail crc16: it carries that mail, so its word on the mail counts.
bool relay_own_mail_carrier(event_loop *loop, const char *callsign, uint16_t crc16, uint64_t now_ms);
// The relay-for frame heard on that announce lane (0..3) from sender just before its opener: the
// origin and the CRC the opener's message is carried under. Taken once; false when none is fresh.
bool relay_for_take(event_loop *loop, int32_t lane, const uint8_t *sender, uint64_t now_ms, uint8_t *origin,
                    uint16_t *crc16);
// An opener on that announce lane (0..3): when the lane's last relay-for frame was a probe from
// the same sender at most one transmit gap before, the probe is logged as followed by its opener
// ("rx_relay_for_probe_then_opener") and the record is cleared.
void relay_for_probe_then_opener(event_loop *loop, int32_t lane, const uint8_t *sender, uint64_t now_ms);
// The station was heard carrying within the last 600 s.
bool relay_for_carrier_recent(event_loop *loop, const char *callsign, uint64_t now_ms);
// Whether a heard relay result concerns this station's own message.
bool relay_result_concerns_us(event_loop *loop, uint16_t crc16, uint8_t status, const char *sender);
// An opener, short-burst data or a long-burst manifest from the own search's carrier: an opener to
// the search's destination renews the result wait; data keeps the result listening going.
void relay_carrier_data_heard(event_loop *loop, const announce_route *route, const mac_input *in);
// The relay and mail kinds of the frame chain's hand-on: true when the frame goes on to the MAC.
bool relay_route(event_loop *loop, announce_route *route, mac_input *in);
// A station starts a transmission: when it is the destination of the relay request heard last,
// declined because that destination was not heard here, and the requester's offer window is
// still open, the request is answered again as now heard (logged "relay_request_answered_again").
void relay_request_dest_heard(event_loop *loop, const char *callsign, uint64_t now_ms);
// "relay_offer_stood_down"
void log_relay_offer_stood_down(uint16_t crc16, int32_t heard, int32_t old_hearing, const char *why,
                                const char *by);
