// Live audio for clients: the audio thread pushes received and transmitted samples into two rings
// (only while someone subscribes), and a pump thread publishes them every 100 ms as "audio_rx" and
// "audio_tx" events and as "spectrum" rows. The daemon creates the pump with its control server's
// publishing calls and owns it (stream_pump_destroy); the push and "wants" calls are the audio thread's.
#pragma once

#include <cstddef>

// The control server as the pump sees it; ctx is handed back to each call.
struct stream_publish_ops {
    void *ctx;
    bool (*has_subscribers)(void *ctx, const char *stream);
    void (*publish)(void *ctx, const char *stream, const char *json);
};

constexpr int STREAM_PUMP_TICK_MS = 100;
constexpr int STREAM_PUMP_RING = 16384;

struct stream_pump;

// Starts the pump thread. A rate of 0 or less means 12000. NULL without publishing calls or when
// the rings, buffers or thread cannot be made.
stream_pump *stream_pump_create(const stream_publish_ops *ops, int rate);
void stream_pump_destroy(stream_pump *p);  // stops and joins the thread (at most a tick), frees (NULL ignored)

// Whether a client watches "audio_rx" or "spectrum" / "audio_tx" (false without a pump).
bool stream_pump_wants_rx_samples(stream_pump *p);
bool stream_pump_wants_tx_samples(stream_pump *p);
// Audio thread only: copies what fits of the samples into the ring; the number written.
size_t stream_pump_push_audio_rx(stream_pump *p, const float *samples, size_t count);
size_t stream_pump_push_audio_tx(stream_pump *p, const float *samples, size_t count);

// The "audio_rx" / "audio_tx" event for count samples into out; its length, or -1 when it does not fit.
int stream_audio_json(const char *stream, int rate, const float *samples, size_t count, char *out, size_t size);
