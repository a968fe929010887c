// Map objects on the air: the signature that tells a change since the last send, an object's
// send state from its marks and the outbox row of its last send, the words for it, the overlay
// record an object becomes (the one converter every send, attachment and export uses), the size
// of a send with the operator's air-time hint, the addressee check, the marks a send leaves and
// the search over objects. Pure functions except the wire size's process-wide record array. UI
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct cs_map_object;
struct cs_outbox_row;
struct overlay_object;

// A broadcast carries at most this many bytes of objects.
constexpr int MO_BROADCAST_MAX = 6028;

// The send state: 0 draft, 1 queued, 2 on air, 3 changed, 4 not sent, 5 withdrawn, 6 withdraw
// not sent.
uint32_t mo_air_sig(const cs_map_object &o);
// 3 withdrawn, 0 never sent, 1 unchanged, 2 changed.
int mo_air_state(const cs_map_object &o);
int mo_show_state(const cs_map_object &o, const cs_outbox_row *row);
const char *mo_show_word(int state);
const char *mo_show_tag(int state);  // empty for "On air" and unknown states
void mo_air_words(const cs_map_object &o, const cs_outbox_row *row, int64_t now_ms, char *buf, size_t size);
// The row with tx_id; null for tx_id 0 or less or a row no longer held.
const cs_outbox_row *mo_find_row(const cs_outbox_row *rows, int count, int64_t tx_id);
const char *mo_dst_words(const char *callsign);
// Whether a send dialog ticks the object at first (group null: any group).
bool mo_send_default(const cs_map_object &o, int state, const char *group);
// The ticked indexes (at most max) and how many more were ticked.
int mo_send_pick(const bool *ticks, int n, int *out, int max, int *rest);
void mo_to_overlay_record(const cs_map_object &o, bool kill, overlay_object *rec);
// The encoded size of objects[indexes[0..count)], count 1..64; -1 when refused.
int mo_wire_bytes(const cs_map_object *objects, const int *indexes, int count, bool kill);
void mo_air_hint(int size, bool broadcast, char *buf, size_t buf_size, bool *too_big);
// A station callsign by the station's own rule (common/callsign_rule.h).
bool mo_callsign_ok(const char *text);
void mo_mark_sent(cs_map_object *o, const char *to, int64_t sent_ms, int64_t tx_id);
void mo_mark_withdrawn(cs_map_object *o, const char *to, int64_t withdrawn_ms, int64_t tx_id);
bool mo_find_match(const cs_map_object &o, int state, const char *text);
// Whether part occurs in text without regard to case: false for an empty text, true for an empty
// part (the chat view's filter asks it too).
bool contains_ci(const char *text, const char *part);
