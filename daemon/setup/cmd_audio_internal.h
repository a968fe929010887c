// Shared by the audio command files: the sound card level handlers (cmd_audio_hw.cpp) that the
// registration table in cmd_audio.cpp names, and the pieces of a card level change that the tests
// drive over a backend's own mixer table.
#pragma once

#include <cstddef>

struct arena;
struct command_request;
struct mixer_request;
struct zevrad_daemon;

void handle_get_audio_hw_levels(zevrad_daemon *d, const command_request *req, arena *a);
void handle_set_audio_hw_level(zevrad_daemon *d, const command_request *req, arena *a);
void handle_save_audio_hw_default(zevrad_daemon *d, const command_request *req, arena *a);
void handle_clear_audio_hw_default(zevrad_daemon *d, const command_request *req, arena *a);

// Why a card level change must wait now (null: it may be made). side 1 playback, 2 capture;
// drops_audio: a change takes the card away for a moment.
const char *audio_hw_change_refused(int side, bool transmitting, bool tune_on_air, bool drops_audio);

// A card level change as set_audio_hw_level makes it, the mixer reached through apply. Null on
// success; else the answer's code ("busy", "hw_level_refused") with its text in message.
typedef bool (*audio_hw_apply_fn)(void *ctx, int side, const char *control_id, const mixer_request *req, char *why,
                                  size_t why_size);
struct audio_hw_change {
    int side = 0;
    const char *control_id = nullptr;
    const mixer_request *req = nullptr;
    bool transmitting = false;  // the audio thread plays a transmission, or the loop reports one
    bool tx_active = false;     // the audio thread plays one
    bool tune_on_air = false;
    bool drops_audio = false;
};
const char *audio_hw_change_make(const audio_hw_change *c, audio_hw_apply_fn apply, void *ctx, char *message,
                                 size_t size);
