/*
 * Turns lists of notes into samples by adding one note after another into the same buffer.
 * synth_render takes the length from synth_frames, clears that much, lets render_note add each
 * note that synth_note_problem accepts, and limits the sum at the end. Presets and alert tones are
 * constant note tables that take the same path. Sizing and rendering must skip the same notes, or
 * the length would not fit the sound.
 */
#include "client/sound/synth.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr uint32_t kNoiseSeed = 2654435769u;
constexpr double kRate = 48000.0;  // SYNTH_RATE as a double

// Cuts off the fraction of a frame: 12 ms give 576 frames. The negated test also turns NaN into 0.
int32_t frames_of(double ms) {
    if (!(ms > 0)) return 0;
    return static_cast<int32_t>(ms * kRate / 1000.0);
}

// Shorthand rows: wave, hz, to, start, length, attack, decay, sustain, release, level, duty,
// cutoff, cutoff_to, vibrato, vibrato_cents, seed.
constexpr synth_note N(int32_t wave, float hz, float to, float start, float length, float attack, float decay,
                       float sustain, float release, float level, float duty = 0, float cutoff = 0,
                       float cutoff_to = 0, float vibrato = 0, float vibrato_cents = 0, uint32_t seed = 0) {
    return synth_note{wave, hz, to, start, length, attack, decay, sustain, release, level, duty, cutoff,
                      cutoff_to, vibrato, vibrato_cents, seed};
}

constexpr synth_note k_bell[] = {
    N(SYNTH_SINE, 880, 0, 0, 1800, 2, 1800, 0, 20, 0.55f),
    N(SYNTH_SINE, 1760, 0, 0, 1200, 2, 1000, 0, 20, 0.25f),
    N(SYNTH_SINE, 2429, 0, 0, 900, 2, 700, 0, 20, 0.18f),
    N(SYNTH_SINE, 4752, 0, 0, 500, 1, 350, 0, 20, 0.08f),
};
constexpr synth_note k_chime[] = {
    N(SYNTH_SINE, 1047, 0, 0, 900, 2, 900, 0, 20, 0.45f),
    N(SYNTH_SINE, 2094, 0, 0, 500, 2, 400, 0, 20, 0.12f),
    N(SYNTH_SINE, 1568, 0, 160, 1100, 2, 1100, 0, 20, 0.45f),
    N(SYNTH_SINE, 3136, 0, 160, 600, 2, 500, 0, 20, 0.12f),
};
constexpr synth_note k_explosion[] = {
    N(SYNTH_NOISE, 0, 0, 0, 1400, 3, 1300, 0, 60, 0.9f, 0, 4000, 120, 0, 0, 7),
    N(SYNTH_SINE, 90, 35, 0, 700, 2, 650, 0, 40, 0.8f),
};
constexpr synth_note k_thud[] = {
    N(SYNTH_SINE, 120, 45, 0, 260, 1, 240, 0, 20, 0.9f),
    N(SYNTH_NOISE, 0, 0, 0, 80, 1, 70, 0, 0, 0.3f, 0, 900, 0, 0, 0, 3),
};
constexpr synth_note k_shot[] = {
    N(SYNTH_NOISE, 0, 0, 0, 350, 1, 300, 0, 30, 0.8f, 0, 6000, 500, 0, 0, 11),
    N(SYNTH_SINE, 160, 70, 0, 220, 1, 200, 0, 20, 0.6f),
};
constexpr synth_note k_whistle[] = {N(SYNTH_SINE, 2200, 700, 0, 1200, 40, 0, 0, 60, 0.25f, 0, 0, 0, 6, 15)};
constexpr synth_note k_click[] = {N(SYNTH_SQUARE, 1800, 0, 0, 12, 1, 0, 0, 6, 0.4f)};
constexpr synth_note k_blip[] = {N(SYNTH_SQUARE, 988, 0, 0, 70, 2, 0, 0, 15, 0.35f)};
constexpr synth_note k_coin[] = {
    N(SYNTH_SQUARE, 988, 0, 0, 70, 1, 0, 0, 5, 0.3f),
    N(SYNTH_SQUARE, 1319, 0, 70, 260, 1, 250, 0, 20, 0.3f),
};
constexpr synth_note k_laser[] = {N(SYNTH_SQUARE, 1600, 200, 0, 300, 2, 0, 0, 40, 0.3f, 0.3f)};
constexpr synth_note k_rise[] = {N(SYNTH_TRIANGLE, 300, 1200, 0, 400, 10, 0, 0, 60, 0.4f)};
constexpr synth_note k_fall[] = {N(SYNTH_TRIANGLE, 1200, 300, 0, 400, 10, 0, 0, 60, 0.4f)};
constexpr synth_note k_wind[] = {N(SYNTH_NOISE, 0, 0, 0, 3000, 600, 0, 0, 900, 0.35f, 0, 700, 300, 0, 0, 5)};

// Works on arrays only, since sizeof on a pointer would give a wrong count; a row added to a table
// is counted by itself.
#define SOUND(a) synth_sound{a, static_cast<int32_t>(sizeof(a) / sizeof(a[0]))}

struct preset_row {
    const char *name;
    synth_sound sound;
};
const preset_row k_presets[] = {
    {"bell", SOUND(k_bell)},   {"chime", SOUND(k_chime)}, {"explosion", SOUND(k_explosion)},
    {"thud", SOUND(k_thud)},   {"shot", SOUND(k_shot)},   {"whistle", SOUND(k_whistle)},
    {"click", SOUND(k_click)}, {"blip", SOUND(k_blip)},   {"coin", SOUND(k_coin)},
    {"laser", SOUND(k_laser)}, {"rise", SOUND(k_rise)},   {"fall", SOUND(k_fall)},
    {"wind", SOUND(k_wind)},
};
constexpr int kPresetCount = sizeof(k_presets) / sizeof(k_presets[0]);

// Eight 220 ms notes end to end make 1760 ms, or 84480 frames; the 6 ms fades bring each change of
// pitch down to silence, which avoids clicks.
constexpr synth_note k_emergency[] = {
    N(SYNTH_SINE, 1400, 0, 0, 220, 6, 0, 0, 6, 1),    N(SYNTH_SINE, 950, 0, 220, 220, 6, 0, 0, 6, 1),
    N(SYNTH_SINE, 1400, 0, 440, 220, 6, 0, 0, 6, 1),  N(SYNTH_SINE, 950, 0, 660, 220, 6, 0, 0, 6, 1),
    N(SYNTH_SINE, 1400, 0, 880, 220, 6, 0, 0, 6, 1),  N(SYNTH_SINE, 950, 0, 1100, 220, 6, 0, 0, 6, 1),
    N(SYNTH_SINE, 1400, 0, 1320, 220, 6, 0, 0, 6, 1), N(SYNTH_SINE, 950, 0, 1540, 220, 6, 0, 0, 6, 1),
};
constexpr synth_note k_drill[] = {N(SYNTH_SINE, 660, 0, 0, 600, 40, 0, 0, 40, 1)};
constexpr synth_note k_chat[] = {N(SYNTH_SINE, 880, 0, 0, 110, 8, 0, 0, 8, 1)};
constexpr synth_note k_mail[] = {N(SYNTH_SINE, 1320, 0, 0, 160, 8, 0, 0, 8, 1)};
constexpr synth_note k_error[] = {
    N(SYNTH_SINE, 520, 0, 0, 170, 8, 0, 0, 8, 1),
    N(SYNTH_SINE, 390, 0, 210, 220, 10, 0, 0, 10, 1),
};
// Indexed by tone number; row 0 is no tone.
const synth_sound k_tones[] = {
    {nullptr, 0},       SOUND(k_emergency), SOUND(k_drill), SOUND(k_chat),
    SOUND(k_mail),      SOUND(k_error),
};
// Runs parallel to k_tones, so a new tone needs a row in both and wider 1 to 5 checks below.
const char *const k_tone_names[] = {"none", "emergency", "drill", "chat", "mail", "station error"};

bool in(float v, float lo, float hi) { return v >= lo && v <= hi; }  // false for NaN

// Adds one good note to out[0..n).
void render_note(const synth_note &nt, double gain, float *out, int32_t n) {
    const int32_t s0 = frames_of(nt.start);
    const int32_t L = frames_of(nt.length);
    if (L <= 0 || s0 >= n) return;
    const bool sweep = nt.to > 0 && nt.to != nt.hz;
    const bool vibrato = nt.vibrato > 0 && nt.vibrato_cents > 0;
    // With a fixed pitch the sine comes straight from the frame number, so no rounding errors add
    // up over the note.
    const bool exact = !sweep && !vibrato;
    // The noise generator would stay at 0 for ever if it started there.
    uint32_t x = nt.seed ? nt.seed : kNoiseSeed;
    const double duty = nt.duty > 0 ? nt.duty : 0.5;
    // Sweeps move by equal ratios, not equal steps: 2200 to 700 Hz passes about 1241 Hz halfway.
    const float pitch_ratio = sweep ? nt.to / nt.hz : 1.0f;
    const float cutoff_ratio = nt.cutoff > 0 && nt.cutoff_to > 0 ? nt.cutoff_to / nt.cutoff : 1.0f;
    int32_t A = frames_of(nt.attack), Rl = frames_of(nt.release);
    // Attack and release too long for the note shrink in proportion: with L 4800, A 7200 and Rl
    // 2400 they become 3600 and 1200, so they meet without overlapping.
    if (A + Rl > L) {
        A = static_cast<int32_t>(static_cast<double>(L) / (A + Rl) * A);
        Rl = L - A;
    }
    const int32_t D = frames_of(nt.decay);
    double phi = 0, y = 0;
    for (int32_t j = 0; j < L && s0 + j < n; j++) {
        const double t = static_cast<double>(j) / L;
        double f = nt.hz;
        if (sweep) f = nt.hz * std::pow(static_cast<double>(pitch_ratio), t);
        // 1200 cents are an octave, so 15 cents at 2200 Hz swing the pitch by about 19 Hz each
        // way.
        if (vibrato)
            f = f * std::pow(2.0, (nt.vibrato_cents / 1200.0) * std::sin(kTwoPi * nt.vibrato * j / kRate));
        const double p = phi / kTwoPi - std::floor(phi / kTwoPi);
        double v = 0;
        switch (nt.wave) {
            case SYNTH_SINE: v = exact ? std::sin(kTwoPi * nt.hz / kRate * j) : std::sin(phi); break;
            case SYNTH_SQUARE: v = p < duty ? 1.0 : -1.0; break;
            case SYNTH_TRIANGLE: v = p < 0.5 ? 4 * p - 1 : 3 - 4 * p; break;
            case SYNTH_SAW: v = 2 * p - 1; break;
            default:
                // Xorshift steps: the same seed gives the same noise on every render. The scaling
                // below maps the 32-bit value to between -1 and 1.
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                v = x * (1.0 / 2147483648.0) - 1;
                break;
        }
        // Adding up the phase keeps the wave continuous while f changes; computing it from f and j
        // alone would make it jump.
        phi = phi + f * kTwoPi / kRate;
        // Past a million periods the whole turns are dropped, which keeps phi small enough for a
        // precise fraction.
        if (phi > 6283185.307179586) phi = std::fmod(phi, kTwoPi);
        if (nt.cutoff > 0) {
            double fc = nt.cutoff;
            if (nt.cutoff_to > 0) fc = nt.cutoff * std::pow(static_cast<double>(cutoff_ratio), t);
            // One-pole low-pass: y moves towards v by 1 - a each frame, about 41% at 4000 Hz and
            // 1.6% at 120 Hz, so a falling cutoff dulls the sound.
            const double a = std::exp(-kTwoPi * fc / kRate);
            y = y + (1 - a) * (v - y);
            v = y;
        }
        double e = 1;
        if (j < A) {
            e = 0.5 - 0.5 * std::cos(kPi * j / A);
        } else if (nt.decay > 0) {
            // Falls from 1 towards sustain, with exp(-5), about 0.7%, of the gap left after D
            // frames. A decay of 0 never gets here and holds full level whatever sustain says, as
            // in k_whistle; a decay shorter than one frame drops to sustain at once.
            e = D > 0 ? (1 - static_cast<double>(nt.sustain)) * std::exp(-5.0 * (j - A) / D) + nt.sustain
                      : static_cast<double>(nt.sustain);
        }
        // Multiplying lets the release start from whatever level the decay has reached; the last
        // frame, j = L - 1, comes out as 0.
        if (Rl > 0 && j >= L - Rl) e = e * (0.5 - 0.5 * std::cos(kPi * (L - 1 - j) / Rl));
        out[s0 + j] = out[s0 + j] + static_cast<float>(v * e * nt.level * gain);
    }
}

}  // namespace

// The range tests are written so that NaN fails them. From the length on, each text names what
// would be accepted, not what was found. The 60 s bound keeps start plus length within 2880000
// frames.
const char *synth_note_problem(const synth_note *n) {
    if (!n) return "no note";
    if (n->wave < 0 || n->wave > SYNTH_NOISE) return "an unknown wave";
    if (!(n->length > 0 && n->length <= 60000)) return "a length from 1 ms to 60 s";
    if (!(n->start >= 0 && n->start + n->length <= 60000)) return "a start from 0 that ends within 60 s";
    if (n->wave != SYNTH_NOISE && !in(n->hz, 1, 20000)) return "a pitch from 1 to 20000 Hz";
    if (!(n->to == 0 || in(n->to, 1, 20000))) return "an end pitch from 1 to 20000 Hz";
    if (!in(n->level, 0, 1)) return "a level from 0 to 1";
    if (!in(n->sustain, 0, 1)) return "a sustain from 0 to 1";
    if (!(n->attack >= 0 && n->decay >= 0 && n->release >= 0)) return "times of 0 or more";
    if (!(n->duty >= 0 && n->duty < 1)) return "a duty from 0 to below 1";
    if (!in(n->cutoff, 0, 20000) || !in(n->cutoff_to, 0, 20000)) return "a cutoff from 0 to 20000 Hz";
    if (!in(n->vibrato, 0, 100) || !in(n->vibrato_cents, 0, 2400))
        return "a vibrato of 0 to 100 Hz and 0 to 2400 cents";
    return nullptr;
}

// The sound ends with its latest note, not after the sum of the lengths: for k_chime, 160 ms +
// 1100 ms give 7680 + 52800 = 60480 frames.
int32_t synth_frames(const synth_sound *sound) {
    if (!sound || !sound->notes || sound->count < 1) return 0;
    const int32_t count = sound->count < SYNTH_MAX_NOTES ? sound->count : SYNTH_MAX_NOTES;
    int32_t most = 0;
    for (int32_t i = 0; i < count; i++) {
        const synth_note &n = sound->notes[i];
        if (synth_note_problem(&n)) continue;
        const int32_t end = frames_of(n.start) + frames_of(n.length);
        if (end > most) most = end;
    }
    return most;
}

int32_t synth_render(const synth_sound *sound, float gain, float *out, int32_t capacity) {
    if (!out || capacity < 1) return 0;
    int32_t n = synth_frames(sound);
    if (n > capacity) n = capacity;
    std::memset(out, 0, sizeof(float) * static_cast<size_t>(n));
    // Also the way out for a NULL sound, before sound->count is read.
    if (n == 0) return 0;
    const int32_t count = sound->count < SYNTH_MAX_NOTES ? sound->count : SYNTH_MAX_NOTES;
    for (int32_t i = 0; i < count; i++)
        if (!synth_note_problem(&sound->notes[i])) render_note(sound->notes[i], gain, out, n);
    // Limits the finished sum, since notes may pass 1 together and be brought back by a later one.
    for (int32_t i = 0; i < n; i++) out[i] = out[i] > 1 ? 1.0f : out[i] < -1 ? -1.0f : out[i];
    return n;
}

const synth_sound *synth_preset(const char *name) {
    if (!name) return nullptr;
    for (const preset_row &r : k_presets)
        if (std::strcmp(r.name, name) == 0) return &r.sound;
    return nullptr;
}

const char *synth_preset_name(int index) { return index >= 0 && index < kPresetCount ? k_presets[index].name : nullptr; }

int32_t alert_tone_frames(int tone) { return tone >= 1 && tone <= 5 ? synth_frames(&k_tones[tone]) : 0; }

int32_t alert_tone_render(int tone, float volume, float *out, int32_t capacity) {
    if (tone < 1 || tone > 5 || !out || capacity < 1) return 0;
    // Catches NaN as well as negative volumes.
    if (!(volume > 0)) volume = 0;
    if (volume > 1) volume = 1;
    // Alert notes have level 1 and do not overlap, so full volume peaks at about 0.5.
    return synth_render(&k_tones[tone], volume * 0.5f, out, capacity);
}

const synth_sound *alert_tone_patch(int tone) {
    static synth_sound patch;
    if (tone < 1 || tone > 5) return nullptr;
    // Copies only the pointer and the count; the notes stay in the constant table.
    patch = k_tones[tone];
    return &patch;
}

const char *alert_tone_name(int tone) { return k_tone_names[tone >= 1 && tone <= 5 ? tone : 0]; }

bool alert_tone_is_emergency_class(int tone) { return tone == 1 || tone == 2; }
