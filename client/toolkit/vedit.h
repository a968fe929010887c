// Helpers for editing a field's text in a platform's own editor: the request handed to it, the
// guess of the field's caption from the texts drawn near it, the clean-up of a start text to
// valid UTF-8, the commit of an edited text back into the field's form (with the mapping of
// selection and caret offsets), UTF-16 to UTF-8 with offsets, and the on-screen editor panel's
// place above the keyboard. This platform has no such editor (vin_edit_available is false), so
// the fields never open one; the helpers are pure functions on the caller's buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/toolkit/vchars.h"

enum { VEDIT_TITLE = 96, VEDIT_NOTE_TEXT = 48 };
enum { VEDIT_KB_TEXT = 0, VEDIT_KB_UPPER = 1, VEDIT_KB_NUMBER = 2, VEDIT_KB_PASSWORD = 3 };

// What a platform editor is asked to edit; buf is the caller's working copy.
struct vedit_request_rec {
    char title[VEDIT_TITLE];
    char *buf;
    size_t buf_size;
    size_t max_len;  // bytes the field takes; 0 when it takes none
    uint8_t multiline, filtered, decimals, negatives;
    int32_t keyboard;  // VEDIT_KB_*
};

// A text drawn this frame with its rectangle (toolkit units), for the caption guess.
struct vedit_note {
    char text[VEDIT_NOTE_TEXT];
    float x, y, w, h;
};

// Fills the request and pre-fills buf with the cleaned start text. The title is the label, or
// "Edit text"; the length limit is capacity - 1 or the rule's smaller non-zero limit.
void vedit_request(vedit_request_rec *req, char *buf, size_t buf_size, const char *initial, const char *label,
                   const vchars_rule *rule, bool password, bool multiline, size_t capacity);
// Trailing ':' and blanks and leading blanks removed, in place.
void vedit_label_clean(char *text);
// The caption of the field at (fx, fy, fw, fh): a text drawn left of it on its line, else one just
// above it (at most 1.5 of the text's height between); else the fallback; else "Text".
void vedit_pick_label(const char *fallback, const vedit_note *notes, int count, float fx, float fy, float fw, float fh,
                      char *out, size_t out_size);
// The valid UTF-8 characters of text of up to 3 bytes (4-byte ones, overlong forms, surrogates
// and stray bytes skipped), cut before a character that would not fit with the terminating zero.
void vedit_utf8_clean(const char *text, char *out, size_t size);
// The edited text in the field's form: through the rule as a paste when it is active; else line
// breaks kept only in a multi-line field (CR LF and CR as LF), tabs and non-ASCII only with wide.
// True when anything was refused, dropped or cut.
bool vedit_commit(const vchars_rule *rule, bool multiline, bool wide, const char *text, char *out, size_t size);
// vedit_commit, and the four offsets of the edited text (anchor, caret, composition start and
// end) mapped into the committed text.
bool vedit_shown(const vchars_rule *rule, bool multiline, bool wide, const char *text, const int64_t in_off[4],
                 char *out, size_t size, int64_t out_off[4]);
// UTF-16 units to UTF-8 (surrogates dropped, cut before what would not fit); each of the n
// offsets in units mapped to bytes. The bytes written.
size_t vedit_utf16_to_utf8(const uint16_t *units, size_t count, char *out, size_t size, const int64_t *off_in,
                           int64_t *off_out, int n_off);

// The on-screen editor's panel: full width from top to bottom (toolkit units) and the rows of
// text it shows.
struct vedit_panel {
    float top, bottom, height;
    int visible_rows;
};
// For a screen of screen_h units (screen_px pixels at scale), a keyboard of kb_px pixels (0 not
// known yet), line height line_h, control height control_h and the text's wrapped lines.
vedit_panel vedit_panel_place(float screen_h, float screen_px, float scale, float kb_px, float inset_px, float line_h,
                              float control_h, bool multiline, int lines);
