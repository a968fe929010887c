// What the send side asks of the relay engine, which sits above it: the engine's record, the
// hand-off and carry in flight, the relay-for notes of the lanes, the seek and settle steps the
// send side's own paths start, and the engine's part of the send queue's tick. One const table,
// lent by the relay engine's part of the daemon and taken back at its stop; another while one is
// lent is refused (logged). Without it each question answers as a station without a relay engine:
// none / false / 0, and nothing is done. Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/sendqueue/sendq_relay_hold.h"

struct event_loop;
struct sendq;
struct relay_settle;

struct sendq_relay_asks {
    void (*search_clear)(event_loop *loop) = nullptr;
    void (*carry_back)(event_loop *loop, bool failed, uint64_t now) = nullptr;
    bool (*own_canceled)(event_loop *loop, uint32_t tx_id, bool with_search) = nullptr;
    bool (*result_refused)(event_loop *loop, uint64_t seq, uint64_t now) = nullptr;
    bool (*search_refused)(event_loop *loop, uint64_t now) = nullptr;
};

// One more part lends the table: each loop's relay engine lends the same one, and it stays while any
// of them remains; false for null or while another is lent. Uninstall: one part less, the table is
// emptied when none is left.
bool sendq_relay_asks_install(const sendq_relay_asks *asks);
void sendq_relay_asks_uninstall(const sendq_relay_asks *asks);

// The questions through the lent table.
void sendq_relay_search_clear(event_loop *loop);
void sendq_relay_carry_back(event_loop *loop, bool failed, uint64_t now);
bool sendq_relay_own_canceled(event_loop *loop, uint32_t tx_id, bool with_search);
// A burst of the relay engine refused at key-up: our relay result of that burst is kept as a held
// row; our relay search's request is set aside. True when it was one.
bool sendq_relay_result_refused(event_loop *loop, uint64_t seq, uint64_t now);
bool sendq_relay_search_refused(event_loop *loop, uint64_t now);
