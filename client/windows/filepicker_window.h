// The File window ("filepicker"): the one place the client asks the operator for a file. It
// answers the client's file pick request (client/windows/file_pick.h) with the toolkit's file
// dialog and a list of useful places, writes the answer back under the request's token and
// closes itself. UI thread only.
#pragma once

#include "client/rl/rl.h"

struct client_state;
struct vd_window;
struct vui_place;

void filepicker_draw(vd_window *w, client_state *cs, Rectangle r);
// The window's title for a request: "<who> — <title>", the title alone, or "File".
void filepicker_title(const char *who, const char *title, char *out, size_t size);
// The places offered beside the files (at most 8, only folders that exist); their number.
int filepicker_places(const client_state *cs, vui_place *out, int max);
// The window's record, made as its window opens and freed as it closes (the kind's make and free):
// the dialog and the request it shows.
void *filepicker_window_make(client_state *cs);
void filepicker_window_free(void *record);
