// The blocks settings pages, detail panes and dialogs are laid out with: a form cursor that
// places labelled rows, notes, key-value lines, sections and free blocks one under the other;
// standalone section bars, key-value lines, notice boxes, hints and empty states; a wrapping
// toolbar of buttons; tone colours; and a read-only text view with selection, the copy and share
// menu and Ctrl+A / Ctrl+C. Everything draws where it is told and reports the height it used.
// UI thread only; forms and toolbars are the caller's locals, the text view's selection is one
// for the whole toolkit.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"
#include "client/toolkit/vui.h"

// Tones of hints, notes and values: 1 dim, 2 good, 3 warning, 4 bad, 5 information; else text.
enum { VUI_TONE_TEXT = 0, VUI_TONE_DIM = 1, VUI_TONE_OK = 2, VUI_TONE_WARN = 3, VUI_TONE_BAD = 4, VUI_TONE_INFO = 5 };
// Notice box types.
enum { VUI_NOTICE_PLAIN = 0, VUI_NOTICE_GOOD = 2, VUI_NOTICE_WARN = 3, VUI_NOTICE_BAD = 4 };

struct vui_form {
    float x, y, width, top;
    int32_t label_w;  // 0: labels above their fields
    int32_t row_h, row_gap;
    float field_x;
};

struct vui_toolbar {
    float left, width, x, y;
    int32_t button_h, gap;
};

// Forms: the labels size the label column (nulls skipped).
void vui_form_begin(vui_form *f, float x, float y, float width, const char *const *labels, int count);
void vui_kv_begin(vui_form *f, float x, float y, float width, const char *const *labels, int count);
Rectangle vui_form_row(vui_form *f, const char *label);
// A field of field_w (0 or too wide: the rest of the row); *right, when given, the space after it.
Rectangle vui_form_row_w(vui_form *f, const char *label, float field_w, Rectangle *right);
int vui_form_note(vui_form *f, const char *text, int tone);
int vui_form_text(vui_form *f, const char *text, int role, int tone);
float vui_form_section(vui_form *f, const char *title);
float vui_form_kv(vui_form *f, const char *key, const char *value, int tone, int emphasis);
Rectangle vui_form_block(vui_form *f, float height);
float vui_form_gap(vui_form *f, float pixels);
int vui_form_end(const vui_form *f);

// Standalone blocks; each returns the height it used.
int vui_section(int x, int y, int width, const char *title);
int vui_kv(int x, int y, int width, int key_w, const char *key, const char *value, int tone, int emphasis);
int vui_notice_box(int x, int y, int width, int type, const char *title, const char *text);
int vui_notice_height(int width, const char *title, const char *text);
int vui_hint(int x, int y, int width, const char *text, int role, int tone);
void vui_empty_state(Rectangle r, const char *text);
// The width an empty state wraps its text at in r.
int vui_empty_state_wrap_w(Rectangle r);
Color vui_tone_color(int tone);
int vui_button_w(const char *label);
int vui_checkbox_w(const char *label);

void vui_toolbar_begin(vui_toolbar *t, float x, float y, float width);
Rectangle vui_toolbar_next(vui_toolbar *t, float width);
bool vui_toolbar_button(vui_toolbar *t, vui_widget_id id, const char *label);
float vui_toolbar_bottom(const vui_toolbar *t);

// The read-only text view; *scroll (may be null) is the caller's scroll position in pixels.
void vui_text_view(vui_widget_id id, Rectangle r, int32_t *scroll, const char *text, int role);
bool vui_text_view_has_selection(vui_widget_id id, const char *text);
// The selected part (the whole text without a selection), newly allocated for the caller to
// free(); null when memory runs out.
char *vui_text_view_selected(vui_widget_id id, const char *text);
// Puts the selected part (or the whole text) on the clipboard; the clipboard's answer.
bool vui_text_view_copy(vui_widget_id id, const char *text);
// The selection's byte range in its text (tests and the owner), false when id holds none.
bool vui_text_view_range(vui_widget_id id, int64_t *anchor, int64_t *cursor);
