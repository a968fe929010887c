// The toolkit's floating surfaces: the drop-down list (a bottom sheet in the phone layout), the
// hover tooltip, the context menu with foldable categories, the modal dialog frame, and the
// selection menu (Copy, Cut, Paste, Select all, Share via mail…) with the copy and share helpers.
// The caller draws the anchoring widget each frame and keeps a small record; the floating part is
// queued as a deferred popup and drawn, and takes its input, when its layer closes. Modal dialogs
// draw in place in a modal layer. Time is the client's clock. UI thread only; the statics are
// this module's, the records the caller's.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"
#include "client/toolkit/vui.h"

enum { VUI_DROPDOWN_ROWS = 130, VUI_DROPDOWN_LABEL = 128, VUI_TOOLTIP_TEXT = 320, VUI_CTX_ITEMS = 24,
       VUI_CTX_ITEM = 48, VUI_CTX_ROWS = 48 };
// Selection menu offers (flags) and the kinds it answers.
enum { VUI_SM_CUT = 1 << 2, VUI_SM_PASTE = 1 << 3, VUI_SM_SELECT_ALL = 1 << 4 };
enum { VUI_SM_COPY = 0, VUI_SM_SHARE = 1, VUI_SM_KIND_CUT = 2, VUI_SM_KIND_PASTE = 3, VUI_SM_KIND_SELECT_ALL = 4 };

// A drop-down's record: zeroed is closed.
struct vui_dropdown_state {
    uint8_t open;
    int32_t selected;  // -1 or out of range shows "(none)"
    int32_t first, offset, last;  // the list's row scroll
};

// Where a context menu opens; the caller sets open and the place (usually the pointer).
struct vui_menu_anchor {
    uint8_t open;
    float x, y;
};

// The selected index (changed only by a pick); -1 for a null state. dim: one byte a label (may be
// null), non-zero draws it dimmed.
int vui_dropdown_ex(vui_widget_id id, Rectangle r, vui_dropdown_state *st, const char *const *labels,
                    const uint8_t *dim, int count);
int vui_dropdown(vui_widget_id id, Rectangle r, vui_dropdown_state *st, const char *const *labels, int count);
// The row picked from the open list since the last call, else -1. The list is drawn at the end of
// the frame, so a caller that sets selected from its own value each frame asks this first.
int vui_dropdown_take_pick(vui_dropdown_state *st);
// Drop-downs open as full-width bottom sheets while on.
void vui_dropdown_as_sheet_set(bool on);
// Where the open list would go now (tests and the sheet switch): the popup's rectangle.
Rectangle vui_dropdown_place(Rectangle field, int rows, int widest, bool sheet);

// Call after drawing the widget: its text shows after 0.6 s of hover, never on touch.
void vui_tooltip(vui_widget_id id, Rectangle r, const char *text);

// Shows the menu while the anchor is open (at most 24 items, "Category/Name" folds); returns -1.
int vui_context_menu(vui_widget_id id, vui_menu_anchor *anchor, const char *const *items, int count);
// The item picked in this anchor's menu, once; -1 when none.
int vui_context_menu_picked(vui_menu_anchor *anchor);

// Modal dialogs: begin returns the body rectangle to draw into; open (may be null) is cleared
// when the dialog is to close. A press outside never closes it.
Rectangle vui_modal_begin(vui_widget_id id, float width, float height, const char *title, uint8_t *open);
void vui_modal_end();
// What a dialog's frame and title bar take of its height: a body of h needs a dialog of h plus this.
float vui_modal_chrome_h();
bool vui_modal_active();
// Closes the topmost dialog (Escape), or every dialog (the emergency window opens) this frame.
void vui_modal_cancel();
void vui_modal_dismiss_all();
bool vui_modal_dismissed();

// The selection menu for a text widget, at the pointer; flags VUI_SM_*. Copy always shows.
void vui_selection_menu_open(vui_widget_id owner, int flags);
// The kind picked for this owner this frame (VUI_SM_COPY ...), else -1.
int vui_selection_menu_pick(vui_widget_id owner);
// Performs Copy and Share on the text; other kinds come back unchanged for the owner to do.
int vui_selection_menu_apply(int kind, const char *text);
// Copy to the clipboard ("Copied."), share by mail through the hook; toasts open the
// notifications when clicked.
void vui_copy_text(const char *text);
void vui_share_text(const char *text);
void vui_share_hook_set(void (*hook)(const char *text, const char *second));
bool vui_share_available(void);

// Frame hooks the frame core calls: start of frame, a layer closing, end of frame.
void vui_selmenu_begin();
void vui_selmenu_layer_end(uint64_t layer_key);
void vui_selmenu_end();
void vui_popups_frame_begin();
void vui_popups_frame_end();
