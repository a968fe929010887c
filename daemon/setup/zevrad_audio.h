// The daemon's sound device choice and audio levels: the stored levels loaded for the current
// radio and device, level changes applied and stored, where the transmit level came from, and the
// backend and device swap at run time that falls back to the previous device when the new one
// does not open. The audio commands call these on the control server thread; the start of the
// audio thread loads the levels. The record keeps the choice (config) and the thread (audio).
#pragma once

#include <cstddef>

struct audio_thread;
struct zevrad_daemon;

// Loads the receive gain and the transmit level (with its origin) for the effective backend, the
// devices and the radio into the record; logs "audio_levels_loaded".
void zevrad_load_audio_levels(zevrad_daemon *d);
// The radio changed: its stored transmit level, when there is one, replaces the level in force.
void zevrad_audio_levels_radio_changed(zevrad_daemon *d);
// Clamps, applies and stores the levels asked; 0 when everything asked was stored, -1 when a store
// failed or without a record.
int zevrad_set_audio_levels(zevrad_daemon *d, bool set_tx, double tx_db, bool set_rx, float rx_db);
// The transmit level origin's name; its radio copied into buf when given.
const char *zevrad_tx_level_origin(char *buf, size_t size);

// -1 for null, "" or "auto"; else the backend number (-1 for an unknown name).
int zevrad_resolve_backend(const char *name);
// The backend in use: the record's named one, else the detected one.
const char *zevrad_audio_backend_effective(const zevrad_daemon *d);
// Whether the station's audio is a real radio's: not the simulated air, not the null backend.
bool zevrad_is_radio_audio(const zevrad_daemon *d);

// The swap flag keeps backend swaps and capture-channel reopens apart: try takes it (false when
// taken or without a record), done releases it.
bool zevrad_audio_swap_try(zevrad_daemon *d);
void zevrad_audio_swap_done(zevrad_daemon *d);
// Holds the station's transmissions for a swap (any thread): the loop starts none until the swap
// flag is released and the loop's housekeeping finds the device open again.
void zevrad_audio_hold_for_swap(zevrad_daemon *d);
bool zevrad_audio_swap_holds(void);  // a swap holds transmissions now
// Swaps to backend (name or "auto"), hub, capture and playback device (null or "" for none).
// 0 on success (choice stored); -1 with an operator sentence in msg; -2 when a swap runs already.
int zevrad_swap_audio_backend(zevrad_daemon *d, const char *backend, const char *hub, const char *capture,
                              const char *playback, char *msg, size_t size);
// The same for a caller that holds the swap flag.
int zevrad_swap_audio_backend_held(zevrad_daemon *d, const char *backend, const char *hub, const char *capture,
                                   const char *playback, char *msg, size_t size);

// Makes the audio thread from the record's choice and levels, with the receiver's feed and the
// transmitter's playback calls the record holds, the control server's notices, the WWV taps and
// the stream pump; null when no thread could be made.
audio_thread *zevrad_audio_thread_make(zevrad_daemon *d, const char *reason);
