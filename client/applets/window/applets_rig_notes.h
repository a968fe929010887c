// Rig-file update notices: the station's answer to "list_rig_updates" (asked with auto_refresh on
// every new connection and every 300 s) turned into toasts that lead to the Updates list, at most
// two an answer and one counting the rest, for the history entries newer than the last reported;
// the first answer after start only marks what is known. The state of the rig file of the radio
// in use becomes one sentence for the rig settings page. UI thread only; memory only.
#pragma once

struct client_state;

// The network step: asks the connected station again on a new session or after 300 s.
void applets_rig_net_frame(client_state *cs, double now_s);
// Reads one answer (null or empty is ignored); the toasts it gives are pushed.
void applets_rig_answer(const char *answer);
// The sentence about the rig file of the radio in use; "" for nothing to say.
const char *applets_rig_update_note();
// Back to the start (tests).
void applets_rig_reset();
