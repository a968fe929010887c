// The rl library's Sound and Music functions over the client's sound output: clips decoded whole
// at 48000 Hz, one channel, played as voices on the operator's alert speaker (owner: applet slot
// + 1; at most 4 per applet, 16 in all), never on a device of their own. Without an alert
// speaker nothing plays and each applet's log says why once. UI thread, inside applet calls
// (rl_sound_frame and rl_sound_reset from the applets' frame and set-up).
#pragma once

#include <cstdint>

struct lua_State;

void rl_sound_register(lua_State *L);
extern const int rl_sound_count;
// A Sound handle of samples (mono, 48000 a second, malloc'ed; taken in every case) left on the
// stack, started at once when play_now is set; raises "sfx: the sound is empty" for none.
int rl_sound_from_samples(lua_State *L, float *samples, int32_t frames, bool play_now);
// Once a frame: when the alert speaker changed (or went), every applet voice stops.
void rl_sound_frame();
// Forgets the once-per-applet "no sound" lines and the speaker last seen.
void rl_sound_reset();

// The sfx library: named presets and notes of the client's synthesiser made into Sounds.
int applet_open_sfx(lua_State *L);
