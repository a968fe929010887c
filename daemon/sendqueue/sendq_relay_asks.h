// What the send side asks of the relay engine, which sits above it: the engine's record, the
// hand-off and carry in flight, the relay-for notes of the lanes, the seek and settle steps the
// send side's own paths start, and the engine's part of the send queue's tick. One const table,
// lent by the relay engine's part of the daemon and taken back at its stop; another while one is
// lent is refused (logged). Without it each question answers as a station without a relay engine:
// none / false / 0, and nothing is done. Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// The window in which stations heard here count as near: the send side's reach check and the relay
// engine's offers and seeks.
constexpr uint32_t RELAY_COUNT_WINDOW_S = 1800;

struct event_loop;
struct sendq;

// The relay hand-off under way (the relay engine's record).
struct relay_handoff_view {
    uint8_t active, in_flight;
    uint32_t serial;
    uint8_t packed[6];
    uint16_t crc;
};

// The relay transfer this station carries (the relay engine's record).
struct relay_transfer_view {
    uint8_t active, in_flight;
    uint32_t serial;
    char dest[11];
    uint8_t packed[6];
    uint16_t crc;
    uint8_t override_on;
    uint8_t override_packed[6];
    uint16_t override_crc;
    uint8_t courier;
};

// The message being settled.
struct relay_settle {
    uint16_t crc16;
    char dest[11];
    int64_t tx_id;  // -1 or 0: no outbox row
    uint32_t corr_id;
    uint32_t body_len, body_fp;
};

// The own relay search and the relay transfer this station volunteers for, as the send side reads
// them (the relay engine's record).
struct relay_own_view {
    bool search_active;
    bool chosen;  // a carrier was chosen
    bool handoff_due, handoff_in_flight;
    uint16_t crc16;
    uint32_t tx_id;  // 0: no outbox row
    uint32_t corr_id;
    uint32_t request_seq;
    int32_t request_lane;
    uint32_t handoff_mark;
    bool volunteer_active, volunteer_transfer;
    uint32_t carried_tx_id;  // the outbox row a volunteered transfer carries (0: none)
};

// A relay-for frame heard on a lane before its ASK: the author it names.
constexpr int EL_RELAY_PROBE_LANES = 4;
struct el_relay_for_probe {
    bool active, probe;
    uint8_t sender[6], origin[6];
    uint16_t crc16;
    uint64_t heard_ms;
};

struct sendq_relay_asks {
    bool (*own_of)(event_loop *loop, relay_own_view *out) = nullptr;
    void (*search_clear)(event_loop *loop) = nullptr;
    bool (*handoff_of)(event_loop *loop, relay_handoff_view *out) = nullptr;
    bool (*transfer_of)(event_loop *loop, relay_transfer_view *out) = nullptr;
    // The lane's relay-for note (lane 0 .. EL_RELAY_PROBE_LANES - 1).
    el_relay_for_probe *(*probe_note)(event_loop *loop, int32_t lane) = nullptr;
    int (*heard_gateways)(event_loop *loop, const char *requester, const char *dest) = nullptr;
    int64_t (*park_seek)(event_loop *loop, const relay_settle *rec, uint64_t deadline, int32_t status,
                         bool heard, bool with_peer) = nullptr;
    void (*carry_back)(event_loop *loop, bool failed, uint64_t now) = nullptr;
    bool (*own_canceled)(event_loop *loop, uint32_t tx_id, bool with_search) = nullptr;
    bool (*result_refused)(event_loop *loop, uint64_t seq, uint64_t now) = nullptr;
    bool (*search_refused)(event_loop *loop, uint64_t now) = nullptr;
    int (*emit_abort_announce)(sendq *sq, uint16_t crc, uint8_t code, uint64_t now, const char *addressee,
                               bool as_announce, int32_t lane) = nullptr;
    int (*result_listen_hold)(event_loop *loop, uint64_t now) = nullptr;
    int (*for_probe_air)(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial,
                         uint8_t *out) = nullptr;
    int (*for_fold)(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial, uint8_t *out,
                    uint8_t *opener_air) = nullptr;
    bool (*note_settle)(event_loop *loop, const char *word, uint64_t now) = nullptr;
    uint32_t (*escalate)(sendq *sq, uint64_t now) = nullptr;
    void (*tick)(event_loop *loop, uint64_t now) = nullptr;
};

// One more part lends the table: each loop's relay engine lends the same one, and it stays while any
// of them remains; false for null or while another is lent. Uninstall: one part less, the table is
// emptied when none is left.
bool sendq_relay_asks_install(const sendq_relay_asks *asks);
void sendq_relay_asks_uninstall(const sendq_relay_asks *asks);

// The questions through the lent table.
// The own search and volunteered transfer: false (out zeroed) without a relay engine.
bool sendq_relay_own_of(event_loop *loop, relay_own_view *out);
void sendq_relay_search_clear(event_loop *loop);
bool sendq_relay_handoff_of(event_loop *loop, relay_handoff_view *out);
bool sendq_relay_transfer_of(event_loop *loop, relay_transfer_view *out);
el_relay_for_probe *sendq_relay_probe_note(event_loop *loop, int32_t lane);
int sendq_relay_heard_gateways(event_loop *loop, const char *requester, const char *dest);
int64_t sendq_relay_park_seek(event_loop *loop, const relay_settle *rec, uint64_t deadline, int32_t status,
                              bool heard, bool with_peer);
void sendq_relay_carry_back(event_loop *loop, bool failed, uint64_t now);
bool sendq_relay_own_canceled(event_loop *loop, uint32_t tx_id, bool with_search);
// A burst of the relay engine refused at key-up: our relay result of that burst is kept as a held
// row; our relay search's request is set aside. True when it was one.
bool sendq_relay_result_refused(event_loop *loop, uint64_t seq, uint64_t now);
bool sendq_relay_search_refused(event_loop *loop, uint64_t now);
int sendq_relay_abort_announce(sendq *sq, uint16_t crc, uint8_t code, uint64_t now, const char *addressee,
                               bool as_announce, int32_t lane);
int sendq_relay_listen_hold(event_loop *loop, uint64_t now);
int sendq_relay_for_probe_air(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial,
                              uint8_t *out);
int sendq_relay_for_fold(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial,
                         uint8_t *out, uint8_t *opener_air);
bool sendq_relay_note_settle(event_loop *loop, const char *word, uint64_t now);
// The exchange the direct path gave up on goes to the relay engine: the MAC state to take in
// *state; false (nothing done) without one.
bool sendq_relay_escalate(sendq *sq, uint64_t now, uint32_t *state);
void sendq_relay_tick(event_loop *loop, uint64_t now);
