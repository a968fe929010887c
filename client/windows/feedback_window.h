// The Send a report to the project window ("feedback"): the operator's note and what goes with
// it, the station's preview of exactly what a report sends and by which route (asked half a
// second after the last key or tick), and Send, which has the station send that very report.
// The note (16384 bytes) is the release model's (its draft): it lives for the run, through the
// window closing, and is emptied only after a confirmed send. UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "client/models/release_model.h"
#include "client/rl/rl.h"

struct client_state;
struct vd_window;

enum { FEEDBACK_NOTE_MAX = RL_NOTE_MAX };

void feedback_draw(vd_window *w, client_state *cs, Rectangle r);
float feedback_idle_hz(vd_window *w, client_state *cs);
void icon_feedback(Rectangle r);
// The window's work of one frame at now_ms without drawing: the choices set up on the first one
// (and the presets the navigation asked for), a preview asked once the note and choices rested
// 0.5 s, the report's progress followed once a second while it is sending, and the note emptied
// after a confirmed send.
void feedback_frame(client_state *cs, int64_t now_ms);
// Back to the start of a run: no note, nothing seen or asked (tests).
void feedback_window_reset(client_state *cs);
// The note being written.
std::string feedback_note(const client_state *cs);
void feedback_set_note(client_state *cs, const char *text);
// Send is offered: the route can send (or no preview yet), a note or a CAT profile, none in flight.
bool feedback_send_enabled(const client_state *cs);
// Send pressed: the report with "confirm".
void feedback_send(client_state *cs);
// The part name of an attachment id ("Station snapshot" for any other).
const char *fb_part_name(const char *part_id);
// The window's record, made as its window opens and freed as it closes (the kind's make and free).
void *feedback_window_make(client_state *cs);
void feedback_window_free(void *record);
