// The MeshCore chat engine: turns the link into a text chat that survives reconnects and
// restarts. It stores every line the link hears, takes the operator's lines (mc_chat_send),
// keeps each outgoing line in the station database with its send state, and drives those states
// from one tick thread (a pass about every 100 ms): it posts sends to the link, takes the radio's
// answers and the other stations' acknowledgements, retries, gives up with a reason, and
// publishes every visible change. Lines belong to a board (the station's radio, by its public key)
// and are worked on only while that radio is connected. The daemon owns the engine; the link is
// attached and detached with mc_chat_set_link. Lock order: the engine's mutex, then the link's,
// then the station database's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/meshcore/mc_link.h"

struct mc_chat;
struct station_manager;

// Called with {"type":"meshcore_message","id":..,"seq":..,"state":".."} for every visible change.
typedef void (*mc_chat_publish_fn)(void *user, const char *json);

// Resumes every unfinished line (all show "waiting_link" until their radio is ready) and starts
// the tick thread; null without a station manager or when the thread cannot start.
mc_chat *mc_chat_create(station_manager *sm, mc_chat_publish_fn publish, void *user);
void mc_chat_destroy(mc_chat *chat);
// Runs one tick pass now (the tick thread runs them by itself; a benchmark times one).
void mc_chat_tick(mc_chat *chat);
// The sink the link is created with: heard lines, send answers and acknowledgements.
void mc_chat_sink(mc_link_sink *out, mc_chat *chat);
void mc_chat_set_link(mc_chat *chat, mc_link *link);
// The remembered board (65 bytes); *connected (may be null) when its radio is attached and up.
bool mc_chat_board(mc_chat *chat, char *board, bool *connected);

struct mc_chat_request {
    const char *channel;  // the channel's key (32 hex digits) or a slot number
    const char *contact;  // a public key in hex, at least its first 12 digits
    const char *board;    // optional: the radio the client means
    const uint8_t *text;
    size_t len;
};
// Stores a new line ("queued", or "waiting_link" while its radio is away): true and its id, or
// false with the operator text.
bool mc_chat_send(mc_chat *chat, const mc_chat_request *req, int64_t *row_id, char *error, size_t size);
// Gives up a line of the station that is not finished: true and its new seq, or false with a text.
bool mc_chat_cancel(mc_chat *chat, int64_t row_id, int64_t *seq, char *error, size_t size);

// Hex digits of either case to bytes: the count, or -1 for an odd length, too many bytes or a
// character that is not a hex digit. The encoder writes lower-case digits and a terminator.
int mc_hex_decode(const char *text, uint8_t *out, size_t room);
void mc_hex_encode(const uint8_t *bytes, size_t len, char *out);
// Copies at most room - 1 bytes of text (up to a zero byte), every byte that does not begin a
// well-formed UTF-8 character, and every control character, replaced by one '?'; the length
// written.
size_t mc_utf8_clean(const uint8_t *text, size_t len, char *out, size_t room);
