// The single-line text field (call signs, numbers, search words, passwords) and what every text
// widget shares: the per-character advance that measures and places text, and the rejection
// pop-let shown by a field when its character filter refuses input (or the text area is full).
// Immediate-mode: the caller owns the buffer and the record and calls the field every frame; the
// field edits the buffer in place. The focused field's caret and scroll are remembered here, so a
// caller may rebuild its record each frame. No undo. UI thread only.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"
#include "client/toolkit/vchars.h"
#include "client/toolkit/vui.h"

// One field's edit state, owned by the caller.
struct vui_text_edit {
    char *text;      // NUL-terminated UTF-8, edited in place
    uint64_t size;   // buffer bytes including the NUL
    uint64_t cursor;  // byte offset of the caret
    uint64_t anchor;  // other end of the selection (equal to cursor: none)
    uint8_t dragging;
    uint8_t password;  // every byte shown as "*"; copy and cut refused
    const vchars_rule *filter;  // null: printable ASCII
};

// Draws the field and takes its input; 1 on the frame the text changed, 0 for a null record or
// buffer. A number filter gets "-" and "+" step buttons when the field is wide enough.
int vui_text_input(vui_widget_id id, Rectangle r, vui_text_edit *e, const char *placeholder);
// When id is the remembered field: caret and anchor to off, dragging ended.
void vui_text_input_reset_cursor(vui_widget_id id, uint64_t off);
// The advance of one character of len bytes in a role (null or out of range: body), from tables
// measured once per font size for printable ASCII.
float vui_text_advance(const char *ch, int len, const int *role);
// The role's advances of printable ASCII (95 from ' '), measured again when its font changed:
// callers measuring many characters take the table once.
const float *vui_text_advances(int role);
// One character's advance with a table of vui_text_advances (others measured alone).
float vui_text_advance_in(const float *table, const char *ch, int len, int role);
// The width of the first n bytes of text in a role by those advances.
float vui_text_prefix_w(const char *text, uint64_t n, int role);

// The rejection pop-let: shown for owner with the filter's note (else "Not allowed here"), or a
// message of the caller's; kept each frame by its owner (vui_reject_keep with the owner's
// rectangle), it lasts 2.2 s while the owner keeps the focus and fades after 1.6 s.
void vui_reject_show(vui_widget_id owner, const vchars_rule *filter);
void vui_reject_show_text(vui_widget_id owner, const char *message);
void vui_reject_keep(vui_widget_id id, Rectangle r);
// The widget the pop-let belongs to (0 none) and its message.
vui_widget_id vui_reject_owner();
const char *vui_reject_message();
