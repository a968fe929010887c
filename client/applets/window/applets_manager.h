// The Applets window ("applets"): the Installed tab lists every applet the client holds with its
// origin, run state and rights, and makes, edits, runs again, allows, hides, brings back and
// removes them; the Available tab lists what the repository offers. The window owns the applet
// store (the install records in the client's data folder). UI thread only.
#pragma once

#include <vector>

struct applet_cat;
struct applet_cat_row;
struct applet_repo;
struct vdesktop;

// Opens the store over the client's folders and registers the window; once at start-up.
void applets_manager_register(vdesktop *d, const char *data_dir, const char *applets_dir);
// The store (opened by the registration).
applet_repo *applets_manager_store();
// "New applet": the first free my-applet-N made from the template, its window and Notepad asked
// to open; false (with the toast) when no name is left or the file cannot be written.
bool applets_manager_new_applet(struct client_state *cs);
// The Available tab's rows: the catalogue's, then each offered package whose name is not listed
// yet, 288 at most; order gets the indexes of the rows the filter shows, sorted by name (bytes).
void applets_avail_rows(const applet_cat *cat, const applet_cat_row *offers, int n_offers, const char *filter,
                        std::vector<applet_cat_row> *rows, std::vector<int> *order);
