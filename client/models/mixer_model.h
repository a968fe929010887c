// The sound card mixer model: the card's own playback and capture controls as the station reports
// them (get_audio_hw_levels and set_audio_hw_level answers), the pacing of their sliders, their
// value texts, and the notice shown while the card sends only digital zeros. One record per client
// state (cs->mixer). Times are monotonic seconds. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;
struct cs_levels;

enum { HW_CONTROLS = 16 };

struct hw_control {
    char id[64], label[48];
    bool is_switch, agc, has_vol, has_db, has_sw, sw_on, mute_at_min;
    int32_t raw_min, raw_max, raw_now;
    float db_min, db_max, db_now;
    bool drops_audio;  // the side's: a change interrupts the audio for a moment
    // The slider.
    float value;
    int32_t sent;
    bool pending;
    double moved_at, sent_at;
};

struct hw_side {
    char device[48];
    bool settable;
    char reason[200], advice[260], no_control[260], card[64];
    bool drops_audio;
    int32_t control_count;
    hw_control controls[HW_CONTROLS];
};

struct cs_mixer {
    bool known = false;
    char hw_backend[16] = {};
    hw_side playback = {}, capture = {};
};

cs_mixer *mixer_model_create();
void mixer_model_destroy(cs_mixer *m);
bool mixer_model_register();

void cs_hw_levels_on_resp(client_state *cs, const char *answer, const char *err);
void cs_hw_levels_apply(cs_mixer *m, const char *answer, double now);
void cs_hw_slider_moved(hw_control *c, float value, double now);
// True when the control's value goes out now; *raw gets it.
bool cs_hw_slider_take_send(hw_control *c, double now, int32_t *raw);
// A switch the operator turned, shown at once while its command goes (no control of that id: nothing).
void cs_hw_switch_set(cs_mixer *m, bool capture, const char *id, bool on);
void cs_hw_value_text(const hw_control *c, char *buf, size_t size);
// Why no mixer can be set here, or null.
const char *cs_hw_no_control_line(const cs_mixer *m);
// The capture side's volume control, or null.
const hw_control *cs_hw_capture_volume(const cs_mixer *m);
// True, with the notice in buf, while the card sends only exact zeros.
bool cs_hw_zero_notice(const cs_levels *levels, const cs_mixer *m, char *buf, size_t size);
