// Today's answers of the selection menu and the copy and share helpers: no menu opens, copying
// goes to the clipboard, sharing is not available.
#include "client/toolkit/vin.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_toast.h"

void vui_selection_menu_open(vui_widget_id, int) {}
int vui_selection_menu_pick(vui_widget_id) { return -1; }

void vui_copy_text(const char *text) {
    if (vin_clipboard_set(text)) vui_toast_push_nav(1, "Copied.", "notifications");
    else vui_toast_push_nav(2, "This browser did not allow copying.", "notifications");
}

void vui_share_text(const char *) { vui_toast_push_nav(2, "Sharing by mail is not available here.", "notifications"); }
void vui_share_hook_set(void (*)(const char *, const char *)) {}
bool vui_share_available(void) { return false; }
