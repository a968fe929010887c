// The Logbook and Friends tabs of the Stations window and logging a contact from anywhere: the
// logbook lists and edits the contacts, writes them as an ADIF file to the home folder and reads
// one into the station's log; the friends list adds, edits and removes up to 32 friends with the
// alert a chat line or mail of theirs raises. UI thread only.
#pragma once

#include "client/rl/rl.h"

struct client_state;

// The tabs' record, part of the Stations window's record (made and freed with it); null when out
// of memory.
struct people_tabs;
people_tabs *people_tabs_make();
void people_tabs_free(people_tabs *t);

void qso_log_draw_body(people_tabs *t, client_state *cs, Rectangle r);
void friends_draw_body(people_tabs *t, client_state *cs, Rectangle r);
// Adds a contact with the station stamped now (the grid of its heard row copied), selects it and
// shows the logbook (the Stations window's Logbook tab, asked of the navigation); the entry's
// index, -1 for an empty callsign or a full log ("The logbook is full.").
int qso_log_contact(client_state *cs, const char *callsign);
// Writes the log to path as ADIF and tells the operator; the number of contacts written, -1 when
// the file could not be written.
int qso_log_export(client_state *cs, const char *path);
// Starts an ADIF import from path; false (with "ADIF import failed (cannot read file)") when the
// file cannot be read.
bool qso_log_import(client_state *cs, const char *path);
