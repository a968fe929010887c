// The Virtual Nets window ("nets"): the on-air net this station hears and its place in it, the
// controls that fit that place (open, join, leave, roll call, alternates, hand-over, close, the
// owner's type and cycle), the bulletin, the standing orders and the roster. Every action is one
// daemon command of the command layer; the mail to the net opens the composer (act_compose_to). UI
// thread only.
#pragma once

#include <cstddef>

#include "client/rl/rl.h"

struct client_state;
struct vd_window;
struct cs_net;

void nets_window_draw(vd_window *w, client_state *cs, Rectangle content);
// Frames a second the window needs with nothing happening: while "Close net" is armed, so that it
// is seen going back to itself.
float nets_window_idle_hz(vd_window *w, client_state *cs);

// The cycle drop-down's entry for a period in seconds: the nearest of 150 s, 180 s ... 600 s,
// halves going up; and the seconds of entry i.
int nets_period_index(int period_s);
int nets_period_seconds(int index);
// The alternate button for a selected member with alt (0 none) and the ranks taken: the rank
// offered (1..3), or minus the rank held when it is to be dropped, or 0 for no button.
int nets_alternate_offer(int alt, bool taken1, bool taken2, bool taken3);
// Whether "Get roster" is shown: the net reports more than the rows shown (plus net control when
// it is not among them).
bool nets_roster_short(const cs_net *net);
// The sentence about the net's standing orders (sent and waiting, lacking, or held in the mail)
// and its colour; false with an empty text when there is none.
bool nets_orders_sentence(const cs_net *net, char *out, size_t size, Color *ink);
// The sentence about the seat while an acting net control runs the net, as seen from this
// station (net control, the owner, or anyone else); false with an empty text otherwise.
bool nets_seat_sentence(const cs_net *net, const char *own_call, char *out, size_t size);
// The window's record, made as its window opens and freed as it closes (the kind's make and free).
void *nets_window_make(client_state *cs);
void nets_window_free(void *record);
