// The audio levels model: the station's receive and transmit measurements, the stored transmit
// level and receive gain and the state of the operator's tune and key test, from "audio_levels"
// events and the get_audio_levels / set_audio_levels answers; and what is built on them: the
// taskbar's level bars and tooltip, peak hold and the CLIP and OVER lamps, the receive verdict,
// the pacing of the level sliders, the Tune button and its lines, the tune question asked while
// messages go out, and the key test and its lines. Times are monotonic seconds. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/models/rx_verdict.h"

struct client_state;

struct cs_levels {
    bool known = false;
    float tx_level_db = 0, rx_gain_db = 0;
    float tx_level_min_db = -60, tx_level_max_db = 0, rx_gain_min_db = -20, rx_gain_max_db = 20;
    char level_backend[16] = {}, tx_device[48] = {}, rx_device[48] = {};
    bool audio_open = false;
    float rx_peak_dbfs = -120, rx_rms_dbfs = -120;
    int32_t rx_clips = 0;
    int64_t rx_seq = 0;
    bool tx_active = false;
    float tx_peak_dbfs = -120, tx_rms_dbfs = -120;
    int32_t tx_over = 0;
    int64_t tx_seq = 0;
    float tx_burst_peak_dbfs = -120, tx_burst_rms_dbfs = -120;
    int32_t tx_burst_over = 0;
    int64_t tx_burst_seq = 0;
    char tune_kind[12] = {}, tune_state[12] = {};
    int32_t tune_secs = 0, tune_left_ms = 0, tune_max_secs = 30;
    char tune_block[96] = {}, tune_end[96] = {}, tune_end_why[16] = {}, tune_hold[12] = {}, tune_radio_meter[8] = {};
    int32_t tune_radio_alc_pct = -1, tune_radio_po_pct = -1;
    char tx_level_radio[96] = {}, tx_level_from[12] = {};
    int32_t outbox_queued = 0;
    bool outbox_sending = false;
    int32_t phone_volume_pct = -1;
    bool phone_volume_keep = false, phone_volume_fixed = false;
    char phone_volume_note[200] = {};
    char audio_iso_warning[520] = {}, audio_iso_settings[520] = {};
    int32_t rx_zero_ms = 0;
    bool rx_zero_flag = false;
    // Kept by the client.
    bool tune_went_on_air = false, key_test_went_on_air = false, key_test_keyed_reported = false;
    bool tune_question = false;
    int32_t tune_question_queued = 0;
    bool tune_question_sending = false;
    double clip_until = 0, over_until = 0;
    float peak_value = -120;
    double peak_at = 0;
    rx_verdict_state verdict;
    int32_t rx_verdict = RXV_NONE;
    float rx_verdict_level = 0;
};

// One per level slider, owned by the page that draws it.
struct level_slider {
    float value = 0, sent = 0;
    bool pending = false;
    double moved_at = -1e9, sent_at = -1e9;
};

struct level_bars {
    bool shown = false;
    float rx = 0, tx = 0;
    bool clip = false, over = false, transmitting = false;
};

cs_levels *levels_model_create();
void levels_model_destroy(cs_levels *m);
bool levels_model_register();

void cs_audio_levels_on_event(client_state *cs, const char *stream, const char *event);
void cs_audio_levels_on_resp(client_state *cs, const char *answer, const char *err);
void cs_audio_levels_apply(cs_levels *m, const char *message, double now);
double cs_level_now();
void cs_level_bars(const cs_levels *m, double now, level_bars *out);
void cs_level_bars_text(const cs_levels *m, double now, char *buf, size_t size);
float cs_level_fraction(float db, float low, float high);
// The held receive peak shown at now: held 1.5 s, then falling 20 dB a second to -120.
float cs_level_peak_hold(const cs_levels *m, double now);
bool cs_level_lamp_lit(double until, double now);
// On the 0.5 dB grid inside min..max.
float cs_level_snap(float value, float min, float max);
void cs_level_slider_sync(level_slider *s, float daemon_value, double now);
void cs_level_slider_moved(level_slider *s, float value, float min, float max, double now);
// True when the slider's change goes out now (at most one every 0.15 s); *value gets it.
bool cs_level_slider_take_send(level_slider *s, double now, float *value);

bool cs_tune_press_starts(const cs_levels *m);
// The station refused a tune while mail waits to go: true once per refusal (the page asks then).
bool cs_tune_question_take(cs_levels *m);
const char *cs_tune_button_label(const cs_levels *m);
// True when the line says Tune is not available.
bool cs_tune_line(const cs_levels *m, char *buf, size_t size);
// True when it shows the radio's readings.
bool cs_tune_meter_line(const cs_levels *m, char *buf, size_t size);
void cs_tx_level_origin_line(const cs_levels *m, char *buf, size_t size);
bool cs_key_test_running(const cs_levels *m);
void cs_key_test_note_keyed(cs_levels *m, bool transmitting);
const char *cs_key_test_button_label(const cs_levels *m);
// True when the line reports a fault.
bool cs_key_test_line(const cs_levels *m, bool can_report, bool transmitting_now, char *buf, size_t size);
enum { TUNE_REFUSED_ASK = 0, TUNE_REFUSED_ROLE = 1, TUNE_REFUSED_OTHER = 2 };
// A refused tune: the question opens for "outbox_busy" (0), else the refusal's text in buf.
int cs_tune_on_refused(cs_levels *m, const char *answer, const char *err, char *buf, size_t size);
void cs_tune_ask_text(const cs_levels *m, char *buf, size_t size);
// The two answers the tune question offers.
extern const char *const k_tune_ask_hold;
extern const char *const k_tune_ask_not_now;
