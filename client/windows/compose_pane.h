// The mail composer drawn in the Mail window's right-hand pane: addressees, subject, attachments,
// body, the Via choice and the size estimate asked while the operator types; Send (asking first
// before a mail to everyone), Save Draft and Discard (asked first). The record edited is the client
// state's composer, which also keeps whether what was typed is saved (so closing the window or
// starting a new mail never loses text) and the picks it asked of other windows; the pane's own
// widgets are its record (compose_pane_state); the presses are the compose actions (act_compose.h).
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/models/compose_model.h"
#include "client/rl/rl.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_text_area.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"

struct client_state;

// The pane's record, part of the Mail window's record (made and freed with it): the two
// questions, the keyboard's place, the fields' editors, the menu of map objects and the scroll.
struct compose_pane_state {
    bool discard_open = false, everyone_open = false;
    bool focus_to = false;  // give the keyboard to To next frame
    // The composer's text fields: the record's own buffers edited in place; the body through one
    // editor buffer kept in step with the record's text.
    vui_text_edit to{}, cc{}, subject{};
    vui_text_area_edit body_edit{};
    char body[COMPOSE_BODY_MAX + 1] = {};
    // "From map...": all own objects or one group's, from a menu at the pointer.
    vui_menu_anchor from_map{};
    char from_map_groups[8][24] = {};
    // The fields scroll when the pane is too short for them and a body of a few lines.
    vui_scroll scroll{};
    float fields_h = 0;  // the fields' height above the body, as the last frame measured it
    vui_dropdown_state via_dd{};
};
// Null when out of memory.
compose_pane_state *compose_pane_make();
void compose_pane_free(compose_pane_state *p);

// The buttons and the answers to the two questions (p may be null: only the composer's record
// changes).
void compose_start_new(compose_pane_state *p, client_state *cs);
void compose_close(compose_pane_state *p, client_state *cs);
void compose_send_pressed(compose_pane_state *p, client_state *cs);
void compose_discard_pressed(compose_pane_state *p, client_state *cs);
void compose_answer_everyone(compose_pane_state *p, client_state *cs, bool send);
void compose_answer_discard(compose_pane_state *p, client_state *cs, bool discard);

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
void compose_pane_draw(compose_pane_state *p, client_state *cs, Rectangle r);
