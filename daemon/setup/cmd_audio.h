// The audio commands: backends and devices, the backend swap, the capture channel, the software
// levels with their meters, the sound card's own levels and the tune pair. They run on the control
// server thread and read the audio thread's published status and level snapshots. The two body
// writers serve the answers and the device watch's "audio_levels" and "audio_devices" events.
#pragma once

#include <cstddef>

struct command_registry;
struct json_builder;
struct zevrad_daemon;

// Registers the 13 audio commands in their fixed order: 0, or -1 when one failed.
int cmd_audio_register(command_registry *r);

// Appends the audio_levels members (levels, meters, tune, phone facts) to an opened object.
void audio_levels_add_fields(json_builder *b, zevrad_daemon *d);
// Appends "backend", "count" and "devices" for a backend (-1: the detected one).
void audio_add_devices(json_builder *b, int backend);
