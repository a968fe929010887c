// The sound device filter: the rows of a sound device choice built from the station's device
// list, hiding devices that can never be a radio interface (display outputs, monitors, loopbacks,
// and on ALSA the bare "hw:" device whose "plughw:" twin is listed), and the operator's chosen row
// kept while the list is refreshed. The naming rules are the Linux sound systems' (ALSA,
// PulseAudio, PipeWire); other backends list every device. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/models/audio_model.h"

// One per device choice, owned by the page.
struct device_pick {
    char chosen[128] = {};  // the device id the operator chose; empty = the system default
    bool initialised = false;
    int32_t index = 0;      // the row shown
    int32_t list_hash = 0;  // of the rows it was chosen from
};

// Whether the device at index can be a radio interface on the backend (null: any).
bool adf_is_interface(const char *backend, const audio_device_row *devices, int count, int index);
// Fills the rows: row 0 "(System default)" with an empty value, then each device that fits the
// wanted direction ("capture" or "playback") and is in use, picked, asked for by show_all or an
// interface; the others are counted in *hidden. The row count (0 for cap below 1).
int adf_rows(const char *backend, const audio_device_row *devices, int count, const char *direction, bool show_all,
             const char *in_use, const char *picked, const char **names, const char **values, int cap, int *hidden);
// The row to show for the pick over the rows' values (row index shown: the operator's choice in
// this same list); force takes the device in use again.
int adf_pick_sync(device_pick *pick, const char *const *values, int count, int shown, const char *in_use, bool force);
