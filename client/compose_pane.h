// The mail composer drawn in the Mail window's right-hand pane: addressees, subject, attachments,
// body, the Via choice and the size estimate asked while the operator types; Send (asking first
// before a mail to everyone), Save Draft and Discard (asked first). It keeps track of whether what
// was typed here is saved, so closing the window or starting a new mail never loses text. The
// record edited is the client state's composer; the actions are the program's (act_compose.h).
// One composer per program; UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/rl/rl.h"

struct client_state;

enum { COMPOSE_VIA_RADIO = 0, COMPOSE_VIA_INTERNET = 1 };

// The composer's own state, kept for the run.
struct compose_pane_state {
    bool drawn = false;
    uint64_t end_digest = 0, base_digest = 0;
    bool discard_open = false, everyone_open = false;
    int via = COMPOSE_VIA_RADIO;  // applies to every mail until changed
    int64_t last_sig = -1;  // none seen yet
    int64_t change_ms = 0;
    int64_t estimated_sig = -1;
    bool focus_to = false;  // give the keyboard to To next frame
};
compose_pane_state *compose_pane();
// Back to the state at start (tests).
void compose_pane_reset();

// The frame's steps, in order (compose_pane_draw runs them all): the saved-state baseline moved
// when something outside changed the composer; the size estimate asked once the lengths rested
// 0.8 s (now on the client's clock); the end-of-frame digest.
void compose_pane_track(client_state *cs);
void compose_pane_estimate_tick(client_state *cs, int64_t now_ms);
void compose_pane_frame_end(client_state *cs);
// The lengths' signature the estimate follows.
uint32_t compose_pane_signature(const client_state *cs);

// Edited here since the last load, clear or save.
bool compose_unsaved(const client_state *cs);
// "Compose" and "New": saves unsaved text as a draft first (cleared once the station confirms),
// else starts an empty mail.
void compose_start_new(client_state *cs);
// The Mail window closes: unsaved text is saved as a draft, or kept with a toast while not
// connected. Nothing is asked.
void compose_close(client_state *cs);
// The buttons and the answers to the two questions.
void compose_send_pressed(client_state *cs);
void compose_send_now(client_state *cs);
void compose_save_draft(client_state *cs);
void compose_discard_pressed(client_state *cs);
void compose_answer_everyone(client_state *cs, bool send);
void compose_answer_discard(client_state *cs, bool discard);
// "From map...": toasts instead while there is nothing to attach or the list is full.
void compose_from_map_pressed(client_state *cs);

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
