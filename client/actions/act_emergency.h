// Distress calls and the transmit switch: the operator's distress call, its all-clear and the
// acknowledgement of a heard one, the resend of such a request after the transmit inhibit was
// lifted, and the switch that stops or allows transmitting. The emergency model builds the
// argument objects and asks the operator; these queue the commands and route every refusal back,
// so a distress call never fails without the operator being told (notification kind
// "emerg_not_sent"). The model's steps are reached through the rows registered under their own
// names ("cs_emergency_inhibit_refused", ...). UI thread only.
#pragma once

struct client_state;

int act_set_tx_inhibit(client_state *cs, bool on);
// 1 inhibit, 2 allow, 3 inhibit hard; anything else sends nothing (-1).
int act_tx_switch_press(client_state *cs, int choice);

// body: the send_emergency argument object the emergency model built, null when it could not.
bool act_send_emergency(client_state *cs, const char *body, int call_kind);
bool act_send_all_clear(client_state *cs);
// body: the acknowledge_emergency object, null when it could not be built.
bool act_acknowledge_emergency(client_state *cs, const char *body, int call_kind);
// Queues the remembered request again, word for word.
bool act_emergency_resend(client_state *cs);
// Lifts the inhibit, then (on success) resends the waiting request.
int act_emergency_lift_inhibit_then_send(client_state *cs);
// Inhibits anyway, holding the distress call ("hold_sos"), hard when the question came from a hard inhibit.
int act_emergency_inhibit_anyway(client_state *cs);
// The form as a new call (real, or drill when chosen) or, with update, as an update of the open
// call; the sends outstanding, 0 when nothing was queued.
int act_emergency_send_form(client_state *cs, bool update);
// The all-clear, keeping the call as it was in case the station refuses it.
bool act_emergency_all_clear(client_state *cs);
// The operator's answer to the inhibit question: only yes lifts the inhibit (or, for an inhibit
// asked while a call goes out, switches it on anyway).
int act_emergency_answer(client_state *cs, bool yes);
// Cancels the own call and shows it as no longer active.
int act_emergency_cancel(client_state *cs);
int act_cancel_emergency(client_state *cs);
int act_set_emergency_autorelay(client_state *cs, bool on);
int act_get_emergency_codes(client_state *cs);
int act_get_emergency_stations(client_state *cs);
