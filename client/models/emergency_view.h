// What every view of the distress calls heard shares: an incident's state and word, whether it
// needs attention, the list order, the newest and the top incident, the banner and its flash, the
// age, caller, position, relay and acknowledgement lines, the room left for text in an FM distress
// call, and the incident the emergency window selects (by key). Functions over the emergency
// model's incident table, writing into the caller's buffers. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct cs_emergency;
struct cs_emergency_incident;

// An FM distress call carries this many characters: the identity, a separator and the detail.
constexpr size_t EV_FM_TEXT_MAX = 26;
constexpr int EV_BANNER_H = 23;

// 0 open, 1 acknowledged (even when also cleared), 2 cleared.
int ev_state(const cs_emergency_incident &e);
const char *ev_state_word(int state);
// Neither acknowledged nor cleared, and not a drill.
bool ev_needs_attention(const cs_emergency_incident &e);
int ev_attention_count(const cs_emergency *m);
// Open first, then acknowledged, then cleared; newest heard first within each; the count.
int ev_order(const cs_emergency *m, int out[16]);
int ev_top_attention(const cs_emergency *m);
int ev_newest(const cs_emergency *m);
bool ev_flash(const cs_emergency *m);
// On for the first 0.6 s of every 1.2 s.
bool ev_flash_phase(double t_s);
// Seconds from t_s to the flash's next change of phase, in (0, 0.6].
double ev_flash_next_edge_s(double t_s);
int ev_banner_text(const cs_emergency *m, int64_t now_ms, char *buf, size_t size);
int ev_banner_h(const cs_emergency *m);
void ev_age_text(int64_t age_ms, char *buf, size_t size);
void ev_caller(const cs_emergency_incident &e, char *buf, size_t size);
void ev_position_text(const cs_emergency_incident &e, char *buf, size_t size);
void ev_relays_text(const cs_emergency_incident &e, char *buf, size_t size);
void ev_ack_text(const cs_emergency_incident &e, char *buf, size_t size);
// Any out value may be null.
void ev_fm_text_room(size_t identity_len, size_t detail_len, size_t *identity_room, size_t *detail_room, size_t *used,
                     size_t *capacity);
void ev_fm_text_note(size_t identity_len, size_t detail_len, char *buf, size_t size);
void ev_select(cs_emergency *m, int seq, int crc16);
void ev_deselect(cs_emergency *m);
int ev_selected_index(const cs_emergency *m);
int ev_select_default(cs_emergency *m);
int ev_find_by_caller(const cs_emergency *m, const char *callsign);
// "inc=<seq>,<crc16>" selects that key: 1; any other tag: 0.
int ev_select_from_focus(cs_emergency *m, const char *tag);
