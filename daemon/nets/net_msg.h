// Messages of a net: the net address ("0" and the net name), the said-again form of a body
// ("[ORIGIN] text"), the message id that tells one message from another whoever says it, and the
// small id rings a member keeps. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The said-again form is at most this long; a body longer than the limit below is never said
// again.
constexpr size_t NET_MSG_AGAIN_MAX = 414;
constexpr size_t NET_MSG_AGAIN_BODY_MAX = 400;

// The net name of a net address whose name packs ("0TEST" gives "TEST" and its packed value);
// false for anything else. name gets at most 8 characters.
bool net_msg_net_of(const char *dest, char *name, size_t cap, uint64_t *packed);
// Writes the net address of a name ("0" and the name); false when it does not fit.
bool net_msg_address(const char *name, char *out, size_t cap);

// A body in the said-again form: "[", a callsign that packs, "]" at byte 4..11, a space. The
// origin (upper case as written) and where the text after "] " starts; false otherwise.
bool net_msg_said_again_parse(const uint8_t *body, size_t len, char *origin, size_t cap, size_t *text_at);
// Writes "[origin] " and the body into out; its length, or 0 when it would exceed cap or
// NET_MSG_AGAIN_MAX.
size_t net_msg_said_again_form(const char *origin, const uint8_t *body, size_t len, uint8_t *out, size_t cap);

// FNV-1a over the origin's characters, the byte 0xFF and the body; 0 becomes 1.
uint32_t net_msg_id(const char *origin, const uint8_t *body, size_t len);
// FNV-1a over a text.
uint32_t net_msg_fnv(const char *text);

// Id rings: ids enter at count modulo size; a ring holds an id when one of its first
// min(count, size) entries equals it.
bool net_msg_ring_has(const uint32_t *ring, int size, uint8_t count, uint32_t id);
void net_msg_ring_add(uint32_t *ring, int size, uint8_t *count, uint32_t id);
