// The distress calls this station heard (the emergency model's incidents): the "emergency" stream,
// the emergency messages the station still holds when the client connects (backfill), the own
// call's state as the stream reports it, and the light and marker texts the desktop shows. UI
// thread only.
#pragma once

#include <cstddef>

struct client_state;
struct cs_emergency;
struct cs_emergency_incident;

// Registers the stream and the backfill answer; false when refused.
bool emergency_incidents_register();
// An "emergency" event.
void emergency_incidents_apply_event(client_state *cs, const char *event);
// A get_messages answer of emergency messages: incidents made from them, and the new ones (at
// most 32, never one told before) told to the operator, the oldest remembered last.
void emergency_incidents_backfill(client_state *cs, const char *answer);
// An incident from one message row that carries emergency members (none otherwise); the row's
// incident already in the table is left as it is. True when the row made a new incident.
bool emergency_incidents_from_message(client_state *cs, const char *row, size_t len);
// A get_emergency_codes answer: the six label tables and the call's character set. A refusal
// that is not a lost link raises the blocking notice that the versions differ.
void emergency_incidents_apply_codes(client_state *cs, const char *answer, const char *err);
// The operator opened an incident.
void emergency_incidents_mark_seen(cs_emergency *m, int seq, int crc16);
// Open calls: incidents neither acknowledged nor cleared and not drills, and the own real call.
int emergency_incidents_open_count(const cs_emergency *m);
// The light: the highest level of an open call (3 real, 2 unconfirmed or conflict, 1 drill, 0
// none) and how many have it; the same for the calls of one station (callsign).
int emergency_incidents_light(const cs_emergency *m, int *count);
int emergency_incidents_light_station(const client_state *cs, const char *callsign);
// The light's explanation; the length written.
size_t emergency_incidents_light_text(const cs_emergency *m, char *buf, size_t size);
// The own call: the operator opened it (while it is on the air); and the station's configuration
// said whether it is on the air (the caller set own_active and own_kind): an own call that came on,
// or stopped being a drill, asks for attention again.
void emergency_incidents_mark_own_seen(cs_emergency *m);
void emergency_incidents_own_seen_update(cs_emergency *m, bool was_active, int was_kind);
// The map marker of an incident: 0 without a position (empty text), else 1 real, 2 drill, 3
// unconfirmed or conflict with "SOS #<seq> <identity>" and the like (buf may be null).
int emergency_incidents_marker(const cs_emergency_incident &e, char *buf, size_t size);
// "", "an unidentified station" for "?", else the relay's callsign.
const char *emerg_via_words(const char *via);
