// The audio device watch: a thread of its own that publishes the "audio_levels" event every
// 200 ms and the "audio_devices" event every 3000 ms (only when the list changed) while clients
// subscribe to them, and that calls the re-apply of the sound card's file levels after the audio
// thread reports a device (re)opened, then once a second while changes stayed deferred. The daemon
// makes it after the audio thread starts and owns it.
#pragma once

#include <cstdint>

struct audio_device_watch;
struct zevrad_daemon;

// Re-applies the card levels; returns how many changes were deferred.
typedef int (*audio_reapply_fn)(void *ctx, const char *reason);

// Null without a daemon or when the thread does not start.
audio_device_watch *audio_device_watch_create(zevrad_daemon *d, int backend);
void audio_device_watch_set_reapply(audio_device_watch *w, audio_reapply_fn fn, void *ctx);
void audio_device_watch_set_backend(audio_device_watch *w, int backend);  // -1: the detected one
void audio_device_watch_destroy(audio_device_watch *w);                   // stops and joins; null ignored

// One 200 ms step of the thread (the thread calls it; tests drive it on their own clock). Every
// fifteenth step ends a device cycle.
void audio_device_watch_step(audio_device_watch *w);
