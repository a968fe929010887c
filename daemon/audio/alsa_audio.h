// The sound-card backend (number 4, "alsa"): one playback and one capture PCM of alsa-lib at
// 12000 Hz mono float, converted by the sound system, moved to and from two sample rings by a
// device thread of its own. The audio thread opens, reads, writes, queries and closes; the device
// thread runs alsa_device_pass. The PCM calls go through a table so tests can drive the thread
// with a fake PCM and their own clock. The audio_device front owns the record (audio_close_alsa).
#pragma once

#include <cstddef>
#include <cstdint>

struct audio_open_config;
struct audio_device_info;
struct audio_playback_state;
struct alsa_device;

enum : int {
    ALSA_DIR_PLAYBACK = 0,
    ALSA_DIR_CAPTURE = 1,
};

// The PCM calls the backend makes; negative answers are -errno as alsa-lib gives them. pcm is
// whatever open produced. All but open and close run on the device thread once it runs.
struct alsa_pcm_ops {
    int (*open)(void *ctx, void **pcm, const char *name, int dir);
    void (*close)(void *ctx, void *pcm);
    // Float interleaved at channels and rate; period of block frames, four periods buffered.
    int (*set_params)(void *ctx, void *pcm, int channels, int rate, int block);
    int (*max_channels)(void *ctx, void *pcm);  // what the input offers (0 when not known)
    int (*start)(void *ctx, void *pcm);
    int (*stop)(void *ctx, void *pcm);  // drops what is queued and makes the PCM ready again
    int (*recover)(void *ctx, void *pcm, int err);
    long (*room)(void *ctx, void *pcm);                 // playback frames that fit now
    long (*queued)(void *ctx, void *pcm);               // playback frames still in the device
    long (*write)(void *ctx, void *pcm, const float *frames, long n);
    long (*read)(void *ctx, void *pcm, float *frames, long n);  // 0 when nothing is there
    bool (*paced)(void *ctx, void *pcm);                // false: plugins that never wait (null, file)
    uint64_t (*now_ms)(void *ctx);
    void *ctx;
};

const alsa_pcm_ops *alsa_real_ops(void);

// The Linux error sentence for a PCM that did not open: of "the saved" device when name (the
// stored choice) is given, of the default device when it is empty.
void alsa_open_sentence(char *out, size_t size, const char *dir, const char *name, int err);
// Sends alsa-lib's own messages to the log (debug level) instead of standard error, for the
// whole process; called before any use of alsa-lib, any thread, any number of times.
void alsa_lib_log_install(void);
// A device id that may be opened: from the listing, or a plain card name (letters, digits and
// "_:,=.-", not the file-writing "file" or "tee" plugins). Empty means the default.
bool alsa_device_id_allowed(const char *name);
bool alsa_device_listed(const char *name);  // a PCM of the test configuration (ZEVRA_ALSA_CONF)

alsa_device *audio_open_alsa(const audio_open_config *config);
// run_thread false: nothing moves until the caller runs alsa_device_pass (tests).
alsa_device *alsa_open_with(const audio_open_config *config, const alsa_pcm_ops *ops, bool run_thread);
void alsa_device_pass(alsa_device *dev, uint64_t now_ms);  // one pass of the device thread
void audio_close_alsa(alsa_device *dev);

int audio_read_alsa(alsa_device *dev, float *samples, int n, int timeout_ms);
int audio_write_alsa(alsa_device *dev, const float *samples, int n, int timeout_ms);
int audio_get_sample_rate_alsa(const alsa_device *dev);
bool audio_has_xrun_alsa(alsa_device *dev);  // cleared by the call
bool audio_has_error_alsa(const alsa_device *dev);
void audio_playback_info_alsa(alsa_device *dev, audio_playback_state *out);
int audio_capture_channel_switch_alsa(alsa_device *dev, int side);
int audio_capture_channel_applied_alsa(const alsa_device *dev);
int audio_ptt_init_alsa(alsa_device *dev, const void *ptt_config);
int audio_ptt_set_alsa(alsa_device *dev, int keyed);
int audio_ptt_get_alsa(const alsa_device *dev);
void audio_ptt_close_alsa(alsa_device *dev);
bool alsa_playback_started(const alsa_device *dev);

// First record "ALSA Default"; then the PCMs alsa-lib hints at and those of the test
// configuration named by ZEVRA_ALSA_CONF.
int audio_list_devices_alsa(audio_device_info *records, int capacity);
