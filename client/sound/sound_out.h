// The client's one sound output: a worker thread that lists the outputs, opens the output a
// request names only while something plays (closing it 150 ms after all falls silent), renders
// alert tones ahead of time into a 6-second tone buffer, and mixes up to 16 clip voices into it
// from the device's fill function. All public calls come from the UI thread; the worker and the
// device thread meet them under two locks that are never held together. Clips belong to the
// caller until handed over (see sound_out_clip_new).
#pragma once

#include <cstdint>

#include "client/sound/sound_backend.h"

enum { SOUND_OUT_RATE = 48000, SOUND_OUT_TONE_FRAMES = 288000, SOUND_OUT_VOICES = 16, SOUND_OUT_QUEUE = 8,
       SOUND_OUT_OWNER_VOICES = 4, SOUND_OUT_IDLE_CLOSE_MS = 150 };

struct sound_out_options {
    const sound_backend *backend = nullptr;  // NULL: SDL2 audio
    int64_t (*now_ms)(void) = nullptr;        // the worker's monotonic clock; NULL: the system's
};

// Where the alert policy sends its tones: play queues a tone for the given output.
struct sound_sink {
    void (*play)(void *ctx, int tone, float gain, const sound_device *dev);
    void *ctx;
};

struct sound_clip {
    float *samples;  // mono, 48000 frames a second, malloc'ed; owned by the clip
    int32_t frames;
    int32_t refs;
};

// Starts the worker (once); false when the thread did not start.
bool sound_out_init(const sound_out_options *opt = nullptr);
// Stops the worker; it closes the output and ends the sound system first.
void sound_out_shutdown(void);
bool sound_out_running(void);

const sound_sink *sound_out_sink(void);
// Copies up to max outputs of the last listing; listed says whether one was made yet.
int sound_out_devices(sound_device *out, int max, bool *listed, int *generation);
void sound_out_request_devices(void);  // asks the worker to list the outputs again
const char *sound_out_hostname(void);  // this computer's name, "" when unknown

// Takes samples (malloc'ed) in every case: NULL when there are none or frames < 1.
sound_clip *sound_out_clip_new(float *samples, int32_t frames);
void sound_out_clip_release(sound_clip *clip);
int32_t sound_out_clip_frames(const sound_clip *clip);

// A voice playing clip on dev at gain and step (frames per output frame); its id, or 0 when the
// owner has four live voices, all sixteen slots are taken or the request queue is full.
int32_t sound_out_voice_play(sound_clip *clip, float gain, float step, bool loop, int32_t owner,
                             const sound_device *dev);
void sound_out_voice_stop(int32_t id);
void sound_out_voice_pause(int32_t id, bool paused);
void sound_out_voice_set(int32_t id, float gain, float step);
void sound_out_voice_seek(int32_t id, double seconds);
double sound_out_voice_pos_s(int32_t id);
bool sound_out_voice_active(int32_t id);  // pending or playing
void sound_out_voice_ceiling(float value);  // limit of the voices' sum; <= 0 means 1
void sound_out_voices_stop(int32_t owner);
