// The mail composer drawn in the Mail window's right-hand pane: addressees, subject, attachments,
// body, the Via choice and the size estimate asked while the operator types; Send (asking first
// before a mail to everyone), Save Draft and Discard (asked first). The record edited is the client
// state's composer, which also keeps whether what was typed is saved (so closing the window or
// starting a new mail never loses text); the presses are the compose actions (act_compose.h). One
// composer per program; UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/rl/rl.h"

struct client_state;

// The pane's own state, kept for the run: the two questions and the keyboard's place.
struct compose_pane_state {
    bool discard_open = false, everyone_open = false;
    bool focus_to = false;  // give the keyboard to To next frame
};
compose_pane_state *compose_pane();
// Back to the state at start (tests).
void compose_pane_reset();

// The buttons and the answers to the two questions.
void compose_start_new(client_state *cs);
void compose_close(client_state *cs);
void compose_send_pressed(client_state *cs);
void compose_discard_pressed(client_state *cs);
void compose_answer_everyone(client_state *cs, bool send);
void compose_answer_discard(client_state *cs, bool discard);

// Where the address being typed begins: just after the last tab, line end, space, comma or
// semicolon (0 when there is none).
size_t compose_last_token_start(const char *line);
// Callsigns offered for the address being typed: friends in their order, then stations heard,
// each beginning with the typed part (its first 15 bytes; letter case ignored), none twice, at
// most 8. The count.
int compose_suggestions(const client_state *cs, const char *line, char (*out)[16], int max);
// A suggestion taken: the typed part replaced by the callsign and ", " (within cap bytes).
void compose_take_suggestion(char *line, size_t cap, const char *callsign);

// Draws the composer into r and carries out what the operator did there this frame.
void compose_pane_draw(client_state *cs, Rectangle r);
