// The alert synthesiser: renders a sound (a list of up to 32 notes) into mono float samples at
// 48000 frames a second, plus the five alert tones and thirteen named presets built from it.
// Pure functions over the caller's buffers, callable from any thread; the only state is the
// record alert_tone_patch returns, which its next call overwrites.
#pragma once

#include <cstdint>

enum { SYNTH_RATE = 48000, SYNTH_MAX_NOTES = 32 };
enum { SYNTH_SINE = 0, SYNTH_SQUARE = 1, SYNTH_TRIANGLE = 2, SYNTH_SAW = 3, SYNTH_NOISE = 4 };
enum { ALERT_TONE_EMERGENCY = 1, ALERT_TONE_DRILL = 2, ALERT_TONE_CHAT = 3, ALERT_TONE_MAIL = 4,
       ALERT_TONE_ERROR = 5 };

// One note; times in ms, pitches and cutoffs in Hz, levels 0..1.
struct synth_note {
    int32_t wave;
    float hz;
    float to;  // end pitch of a sweep, 0 none
    float start;
    float length;
    float attack;
    float decay;
    float sustain;
    float release;
    float level;
    float duty;  // square: fraction of the period at +1, 0 means 0.5
    float cutoff;
    float cutoff_to;
    float vibrato;
    float vibrato_cents;
    uint32_t seed;  // noise start value, 0 means 0x9E3779B9
};
static_assert(sizeof(synth_note) == 64);

struct synth_sound {
    const synth_note *notes;
    int32_t count;  // only the first 32 notes count
};

// The first problem of a note in words (for the applets' messages), NULL when it is good.
const char *synth_note_problem(const synth_note *note);
// Length of the sound in frames over its good notes; 0 for none.
int32_t synth_frames(const synth_sound *sound);
// Renders into out (capacity frames), samples limited to -1..1; returns frames written.
int32_t synth_render(const synth_sound *sound, float gain, float *out, int32_t capacity);
// A named preset ("bell", ..., "wind"); NULL for an unknown name.
const synth_sound *synth_preset(const char *name);
const char *synth_preset_name(int index);  // 0..12, else NULL

int32_t alert_tone_frames(int tone);  // 0 for a tone other than 1..5
// Renders a tone at gain (volume limited to 0..1) * 0.5; 0 for a bad tone or buffer.
int32_t alert_tone_render(int tone, float volume, float *out, int32_t capacity);
const synth_sound *alert_tone_patch(int tone);  // NULL for other tones
const char *alert_tone_name(int tone);
bool alert_tone_is_emergency_class(int tone);
