// The Applets window ("applets"): the Installed tab lists every applet the client holds with its
// origin, run state and rights, and makes, edits, runs again, allows, hides, brings back and
// removes them; the Available tab lists what the repository offers. The window owns the applet
// store (the install records in the client's data folder). UI thread only.
#pragma once

#include <cstddef>
#include <vector>

struct applet_cat;
struct applet_cat_row;
struct applet_repo;
struct vdesktop;
struct updates_row;
struct updates_list_state;

// Opens the store over the client's folders and registers the window; once at start-up.
void applets_manager_register(vdesktop *d, const char *data_dir, const char *applets_dir);
// The store (opened by the registration).
applet_repo *applets_manager_store();
// "New applet": the first free my-applet-N made from the template, its window and Notepad asked
// to open; false (with the toast) when no name is left or the file cannot be written.
bool applets_manager_new_applet(struct client_state *cs);
// The applets' network step, once a frame: downloads, the list asked on each new connection and
// every 300 s, and the repository's answers looked for in the mail every 2 s.
void applets_net_frame(struct client_state *cs, double now_s);
// The Available tab's rows: the catalogue's, then each offered package whose name is not listed
// yet, 288 at most; order gets the indexes of the rows the filter shows, sorted by name (bytes).
void applets_avail_rows(const applet_cat *cat, const applet_cat_row *offers, int n_offers, const char *filter,
                        std::vector<applet_cat_row> *rows, std::vector<int> *order);

// The Updates list's applet side: one row per installed or shipped applet (at most max), the
// update of one applet through the station (true when started or asked; the sentence in msg),
// the list asked again with a refresh, and the list's state.
int applets_update_rows(struct client_state *cs, updates_row *rows, int max);
bool applets_update(struct client_state *cs, const char *name, char *msg, size_t cap);
void applets_update_check(struct client_state *cs);
void applets_update_list_state(updates_list_state *out);
