// Quitting safely: the quit request (the window's close, the start menu's "Quit client") asks
// first when this station is net control of a virtual net (sign off, or leave silently) and when
// this client started the local daemon (stop it too, or leave it running); otherwise it quits at
// once. The questions are toolkit modal dialogs drawn each frame from the vdesktop record's quit
// state; the frame loop ends when quit_now is set. UI thread only.
#pragma once

#include "client/desktop/vdesktop.h"

// Sign-off waits, seconds from the request: at most this long while the station still reports
// net control, and this long once it no longer does.
constexpr double VQUIT_SIGN_OFF_MAX_S = 8.0, VQUIT_SIGN_OFF_AFTER_S = 3.0;

// The quit request.
void vdesktop_request_quit(vdesktop *d, client_state *cs);
// A quit nobody is there to answer (SIGTERM or SIGINT): no question, each one's default. A daemon
// this client started is stopped with it; a net-control station leaves silently (nothing keys).
void vdesktop_quit_unasked(vdesktop *d, client_state *cs);
// A question or the sign-off wait is showing.
bool vquit_asking(const vdesktop *d);
// Draws the question of the moment and acts on its buttons (after the windows and the taskbar).
void vquit_draw(vdesktop *d, client_state *cs);
// Clears every question and the sign-off wait (the emergency window opening).
void vquit_clear(vdesktop *d);
