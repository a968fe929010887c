// The audio diagnostic tap: the last seconds of received and transmitted audio (two diagnostic
// rings), counters of audio trouble and slow level statistics, rendered as JSON and written as a
// capture file for problem reports. Telemetry creates, installs and destroys the tap; the audio
// thread fetches the installed one (audio_diag_get) each pass and feeds it; readers on other
// threads see a snapshot of the statistics taken under the tap's lock. Every call takes NULL.
#pragma once

#include <cstddef>
#include <cstdint>

struct json_builder;
struct audio_diag;

constexpr int32_t AUDIO_DIAG_RATE = 12000;
constexpr int32_t AUDIO_DIAG_MAX_SECONDS = 180;
constexpr int32_t AUDIO_DIAG_DEFAULT_SECONDS = 60;

struct audio_capture_result {
    int64_t rx_samples;
    int64_t tx_samples;
    int64_t bytes;
    int64_t start_wall_ms;  // the first received sample
    int64_t end_wall_ms;    // just after the last received sample
};

// A tap whose rings hold seconds (clamped to 0..180) of audio; NULL when memory is short.
audio_diag *audio_diag_create(int32_t seconds);
void audio_diag_destroy(audio_diag *d);  // uninstalls it first when installed
void audio_diag_install(audio_diag *d);  // NULL removes the installed tap
audio_diag *audio_diag_get(void);

// Resizes both rings (emptying them). False when the rings could not get their size; the rings
// then hold nothing (ring seconds 0).
bool audio_diag_set_ring_seconds(audio_diag *d, int32_t seconds);
int32_t audio_diag_ring_setting(audio_diag *d);
int32_t audio_diag_ring_held_seconds(audio_diag *d);  // whole seconds a capture could take now
uint64_t audio_diag_memory(audio_diag *d);

// Audio thread: blocks and events.
void audio_diag_rx(audio_diag *d, const float *samples, size_t count, bool transmitting);
void audio_diag_tx(audio_diag *d, const float *samples, size_t count);
void audio_diag_tx_pad(audio_diag *d, const float *samples, size_t count);  // ring only
void audio_diag_tx_begin(audio_diag *d);
void audio_diag_tx_starved(audio_diag *d, uint32_t count);
bool audio_diag_tx_end(audio_diag *d);  // true when the burst carried no audio or starved
void audio_diag_tx_abort(audio_diag *d);
void audio_diag_xrun(audio_diag *d);
void audio_diag_short_io(audio_diag *d, bool write);
void audio_diag_read_error(audio_diag *d);
void audio_diag_device_lost(audio_diag *d);
void audio_diag_device_reopened(audio_diag *d);
void audio_diag_stream_info(audio_diag *d, const char *backend, int32_t rate_hz, int32_t latency_ms,
                            int32_t period_frames);

// Writes the newest received audio (and the transmitted audio from a second before it) as a
// capture file at path; env (a JSON object text, or NULL) goes into the header as "env".
bool audio_diag_write_capture(audio_diag *d, const char *path, const char *reason, const char *env,
                              audio_capture_result *result);
// Appends "stream", "counters", "rx_level" and "tx_level" to an object the caller opened.
void audio_diag_render_stats(audio_diag *d, json_builder *b);
