// The Standard Forms window's tab strip and its two last tabs: "Installed" (every form file of My
// forms with where it came from, Open, Edit, Send form, Update and Remove) and "Shared forms"
// (the repository's shared forms from the station's list or the mail catalogue, installed
// through the station or from a mail; and Submit, one of the operator's own forms mailed to the
// repository). Also the shared forms' network step, run every frame. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/rl/rl.h"

struct client_state;

struct forms_shared_info {
    char name[32];
    int32_t installed_version;
    bool edited;
    int32_t listed_version;  // the catalogue's version when newer than the installed one, else 0
};

// Draws the strip and the chosen tab; false (with r's top moved below the strip) when the Forms
// tab is chosen, so the caller draws it.
bool forms_shared_tab_draw(client_state *cs, Rectangle *r);
// The top tab shown next: 0 Forms, 1 Installed, 2 Shared forms; other values are ignored.
void forms_tab_select(int tab);
int forms_tab_selected();
// The Available view's filter as if typed (benchmarks and tests).
void forms_shared_set_filter(const char *text);
// The per-frame step: downloads, the automatic list every 300 s and at each new session, and the
// mail scan every 2 s.
void forms_shared_net_frame(client_state *cs, double now);
// True when the path is a shared form installed from the catalogue.
bool forms_shared_status(const char *path, forms_shared_info *out);
void forms_shared_update(client_state *cs, const char *name);
bool forms_shared_remove(const char *name, char *msg, size_t msg_size);
void forms_installed_draw(client_state *cs, Rectangle r);
