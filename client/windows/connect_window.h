// "Connect to a station": the connect target (host, port, password, name, position) edited in
// the client state itself, the remember and save-password choices, the link's status line and
// sign-in message, and Connect / Disconnect / Start local daemon. Keeps no state of its own
// beyond the "show" tick of the password. UI thread only.
#pragma once

#include <cstddef>

#include "client/rl/rl.h"

struct client_state;
struct vd_window;

void connect_window_draw(vd_window *w, client_state *cs, Rectangle r);
// The status line for the link's state (buf holds at least 160 bytes); its colour in *colour.
void connect_status_line(const client_state *cs, char *buf, size_t size, Color *colour);
// The port text read as a port: 1..65535, else 0.
int connect_port_of(const char *text);
// The window's record, made as its window opens and freed as it closes (the kind's make and free).
void *connect_window_make(client_state *cs);
void connect_window_free(void *record);
