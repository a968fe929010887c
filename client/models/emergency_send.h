// This station's own distress call as the client sends it: the exact send_emergency and
// acknowledge_emergency bodies, the own call's state while sends are on their way (kept showing
// active until the last answer), the answers the distress-call actions hand over by name, and the
// inhibit question: when the station is inhibited, the operator is asked before anything
// transmits, and only a yes lifts the inhibit (the actions carry the answer out). Also how
// findable the caller will be and which characters cannot go on the air. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;
struct cs_emergency;

// The buffer a send_emergency body is built in.
constexpr size_t EMERGENCY_BODY_MAX = 2304;

// What the operator's answer asks the actions to do.
enum emergency_answer_action {
    EMERGENCY_DO_NOTHING = 0,
    EMERGENCY_LIFT_THEN_SEND = 1,
    EMERGENCY_INHIBIT_ANYWAY = 2,
};

// Registers the answer steps ("cs_emergency_send_replied", "cs_emergency_inhibit_refused", ...).
bool emergency_send_register();

// The send_emergency body with no blanks: coordinates only when neither is NaN, each code only
// when 0 or more, identity and detail escaped. Its length, or -1 with an empty buffer.
int cs_emergency_send_body(char *buf, size_t size, int kind, int environment, int nature, int severity, int pob_class,
                           int mobility, int position_source, int position_uncertainty, const char *identity,
                           const char *detail, double lat, double lon);
int cs_emergency_ack_body(char *buf, size_t size, int kind, int incident_seq, int crc16, const char *contact);
// The form as a call of kind: its body (length, or -1).
int cs_emergency_form_body(const client_state *cs, int kind, char *buf, size_t size);
// The kind the form sends as a new call: real, or drill when chosen.
int cs_emergency_new_kind(const cs_emergency *m);
// A send_emergency of kind was queued: the own call shows active; the outstanding count.
int cs_emergency_sent(cs_emergency *m, int kind);
// An all-clear is about to go: the call as it was is kept for a refusal.
void cs_emergency_clearing(cs_emergency *m);

bool cs_emergency_inhibit_asking(const cs_emergency *m);
// Opens the question about a held call when none is open and the own call is active.
void cs_emergency_ask_resumed(cs_emergency *m);
// Closes the question about a call held since a restart, when that is the one open.
void cs_emergency_close_held_question(cs_emergency *m);
struct emergency_ask_texts {
    const char *title, *question, *note, *confirm, *cancel;
};
emergency_ask_texts cs_emergency_ask_text(const cs_emergency *m);
// The operator's answer (ignored unless asking): what the actions must do.
int cs_emergency_inhibit_answer(cs_emergency *m, bool yes);
int cs_emergency_ask_input(cs_emergency *m, bool confirm, bool cancel, bool escape);
// Whether lifting the inhibit sends the waiting request again (a call held since a restart goes
// on by itself).
bool cs_emergency_lift_resends(const cs_emergency *m);
// After the inhibit was lifted: the waiting request went again (queued) or not.
void cs_emergency_resent(cs_emergency *m, bool queued);
// The station's configuration: whether the own call is held, and held by the inhibit.
void cs_emergency_config_seen(cs_emergency *m, bool held, bool held_inhibit);
void cs_emergency_connection_lost(cs_emergency *m);
void cs_emergency_set_held(cs_emergency *m, bool held);
// True when sending now would cut into a transmission: the own call is not on the air and the
// station is transmitting (the window warns first).
bool cs_emergency_would_interrupt(const client_state *cs);

bool cs_emergency_has_position(const client_state *cs);
// 0 ready .. 3 nothing to find the caller by, with the sentence.
int cs_emergency_findability(const client_state *cs, char *buf, size_t size);
// The distinct characters of identity and detail not in charset (null: none known), listed with
// blanks; their number.
int cs_emergency_unsendable(const char *charset, const char *identity, const char *detail, char *buf, size_t size);
// The same for the form, against the character set the station's codes tables gave.
int cs_emergency_form_unsendable(const cs_emergency *m, char *buf, size_t size);
