// The audio model: whether the device list wants a reload (a new radio often brings its own sound
// card) and the sound card mixer's last result for the operator. UI thread only.
#pragma once


struct cs_audio {
    bool devices_stale = false;
    char hw_levels_result[1400] = {};
    bool hw_levels_failed = false;
};

cs_audio *audio_model_create();
void audio_model_destroy(cs_audio *m);
