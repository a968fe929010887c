// The Standard Forms window ("forms"): the operator picks a standard form of the forms collection
// or one of My forms from a searchable tree, fills it in on a page of labels and fields, and sends
// it into the composer as a mail with its form data ("harvest"); drafts, PDF output and files to
// go with it through the File window. One window of this kind: what it lists and the open form are
// kept for the run (through the window closing), its page's widgets in the window's record. UI
// thread only.
#pragma once

#include <cstddef>

#include "client/rl/rl.h"

struct client_state;
struct vd_window;

void forms_window_draw(vd_window *w, client_state *cs, Rectangle r);
// Whose the installed standard forms are: "<name> <version>." for a collection that names itself on
// its version file's second line (Zevra's own), else "Winlink Standard Forms <version>, from the
// Winlink Development Team; not part of Zevra."
const char *forms_whose_line();
// Opens the My form at that path (asked first when another form with changes is open).
void forms_win_open_path(client_state *cs, const char *path);
// Attaches the My form at that path to a new mail.
void forms_win_send_path(client_state *cs, const char *path);
// True when that My form is open and has changes.
bool forms_win_open_filled(const char *path);
// Closes the open form when it is that My form (its file was removed).
void forms_win_forget_path(const char *path);
// The standard forms' block of the Installed tab at (x, y): the attribution, the counts, the fetch
// row and "Show all hidden forms"; the y below it.
float forms_win_draw_winlink(client_state *cs, float x, float y, float width);
// Shows a received form data file in its form's viewer page with the sender's values and brings
// the window forward; false (with a toast saying why) when no installed form matches it.
bool forms_win_show_received(client_state *cs, const char *data, size_t len);
// Forgets everything the window keeps (tests).
void forms_window_reset();
// The window's record (the page's widgets), made as its window opens and freed as it closes (the
// kind's make and free).
void *forms_window_make(client_state *cs);
void forms_window_free(void *record);
