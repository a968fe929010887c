// The documents the client keeps in the daemon so every client of the station shares them: the
// desktop layout, map objects, logbook, beacons, friends and the recent forms. Reading them at
// sign-in, saving them when changed, and reloading them when another client changed them; each read's answer (decoded from Base64 where the daemon keeps it so) goes to the
// model that registered the handler name. UI thread only.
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

// Saves the model's text of the map objects, beacons or friends and clears the unsaved flag; -1
// when nothing was sent (map objects whose text is too long, with an error toast, or not queued).
int act_save_map_objects(client_state *cs);
int act_save_beacons(client_state *cs);
int act_save_friends(client_state *cs);

// The recent forms list, as the layout: done gets the decoded text or ""; true when queued.
bool act_get_recent_forms(client_state *cs, void (*done)(const std::string &forms, void *user), void *user);
int act_set_recent_forms(client_state *cs, const char *forms);

// Registers the rows of the "beacons", "friends" and "qso_log" streams (once at start-up): the
// document another client changed is read again unless a local change waits to be saved.
bool act_documents_register();
// The same for the stream handler named ("cs_beacons_on_event", ...); false for any other name.
bool act_documents_on_event(client_state *cs, const char *handler);
