// The program's one desktop: its record, the kinds the client registers, and the windows the
// frame loop opens: those named with --open before the first frame, the navigation's open
// request each frame, and the default windows once the station's layout says none was saved.
// UI thread only.
#pragma once

struct client_options;
struct client_state;
struct vdesktop;

// The record (made empty on first use; kinds may be registered before the loop starts).
vdesktop *client_desktop();
// Whether a kind of that id is registered.
bool client_desktop_has(const char *id);
// Opens (or raises) the window of that id; its index, or -1 for an unknown id or a full desktop.
int client_desktop_open(const char *id);
// The --open windows: with --solo maximised, with --at-min at their minimum size.
void client_desktop_open_start(client_state *cs, const client_options &opt);
// The frame's requests: the navigation's open request, the set-up window when it is to be raised
// (not with --solo), and the default windows when due (not on the phone layout; the flag is
// cleared once they opened).
void client_desktop_serve(client_state *cs, const client_options &opt, bool phone, bool *defaults_pending);
