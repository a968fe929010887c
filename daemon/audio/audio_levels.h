// The station's two software audio levels and its level meters: the transmit level (-60..0 dB)
// and receive gain (-20..+20 dB) with their clamps and gains, their station-setting keys (per
// backend and device, and the transmit level once more per radio), the transmit level of one
// transmission (a gain fixed at key-down, and a live gain ramped for a tune tone) and the meter
// accumulator read in dBFS. The store functions run on the control or starting thread through
// the caller's setting callbacks; the gain, ramp and meter functions run on the audio thread,
// allocate nothing and keep no shared state (the records belong to their caller).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr float AUDIO_TX_LEVEL_MIN_DB = -60.0f;
constexpr float AUDIO_TX_LEVEL_MAX_DB = 0.0f;
constexpr float AUDIO_RX_GAIN_MIN_DB = -20.0f;
constexpr float AUDIO_RX_GAIN_MAX_DB = 20.0f;

// Where the transmit level in force came from (audio_tx_from_name names them).
enum : int {
    AUDIO_TX_FROM_NONE = 0,
    AUDIO_TX_FROM_DEVICE = 1,
    AUDIO_TX_FROM_RADIO = 2,
    AUDIO_TX_FROM_RADIO_TUNE = 3,
};

float audio_level_clamp_tx_db(float db);  // -60..0; not finite gives 0
float audio_level_clamp_rx_db(float db);  // -20..+20; not finite gives 0
float audio_level_db_to_gain(float db);   // exactly 1 at 0 dB
// Multiplies in place; nothing for a null buffer, no samples or a gain of exactly 1.
void audio_level_apply(float *samples, size_t count, float gain);

// The radio part of the keys: the rig file name without its folders (either slash), at most 159
// characters.
void audio_level_radio_name(const char *rig_file, char *buf, size_t size);
// The device key "<audio_tx_level_db|audio_rx_gain_db>/<backend>/<device>" ("tx" picks the
// first): false when it would be 320 characters or more.
bool audio_level_key(char *buf, size_t size, const char *which, const char *backend, const char *device);
// A finite number that fills the whole text.
bool audio_level_parse_db(const char *text, float *out);
void audio_level_format_db(char *buf, size_t size, float db);  // "%.2f"

// The station settings reached through the caller: get fills out and answers true when the key
// exists; set answers true when stored. Both answer false while the database is not open.
typedef bool (*audio_setting_get_fn)(void *store, const char *key, char *out, size_t size);
typedef bool (*audio_setting_set_fn)(void *store, const char *key, const char *value);

// The device levels: each given out is 0 unless a usable stored value is found (then clamped).
void audio_levels_load(audio_setting_get_fn get, void *store, const char *backend, const char *playback,
                       const char *capture, float *tx_out, float *rx_out);
// which "tx": the device transmit key; anything else: the receive key. The value is clamped.
bool audio_levels_store(audio_setting_set_fn set, void *store, const char *which, const char *backend,
                        const char *device, float value);
// The transmit level for a radio on a playback device: the radio's stored level (origin radio or
// radio_tune), else the device's (device), else 0 (none). Clamped.
int audio_tx_level_load_for(audio_setting_get_fn get, void *store, const char *rig_file, const char *backend,
                            const char *playback, float *out);
// Stores the device key, and with a rig file named the radio key and its how key ("tune" when
// set during a tune on the air, else "slider"); true when every write succeeded.
bool audio_tx_level_store_for(audio_setting_set_fn set, void *store, const char *rig_file, const char *backend,
                              const char *playback, float value, bool during_tune);
const char *audio_tx_from_name(int origin);  // "none" for unknown values

// The transmit level of one transmission, reset at each key-down.
struct audio_tx_level_state {
    float burst_gain = 1.0f;  // fixed at key-down
    float live_gain = 1.0f;   // where the tune tone's ramp stands
    float begin_db = 0.0f;
    float last_db = 0.0f;
    uint32_t changes = 0;  // level changes seen during the transmission
};

void audio_tx_level_begin(audio_tx_level_state *s, float db);
// Samples before tone_from keep the burst gain; those from tone_from on (a steady tune tone) ramp
// towards the gain of db_now. tone_from outside 0..count-1: the whole block keeps the burst gain.
void audio_tx_level_apply(audio_tx_level_state *s, float *samples, size_t count, int64_t tone_from, float db_now);
// Ramps *live towards target by 1/240 a sample, multiplying each sample by the gain reached;
// returns the samples handled while ramping. Nothing for a null buffer or null live gain.
size_t audio_live_gain_apply(float *samples, size_t count, float *live, float target);

// The meter accumulator (32 bytes) and its reading.
struct audio_meter {
    float peak = 0.0f;
    uint32_t over = 0;  // samples at or above the threshold given to audio_meter_add
    double sum_squares = 0.0;
    uint64_t samples = 0;
};

struct audio_meter_reading {
    float peak_dbfs;  // -120 with no samples or silence
    float rms_dbfs;   // a full-scale sine reads 0
    uint32_t over;
    uint64_t samples;
};

void audio_meter_reset(audio_meter *m);
// threshold below 0: nothing is counted as over.
void audio_meter_add(audio_meter *m, const float *samples, size_t count, float threshold);
uint32_t audio_meter_count_at_or_above(const float *samples, size_t count, float threshold);
audio_meter_reading audio_meter_read(const audio_meter *m);
