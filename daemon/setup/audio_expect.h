// The sound device a radio's rig file expects: the card its audio interface line (or the interface
// file its "via" names) gives by USB id or ALSA card name, with the capture channels. Worked out
// again on the loop thread's housekeeping when the stored "rig_ini" changes, and asked by the
// capture channel choice (through a cache that reads the files again only when they change).
// Also the interface file through which the radio is keyed by audio. The caller owns every out
// record.
#pragma once

#include <cstddef>
#include <cstdint>

struct audio_device_info;
struct iface_file;
struct zevrad_daemon;

struct audio_expectation {
    int32_t usb_vid = -1, usb_pid = -1;  // -1: no USB id named
    char card[48] = "";                  // an ALSA card name
    char source[96] = "";                // where it was found
    int32_t capture_channel = 0;         // 0 none, 1 left, 2 right
    int32_t capture_channel_b = 0;       // on side B (0 none)
    char via[64] = "";                   // the interface file the rig file names
};

// The expectation of a rig file (a name in the rig folders or a path); false when none is known.
bool audio_expect_for_rig(const char *rig_ini, audio_expectation *out);
// The same through a cache kept while the rig file and its interface file keep their time and
// size (any thread).
bool audio_expect_for_rig_cached(const char *rig_ini, audio_expectation *out);

// The card's USB id of a device; false when none is known (audio_mixer_usb_id by default).
typedef bool (*audio_usb_id_fn)(int backend, const char *device, uint16_t *vendor, uint16_t *product);

// Whether a device lies on the expected card: by USB id when the expectation names one, else by
// the ALSA card name after "CARD=" (up to the next ",", any case).
bool audio_expect_matches(const audio_expectation *e, int backend, const char *device,
                          audio_usb_id_fn usb_id);
// The same against the expectation the housekeeping worked out last (false while none is known).
bool audio_device_is_expected(int backend, const char *device);
// Picks the capture and playback ids on the expected card from a device list, "plughw:" names
// before "hw:" before others: 0 both found, 1 only some found (the other left empty), -1 none
// or the matching devices lie on two cards.
int audio_expect_pick(const audio_expectation *e, int backend, const audio_device_info *list, int n,
                      audio_usb_id_fn usb_id, char *capture, size_t capture_size, char *playback,
                      size_t playback_size);

// Housekeeping (loop thread): a changed "rig_ini" is worked out again and logged "audio_expect".
void audio_expect_tick(zevrad_daemon *d);

// "<playback device>|<keying_interface setting>": a change of it means the keying interface may
// have changed.
void audio_key_interface_key(zevrad_daemon *d, char *buf, size_t size);
// The interface file that keys the radio by audio: the one the "keying_interface" setting names,
// else the one with the playback card's USB id; false when none does.
bool audio_key_interface(zevrad_daemon *d, iface_file *out);

// Housekeeping (loop thread, once a second): while the radio is keyed by neither CAT nor a line
// and the sound device is a radio's, the keying interface is looked up again when the key text
// changed or 30 s passed, and handed to the loop.
void audio_key_interface_tick(zevrad_daemon *d, uint64_t now_ms);

// Forgets the expectation and the cache (tests).
void audio_expect_reset_for_test();
