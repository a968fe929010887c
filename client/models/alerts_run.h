// Alert sound in the running client, over the alerts model: starts and stops the sound worker
// with the program, feeds the alert policy its inputs every frame (the operator's activity and
// focus, whether the station runs on this computer, the outputs, the transmit device's name),
// runs its tick after each frame, turns its notices into toasts and saves alerts.cfg once a
// volume drag ends; the speaker choice, the test tones and the applets' sounds go through it. The
// sound worker is one for the process, and so is this part's record. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/sound/sound_out.h"

struct client_state;
struct synth_sound;

// Replaces the clock (ms; wall clock and monotonic alike); null restores the system's.
void alerts_clock_set(int64_t (*now_ms)());
// Starts alert sound (the sound worker with opt; null: SDL2 audio).
bool alerts_init(bool is_web, const sound_out_options *opt = nullptr);
// Saves unsaved settings and stops the sound worker.
void alerts_shutdown(client_state *cs);
// Before the frame: whether there was input this frame and whether the window has the focus.
void alerts_frame_begin(client_state *cs, bool input, bool focused);
// After the frame: the inputs, the policy's tick, the notice and a pending save (held: the main
// mouse button is down, so a slider drag goes on).
void alerts_frame_end(client_state *cs, bool mouse_held);
// An emergency alarm is due: the frame loop keeps running twice a second while it is.
bool alerts_alarm_active(client_state *cs);
// The Emergency window shows a call: it counts as seen only while the operator is looking.
void alerts_emergency_seen(client_state *cs, bool view_focused, bool own, int seq, int crc16);
// The Alerts page is on screen this frame (outputs are then asked for every 3 s).
void alerts_page_seen();
// Asks the sound worker for the outputs now (the page's Refresh list).
void alerts_ask_outputs();
// How many times the outputs were asked for since start (for the page's refresh rules).
int alerts_output_asks();

// The Alerts page's actions, as its buttons and sliders press them.
// Chooses the output named name (null: no speaker); the result line in alerts_page_message.
bool alerts_use_speaker(client_state *cs, const char *name);
// Plays a test tone (1..5); false with the reason in alerts_page_test_message.
bool alerts_test_tone(client_state *cs, int tone);
// A slider moved: stores the value and saves once the drag ends.
void alerts_set_volumes(client_state *cs, int master_pct, int emergency_pct);
// The output and volume applet sounds play at; false when they may not play, with the reason in
// buf when one is given.
bool alerts_applet_target(client_state *cs, sound_device *output, float *volume, char *buf, size_t size);
// Plays a synthesised sound (or a named preset) once as a voice on the alert speaker at volume
// (0..1) times the speaker's volume; true when a voice started.
bool alerts_play_patch(client_state *cs, const synth_sound *sound, float volume);
bool alerts_play_preset(client_state *cs, const char *name, float volume);
// The one-line state of alert sound ("Alert sound is off." before it is started).
void alerts_status_line(client_state *cs, char *buf, size_t size);
const char *alerts_page_message();
const char *alerts_page_test_message();
// The output the Alerts page has selected ("" none, until start), and its choice of another
// (clear_message: the speaker choice's result line goes too).
const char *alerts_page_selected();
void alerts_page_select(const char *name, bool clear_message);
