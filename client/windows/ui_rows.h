// The rows every window shares: a section heading, a label/value row, the colour of a role word,
// and the role gates that decide whether a control needing a higher role is open, asks for the
// password on the spot (one inline sign-in row, its 64-byte buffer shared by the whole client),
// or tells the operator to ask whoever runs the station. UI thread only.
#pragma once

#include <cstddef>
#include <string>

#include "client/rl/rl.h"
#include "client/toolkit/vui.h"

struct client_state;

enum { UI_GATE_PASSWORD = 64 };

// Text from the station or the internet as it is drawn: control bytes as blanks, cut to max bytes
// (at most 511) on a character boundary.
std::string ui_plain_text(const char *text, size_t max);
// Draws a section heading bar; the y below it.
float ui_section_header(float x, float y, float width, const char *title);
// Label at x, value at x + value_offset, both centred in the row; y + row_height.
float ui_row_label_value(float x, float y, float value_offset, float row_height, const char *label,
                         const char *value);
// "administrator": the theme's accent; "technician": RGB 96, 48, 0; another word: the text
// colour; empty or null: the dim text colour. Always opaque.
Color ui_role_color(const char *role_word);
// The posture the station reports: 0 unknown, 1 "solo", 2 "solo_split", 3 "org" (0 without a state).
int ui_posture(const client_state *cs);
// The role a command needs (1..3), 0 while not known yet (the first call asks the station).
int ui_cmd_need(client_state *cs, const char *command);
// 0 open, 1 ask for the password here, 2 ask the station's runner; 0 without a state.
int ui_gate(const client_state *cs, int need);
// Draws the gate row of a control; the height used (0 when the control is open).
float ui_role_gate_row(client_state *cs, vui_widget_id field_id, vui_widget_id button_id, float x, float y,
                       float width, int need);
// Forgets what was typed into the inline sign-in row (owner cleared, buffer zeroed).
void ui_role_gate_wipe();

// The inline sign-in row's shared buffer (tests read it): its owner field (0 none) and text.
vui_widget_id ui_role_gate_owner();
const char *ui_role_gate_text();
// A field takes the buffer: from another owner it is zeroed first.
void ui_role_gate_take(vui_widget_id field_id);
// Typed text for a field: it takes the buffer, appends the printable characters (63 at most in
// all) and removes backspaces characters from the end.
void ui_role_gate_type(vui_widget_id field_id, const char *chars, int backspaces);
// The placeholder of the inline field for a need (2 technician, 3 administrator; else "").
const char *ui_role_gate_placeholder(int need);
