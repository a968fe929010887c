// The Applets window ("applets"): the Installed tab lists every applet the client holds with its
// origin, run state and rights, and makes, edits, runs again, allows, hides, brings back and
// removes them; the Available tab lists what the repository offers. The window owns the applet
// store (the install records in the client's data folder). UI thread only.
#pragma once

struct applet_repo;
struct vdesktop;

// Opens the store over the client's folders and registers the window; once at start-up.
void applets_manager_register(vdesktop *d, const char *data_dir, const char *applets_dir);
// The store (opened by the registration).
applet_repo *applets_manager_store();
// "New applet": the first free my-applet-N made from the template, its window and Notepad asked
// to open; false (with the toast) when no name is left or the file cannot be written.
bool applets_manager_new_applet(struct client_state *cs);
