// The one door to a sound device: the handle audio_device and the audio_* operations, each of
// which looks at the handle's backend number and calls that backend. The audio thread is the only
// user of an open handle (open, read, write, queries, close all run there); the name and listing
// functions keep no state and run on any thread. The opener owns the handle (audio_close).
#pragma once

#include <cstddef>
#include <cstdint>

// Backend numbers: 4 the sound card through alsa-lib ("alsa"), 5 the null device and simulated air.
enum : int {
    AUDIO_BACKEND_ALSA = 4,
    AUDIO_BACKEND_NULL = 5,
};

struct audio_open_config {
    int sample_rate = 12000;
    int channels = 1;
    int frames_per_buffer = 512;
    const char *playback_device = nullptr;  // empty, NULL or "default": the default device
    const char *capture_device = nullptr;
    int mode = 1;
    const char *loopback = nullptr;  // simulated-air hub "a.b.c.d[:port]" (null backend only)
    char *error = nullptr;           // first failure's text; may be NULL
    size_t error_size = 0;
    int capture_channel = 0;  // 0 as it comes, 1 left, 2 right
};

struct audio_device_info {
    char name[256];
    char id[128];
    int max_sample_rate;
    int max_channels;
    bool is_default;
    int direction;  // 1 capture, 2 playback, 3 both
};

struct audio_playback_state {
    uint64_t pending_frames;
    uint64_t underruns;
};

struct audio_route_state {
    int route;  // -1: not known
    int changed;
};

struct audio_device {
    void *backend;  // the backend's own record
    int number;
};

// Writes text into the config's error buffer only while it is still empty: the first, most
// specific failure wins.
void audio_error_set(const audio_open_config *config, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

const char *const *audio_backend_names(void);   // NULL-terminated
int audio_backend_from_name(const char *name);  // -1 for NULL, empty and unknown names
int audio_detect_backend(void);
const char *audio_backend_name(int number);  // "unknown" for numbers without a backend

// NULL on failure with the reason in config->error.
audio_device *audio_open(const audio_open_config *config, int number);
void audio_close(audio_device *dev);
int audio_read(audio_device *dev, float *samples, int count, int timeout_ms);  // -1 without a device
int audio_write(audio_device *dev, const float *samples, int count, int timeout_ms);
int audio_get_sample_rate(audio_device *dev);
bool audio_has_xrun(audio_device *dev);
bool audio_has_error(audio_device *dev);
int audio_get_latency_ms(audio_device *dev);
void audio_playback_info(audio_device *dev, audio_playback_state *out);
bool audio_route_info(audio_device *dev, audio_route_state *out);
int audio_capture_channel_switch(audio_device *dev, int side);  // 0 or -1
int audio_capture_channel_applied(audio_device *dev);
int audio_ptt_init(audio_device *dev, const void *ptt_config);
int audio_ptt_set(audio_device *dev, int keyed);
int audio_ptt_get(audio_device *dev);
void audio_ptt_close(audio_device *dev);
// Up to capacity records; 0 for NULL records, capacity <= 0 or a number without a backend.
int audio_list_devices(audio_device_info *records, int capacity, int number);
const char *audio_get_default_device(int number);  // NULL for a number without a backend
