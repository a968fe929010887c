// The sound card's own level controls (hardware levels, apart from the daemon's software gains):
// a front that answers by backend number, a core that turns a backend's raw mixer elements into
// a uniform list of controls and applies an operator's change to one, and process-wide card hold
// counters. Command handlers call the front on their own threads; every call opens and closes
// what it needs, so nothing is kept between calls. The Linux backend is the card's ALSA mixer.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
    AM_SIDE_PLAYBACK = 1,
    AM_SIDE_CAPTURE = 2,
};

enum : int {
    CARD_CONTROL_VOLUME = 0,
    CARD_CONTROL_SWITCH = 1,
};

constexpr int CARD_CONTROLS_MAX = 16;

struct card_control {
    char id[64];  // "side:name,index"
    char label[48];
    int kind;  // CARD_CONTROL_*
    bool agc;
    bool has_vol;
    int raw_min, raw_max, raw_now;
    bool has_db;
    float db_min, db_max, db_now;
    bool mute_at_min;
    bool has_sw;
    bool sw_on;  // a mute switch: not muted
};

struct card_level_view {
    bool settable;
    char reason[200];
    char advice[260];
    char no_control[260];
    char card[64];
    bool drops_audio;
    int count;
    card_control controls[CARD_CONTROLS_MAX];
};

// One side of a backend's mixer element.
struct mixer_side {
    bool has_vol, has_sw;
    int raw_min, raw_max, raw_now;
    bool has_db;
    float db_min, db_max, db_now;
    bool min_is_mute;
    float db_first_above;  // dB of the first step above the lowest
    bool sw_on;
};

struct mixer_element {
    char name[48];
    unsigned index;
    mixer_side playback, capture;
};

// What a backend offers the core; ctx is the backend's own. Each set answers success.
struct mixer_ops {
    int (*count)(void *ctx);
    bool (*get)(void *ctx, int index, mixer_element *out);
    bool (*set_raw)(void *ctx, int index, int side, int raw);
    bool (*set_db)(void *ctx, int index, int side, float db);
    bool (*set_switch)(void *ctx, int index, int side, bool on);
};

struct mixer_request {
    bool raw_given = false;
    int raw = 0;
    bool db_given = false;
    float db = 0.0f;
    bool on_given = false;
    bool on = false;
};

const char *am_side_name(int side);  // "capture" for 2, else "playback"

// Front.
void audio_mixer_view(int backend, int side, const char *device, card_level_view *view);
bool audio_mixer_set(int backend, int side, const char *device, const char *control_id, const mixer_request *req,
                     char *error, size_t error_size);
void audio_mixer_look(int backend, const char *device);
bool audio_mixer_change_drops_audio(int backend, const char *device);
// The card's USB vendor and product id; false when none is known.
bool audio_mixer_usb_id(int backend, const char *device, uint16_t *vendor, uint16_t *product);

// Core.
int am_build(const mixer_ops *ops, void *ctx, int side, card_level_view *view);
bool am_apply(const mixer_ops *ops, void *ctx, int side, const char *control_id, const mixer_request *req,
              char *error, size_t error_size);
void am_not_settable(card_level_view *view, const char *reason, const char *advice);
void am_no_control(card_level_view *view, const char *reason, const char *advice, const char *no_control);
void am_make_id(char *out, size_t size, int side, const char *name, unsigned index);
bool am_name_is_input(const char *name);
bool am_name_is_agc(const char *name);
// The card an ALSA device name reaches ("hw:1", "plughw:CARD=Device,0", ...); false with a
// sentence for the operator when the name goes through the default device or another plugin.
bool am_alsa_card_token(const char *device, char *card, size_t card_size, char *error, size_t error_size);
// "vvvv:pppp" (hex), then the end, a blank or a line feed.
bool am_parse_usbid(const char *text, uint16_t *vendor, uint16_t *product);

// Card holds: a card change in progress (the audio thread reads held and the ends count).
void audio_card_hold_begin(void);
void audio_card_hold_end(void);
bool audio_card_held(void);
int audio_card_hold_ends(void);

// The platform backend (the card's ALSA mixer).
void audio_mixer_native_view(int side, const char *device, card_level_view *view);
bool audio_mixer_native_set(int side, const char *device, const char *control_id, const mixer_request *req,
                            char *error, size_t error_size);
bool audio_mixer_native_usb_id(const char *device, uint16_t *vendor, uint16_t *product);
