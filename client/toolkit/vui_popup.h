// The selection menu of the text widgets and the copy and share helpers they call. UI thread only.
#pragma once

#include "client/toolkit/vui.h"

// Opens the selection menu for a widget (flags: the items offered).
void vui_selection_menu_open(vui_widget_id owner, int flags);
// The item picked in the owner's menu, once; -1 when none.
int vui_selection_menu_pick(vui_widget_id owner);
// Puts the text on the clipboard and toasts "Copied.".
void vui_copy_text(const char *text);
// Hands the text to the share hook, or toasts that sharing is not available.
void vui_share_text(const char *text);
void vui_share_hook_set(void (*hook)(const char *text, const char *second));
bool vui_share_available(void);
