// The documents the client keeps in the daemon so every client of the station shares them: the
// desktop layout, map objects, logbook, beacons and friends. Reading them at sign-in and saving
// the layout; each read's answer (decoded from Base64 where the daemon keeps it so) goes to the
// model handler of the client seams. UI thread only.
#pragma once

#include <string>

struct client_state;

// Asks for the saved desktop layout; done(text, user) gets the decoded layout, or "" when none is
// saved or the command failed. 0 queued, -1 not (done is not called then).
int act_get_ui_layout(client_state *cs, void (*done)(const std::string &layout, void *user), void *user);
// Saves the layout text (empty clears it).
int act_set_ui_layout(client_state *cs, const char *layout);
// The map objects ("cs_map_objects_apply" with the decoded text), the beacons
// ("cs_beacons_apply") and the friends ("cs_friends_apply"). The logbook is act_logbook's.
int act_get_map_objects(client_state *cs);
int act_get_beacons(client_state *cs);
int act_get_friends(client_state *cs);

// The Base64 member key of answer, decoded; false when it is absent, empty or not Base64.
bool doc_member_decode(const char *answer, const char *key, std::string *out);
