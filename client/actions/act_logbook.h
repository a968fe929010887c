// Map objects sent over the air and the logbook kept in the daemon: a send of at most 64 objects
// tracked until the station queued it (a lost answer is settled against the outbox, never sent
// twice by itself), the logbook read page by page, saved whole (every contact, up to 2000:
// "set_qso_log" replaces the station's logbook), contacts added one by one, and an ADIF import
// that sends each contact after the previous one was answered. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct client_state;
struct cs_qso;

constexpr int MAP_SEND_SLOTS = 8;
constexpr int MAP_SEND_MAX = 64;

// Sends the objects at these indexes (count cut to 64) to dst ("" or null: everyone); the
// number sent, 0 when nothing went.
int act_send_map_objects(client_state *cs, const int *indexes, int count, const char *dst, bool withdraw);
// Every frame: settles sends whose answer was lost against the outbox rows.
void act_map_sends_settle(client_state *cs);
// Forgets every map send slot (a new process state, for tests).
void act_map_sends_reset();

int act_get_qso_log(client_state *cs);
// Applies a list_qsos answer: offset 0 replaces the logbook, others append.
void act_apply_qsos(client_state *cs, const char *answer, bool replace);
int act_save_qso_log(client_state *cs);
int act_qso_upsert(client_state *cs, const cs_qso *q);

// Imports the contacts of an ADIF file (logbook_parse_adif); the number read, or -1.
int act_qso_import_adif(client_state *cs, const char *path);
