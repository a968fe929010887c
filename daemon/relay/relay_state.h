// Relay engine state: the engine's record (relay_engine_record.h) and its tables, and the waits of
// the engine (each read once from its ZEVRA_* setting). One record in the relay engine's record of
// the loop (relay_route.h); event-loop thread only.
#pragma once
#include <cstdint>

#include "daemon/sendqueue/message_lifetime.h"
#include "daemon/relay/relay_engine_record.h"

struct event_loop;

// ---- Records and tables ---------------------------------------------------------------------

// The loop's relay engine, or null when the loop has no receive sessions.
relay_engine *relay_engine_of(event_loop *loop);

// The name the relay policy is logged under ("listen_only" ... "allow_bulk"; "unknown").
const char *relay_policy_name(int32_t policy);
// Ends the own search (the record emptied); its result window, if one is open, no longer holds the
// air (loop may be null for a new record).
void relay_search_clear(event_loop *loop, relay_engine *eng);
// Clears the place (logged "relay_volunteer_cleared" with why when one was held).
void relay_volunteer_clear(relay_engine *eng, const char *why);
// The next send mark: never 0; 4294967295 is followed by 1.
uint32_t relay_send_mark_next(relay_engine *eng);
// The memo entry of that request, or null.
relay_memo_entry *relay_memo_find(relay_engine *eng, const char *requester, uint16_t crc16);
// The request's entry, taking the oldest (lowest index among equals) for a new one; its heard
// time is set to now (1 for a now of 0) and its repeats counted, stopping at 65535.
relay_memo_entry *relay_memo_heard(relay_engine *eng, const char *requester, uint16_t crc16, uint64_t now_ms);
// Notes that dest did not answer us at at_s (renewing a listed one; logged "relay_unreached_noted").
void relay_unreached_note_add(relay_engine *eng, const char *dest, int64_t at_s);
// The second dest was noted unreached, or 0.
int64_t relay_unreached_at(const relay_engine *eng, const char *dest);
// Notes that relay could not deliver to dest ("relay_failed_noted"); clear drops that entry
// after a delivered result ("relay_failed_cleared"; nothing when not listed).
void relay_failed_note_add(relay_engine *eng, const char *relay, const char *dest, int64_t at_s);
void relay_failed_note_clear(relay_engine *eng, const char *relay, const char *dest);
int64_t relay_failed_at(const relay_engine *eng, const char *relay, const char *dest);

// ---- Lifetimes and waits --------------------------------------------------------------------

uint64_t relay_result_timeout_ms();
// The result wait after a relay's opener announcing frames frames (plan read at the call).
uint64_t relay_result_wait_opener_ms(event_loop *loop, uint32_t frames);
uint64_t relay_handoff_timeout_ms();
uint64_t relay_select_stash_ttl_ms();
uint64_t relay_seek_cooldown_period_ms();
uint64_t relay_airing_watchdog_ms();
// The helper window for "heard" in the relay answer facts: the recent-contact window, >= 1800 s.
uint32_t relay_helper_heard_window_s(uint32_t recent_window_s);
