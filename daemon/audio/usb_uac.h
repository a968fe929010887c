// USB Audio Class (1.0) level controls: finds the feature units of a USB sound chip's audio
// control interface in its configuration descriptors, names them after the terminals they serve,
// reads and writes volume, mute and automatic gain with class requests through the caller's
// transfer call, and turns them into card mixer elements. No state of its own; the caller owns the
// device record. On Linux the kernel's USB audio driver owns the chip and shows these controls on
// the card's ALSA mixer, so nothing here is wired to a card (usb_uac_hold says so).
#pragma once

#include <cstddef>
#include <cstdint>

struct mixer_element;

constexpr int UAC_FEATURES_MAX = 16;
constexpr int UAC_CHANNELS_MAX = 4;

enum : int {
    UAC_SIDE_PLAYBACK = 0,
    UAC_SIDE_CAPTURE = 1,
};

enum : int {
    UAC_FLAG_MUTE = 0,
    UAC_FLAG_AGC = 1,
};

struct uac_channels {
    int count;
    uint8_t channel[UAC_CHANNELS_MAX + 1];  // 0 is the master channel
};

struct uac_feature {
    uint8_t unit;
    uint8_t interface_number;
    int side;  // UAC_SIDE_*
    char name[48];
    int duplicate;  // earlier features of this side with the same name
    uac_channels volume, mute, agc;
};

struct uac_feature_list {
    int version;  // 1, 2 or 3 (the control interface's protocol)
    int count;
    uac_feature features[UAC_FEATURES_MAX];
};

struct uac_read_state {
    bool volume_read;
    int16_t vol_min, vol_max, vol_cur, vol_res;  // 1/256 dB; -32768 is silence
    bool mute_read;
    bool muted;
    bool agc_read;
    bool agc_on;
};

// One class request; false on failure with errno set. request_type 0xA1 reads, 0x21 writes.
typedef bool (*usb_uac_transfer_fn)(void *ctx, uint8_t request_type, uint8_t request, uint16_t value,
                                    uint16_t index, uint8_t *data, uint16_t length);

struct usb_uac_device {
    usb_uac_transfer_fn transfer;  // NULL: the card is gone
    void *ctx;
    uac_feature_list features;
    uac_read_state state[UAC_FEATURES_MAX];
};

struct uac_elem_map {
    int feature;
    bool agc;  // the element is the feature's automatic gain switch
};

// Parses the descriptors; true when a feature was found.
bool usb_uac_features(const uint8_t *blob, size_t length, uac_feature_list *out);
int usb_uac_audio_interfaces(const uint8_t *blob, size_t length, uint8_t *numbers, int capacity);

// Volume steps over raw values in 1/256 dB.
int usb_uac_res(int min, int max, int res);
int usb_uac_steps(int min, int max, int res);
int usb_uac_step_to_raw(int min, int max, int res, int step);
int usb_uac_raw_to_step(int min, int max, int res, int raw);
int usb_uac_db_to_step(int min, int max, int res, double db);

// Reads every feature's state; true when any control could be read.
bool usb_uac_read(usb_uac_device *dev);
int usb_uac_elems(const usb_uac_device *dev, mixer_element *out, uac_elem_map *map, int capacity);
bool usb_uac_write_volume(usb_uac_device *dev, int feature, int raw, int *read_back, char *error, size_t error_size);
bool usb_uac_write_flag(usb_uac_device *dev, int feature, int which, bool on, char *error, size_t error_size);
// Setting a card's levels through its chip directly: not available here.
bool usb_uac_hold(char *error, size_t error_size);
