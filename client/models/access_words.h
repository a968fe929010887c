// The client's words about access: posture and role numbers, how a control that needs a role
// behaves (the gate), and the sentences about what a seat may do, refusals and sign-in. Pure
// functions over the session view's words. UI thread only.
#pragma once

#include <cstddef>

// "solo" 1, "solo_split" 2, "org" 3, else 0.
int rv_posture(const char *word);
// "operator" 1, "technician" 2, "administrator" 3, else 0.
int rv_role(const char *word);
// 0 open, 1 ask for the needed password here (separate passwords), 2 ask the station's runner
// (accounts). An unknown role counts as operator.
int rv_gate(int posture, int role, int need);
bool rv_shows_role_badge(int posture);
void rv_gate_text(int posture, int need, char *buf, size_t size);
void rv_access_text(int posture, int role, const char *account, bool is_guest, const char *guest_name, char *buf,
                    size_t size);
void rv_refusal_text(int posture, const char *required_role, const char *reason, char *buf, size_t size);
void rv_signin_status_text(const char *code, bool signed_out_by_station, char *buf, size_t size);
const char *rv_first_account_explainer();
const char *rv_split_on_explainer(int posture);
const char *rv_people_intro(int posture);
const char *rv_station_password_note(int posture);
const char *rv_add_person_tip();
// True when the text holds a role word as a whole word (letter case ignored).
bool rv_text_has_role_word(const char *text);
