// The audio model: the sound backends the station offers (also written into the client state's
// backend list, which starting a daemon reads for "--audio") and the devices it lists, the devices
// in use, the capture-channel facts, the rows of the spectrum stream in a ring of the last 1024,
// and the samples of the receive and transmit audio streams in two rings. Filled by the answers
// and stream events it registers; a new radio marks the device list stale and the model asks for
// it again. Readers get rows by pointer. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;

enum { AUDIO_BACKENDS = 8, AUDIO_DEVICES = 32, SPECTRUM_ROWS = 1024, SPECTRUM_BINS = 301, AUDIO_RING = 32768 };

struct audio_backend_row {
    char name[16];
    bool is_default, is_current;
};

struct audio_device_row {
    char name[128], id[128];
    int32_t max_sample_rate, max_channels;
    bool is_default;
    char direction[12];  // "capture", "playback", "both" (also when the station names none), "unknown"
};

struct capture_channel_view {
    bool known;
    char capture_channel[8], capture_channel_rig[8], capture_channel_rig_source[96], capture_channel_card[16];
    char capture_channel_effective[8], capture_channel_source[12], capture_channel_asked[8], capture_channel_open[8];
    bool capture_channel_device_open, capture_channel_supported;
};

struct spectrum_format {
    int32_t bin_hz, db_lo, db_hi, n;
    int64_t at_ms;  // wall-clock ms of the last accepted row
};

// Row k (counted from the start) lives in slot k mod 1024; a level byte q stands for
// db_lo + q * (db_hi - db_lo) / 255 dB.
struct spectrum_ring {
    uint8_t rows[SPECTRUM_ROWS][SPECTRUM_BINS];
    uint32_t pushed;
};

// At most 32767 samples: write equal to read means empty.
struct audio_sample_ring {
    float samples[AUDIO_RING];
    uint32_t write, read;
    int32_t sample_rate;
};

struct cs_audio {
    audio_backend_row backends[AUDIO_BACKENDS] = {};
    int32_t backend_count = 0;
    audio_device_row devices[AUDIO_DEVICES] = {};
    int32_t device_count = 0;
    char loopback_addr[64] = {};
    char capture_device[128] = {}, playback_device[128] = {};
    capture_channel_view capture = {};
    spectrum_format spectrum = {};
    char spectrum_refused[96] = {};
    bool spectrum_toasted = false;  // the unreadable stream's toast was shown for this episode
    spectrum_ring spectrum_rows = {};
    audio_sample_ring rx = {}, tx = {};
    // The device list wants a reload (a new radio often brings its own sound card).
    bool devices_stale = false;
    bool devices_asked = false;  // the reload is on its way; the answer clears the stale mark
    // The sound card mixer's last result for the operator.
    char hw_levels_result[1400] = {};
    bool hw_levels_failed = false;
};

cs_audio *audio_model_create();
void audio_model_destroy(cs_audio *m);
bool audio_model_register();

// The answers and events the model takes (also reachable through its rows).
void cs_audio_on_get_backends_resp(client_state *cs, const char *answer, const char *err);
void cs_audio_on_get_devices_resp(client_state *cs, const char *answer, const char *err);
void cs_audio_take_capture_channel(client_state *cs, const char *answer, const char *err);
void cs_audio_on_devices_event(client_state *cs, const char *stream, const char *event);
void cs_spectrum_on_event(client_state *cs, const char *stream, const char *event);
void cs_audio_rx_on_event(client_state *cs, const char *stream, const char *event);
void cs_audio_tx_on_event(client_state *cs, const char *stream, const char *event);
// Asks the station for its device list again when it was marked stale (once until answered);
// the list's answer clears the mark.
void audio_model_reload_if_stale(client_state *cs);
// A page asked for the device list again itself: it is no longer stale.
void audio_model_devices_asked(cs_audio *m);

// Reads a "devices" array into rows (at most cap); the rows filled.
int audio_devices_parse(const char *text, audio_device_row *rows, int cap);
// Checks one spectrum event and pushes its row; false, with the reason kept and written once per
// run of equal refusals, when refused.
bool spectrum_take(cs_audio *m, const char *event, int64_t now_ms);
void spectrum_ring_push(spectrum_ring *r, const uint8_t *levels, int n);
uint32_t spectrum_ring_avail(const spectrum_ring *r);
// The row with absolute number k; null when not pushed yet or more than 1024 rows old.
const uint8_t *spectrum_ring_row(const spectrum_ring *r, uint32_t k);
// The row of age a (0 the newest); null when a is not below the rows held.
const uint8_t *spectrum_ring_row_age(const spectrum_ring *r, uint32_t a);
void spectrum_ring_reset(spectrum_ring *r);
// Appends the samples of an audio_rx or audio_tx event; the samples stored.
int audio_ring_take(audio_sample_ring *r, const char *event);
uint32_t cs_audio_ring_available(const audio_sample_ring *r);
// Copies up to n of the oldest samples out; the count copied.
uint32_t cs_audio_ring_read(audio_sample_ring *r, float *out, uint32_t n);
