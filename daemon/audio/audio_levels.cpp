/*
 * Turns decibel settings into sample gains, keeps them in a settings store reached through the
 * caller's get and set functions, and meters sample blocks. A stored level passes from a key built
 * of backend and device, and for transmit also the radio, through parsing and clamping to a gain.
 * Transmit levels are looked up by radio first and by device second. The state of a burst or a
 * meter belongs to the caller: audio_tx_level_begin must run before audio_tx_level_apply, and a
 * meter is reset before blocks are added and read.
 */
#include "daemon/audio/audio_levels.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text.h"

namespace {

constexpr float kFloorDb = -120.0f;
constexpr size_t kDeviceKeyMax = 320;  // a key this long or longer is neither read nor written
constexpr size_t kRadioKeyMax = 400;
constexpr size_t kRadioNameMax = 160;
constexpr float kRampStep = 1.0f / 240.0f;  // a full swing in 240 samples (20 ms at 12 kHz)

float clamp(float db, float lo, float hi) {
    // Infinity and NaN become 0 dB, which is unchanged volume, rather than one of the limits.
    if (!std::isfinite(db)) return 0.0f;
    return db < lo ? lo : (db > hi ? hi : db);
}

float to_db(double amplitude) {
    // Written as a negated comparison so that NaN takes this path along with zero and negative
    // values. A tiny amplitude such as 0.0000001 would be -140 dB and is raised to the floor of
    // -120.
    if (!(amplitude > 0.0)) return kFloorDb;
    const double db = 20.0 * std::log10(amplitude);
    return db < kFloorDb ? kFloorDb : static_cast<float>(db);
}

const char *or_default(const char *s, const char *fallback) { return s && s[0] ? s : fallback; }

// "<prefix>/<radio>/<backend>/<device>"; false when no radio is named or the key is too long.
bool radio_key(char *buf, size_t size, const char *prefix, const char *rig_file, const char *backend,
               const char *device) {
    char radio[kRadioNameMax];
    audio_level_radio_name(rig_file, radio, sizeof radio);
    if (!radio[0]) return false;
    const int n = std::snprintf(buf, size, "%s/%s/%s/%s", prefix, radio, or_default(backend, "auto"),
                                or_default(device, "default"));
    // snprintf returns the length the whole key needs, so a truncated key is refused; otherwise
    // two long device names could end up sharing one setting.
    return n > 0 && static_cast<size_t>(n) < kRadioKeyMax && static_cast<size_t>(n) < size;
}

bool read_db(audio_setting_get_fn get, void *store, const char *key, float *out) {
    char value[64];
    return get(store, key, value, sizeof value) && audio_level_parse_db(value, out);
}

// Stores two decimals, so -6.127 is written as -6.13. A missing set function counts as a failed
// write.
bool write_db(audio_setting_set_fn set, void *store, const char *key, float db) {
    char value[32];
    audio_level_format_db(value, sizeof value, db);
    return set && set(store, key, value);
}

}  // namespace

float audio_level_clamp_tx_db(float db) { return clamp(db, AUDIO_TX_LEVEL_MIN_DB, AUDIO_TX_LEVEL_MAX_DB); }

float audio_level_clamp_rx_db(float db) { return clamp(db, AUDIO_RX_GAIN_MIN_DB, AUDIO_RX_GAIN_MAX_DB); }

float audio_level_db_to_gain(float db) {
    // Exactly 1 for 0 dB, which lets audio_level_apply leave the samples untouched. Other values
    // follow 10 to the power db / 20: -6 dB gives about 0.501 and 20 dB gives 10.
    if (db == 0.0f) return 1.0f;
    return static_cast<float>(std::exp(static_cast<double>(db) * 0.05 * std::log(10.0)));
}

void audio_level_apply(float *samples, size_t count, float gain) {
    if (!samples || count == 0 || gain == 1.0f) return;
    for (size_t i = 0; i < count; i++) samples[i] *= gain;
}

// Keeps what follows the last slash of either kind, so the same file in another folder names the
// same radio. A path that ends in a slash gives an empty name, which radio_key refuses.
void audio_level_radio_name(const char *rig_file, char *buf, size_t size) {
    if (!buf || size == 0) return;
    const char *name = rig_file ? rig_file : "";
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    text_copy(buf, size < kRadioNameMax ? size : kRadioNameMax, name);
}

bool audio_level_key(char *buf, size_t size, const char *which, const char *backend, const char *device) {
    // Anything but "tx", null included, selects the receive key. With no backend or device named,
    // that key is audio_rx_gain_db/auto/default.
    const char *prefix = which && std::strcmp(which, "tx") == 0 ? "audio_tx_level_db" : "audio_rx_gain_db";
    const int n = std::snprintf(buf, size, "%s/%s/%s", prefix, or_default(backend, "auto"), or_default(device, "default"));
    return n > 0 && static_cast<size_t>(n) < kDeviceKeyMax && static_cast<size_t>(n) < size;
}

bool audio_level_parse_db(const char *text, float *out) {
    if (!text || !text[0]) return false;
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    // The whole text must be a number: "-3.5" passes, while "-3.5 dB" is refused for what follows
    // the digits.
    if (end == text || *end != '\0' || !std::isfinite(v)) return false;
    *out = static_cast<float>(v);
    // A value such as 1e300 is finite as a double but not as a float, so it is tested again after
    // narrowing. The output may have been written even when this returns false; callers use it
    // only on true.
    return std::isfinite(*out);
}

void audio_level_format_db(char *buf, size_t size, float db) { std::snprintf(buf, size, "%.2f", db); }

void audio_levels_load(audio_setting_get_fn get, void *store, const char *backend, const char *playback,
                       const char *capture, float *tx_out, float *rx_out) {
    // Both outputs start at 0 dB, so a missing function, an overlong key or an unreadable value
    // leaves the volume unchanged.
    if (tx_out) *tx_out = 0.0f;
    if (rx_out) *rx_out = 0.0f;
    if (!get) return;
    char key[kDeviceKeyMax];
    float v = 0.0f;
    if (tx_out && audio_level_key(key, sizeof key, "tx", backend, playback) && read_db(get, store, key, &v))
        *tx_out = audio_level_clamp_tx_db(v);
    if (rx_out && audio_level_key(key, sizeof key, "rx", backend, capture) && read_db(get, store, key, &v))
        *rx_out = audio_level_clamp_rx_db(v);
}

bool audio_levels_store(audio_setting_set_fn set, void *store, const char *which, const char *backend,
                        const char *device, float value) {
    const bool tx = which && std::strcmp(which, "tx") == 0;
    char key[kDeviceKeyMax];
    if (!audio_level_key(key, sizeof key, which, backend, device)) return false;
    return write_db(set, store, key, tx ? audio_level_clamp_tx_db(value) : audio_level_clamp_rx_db(value));
}

int audio_tx_level_load_for(audio_setting_get_fn get, void *store, const char *rig_file, const char *backend,
                            const char *playback, float *out) {
    *out = 0.0f;
    if (!get) return AUDIO_TX_FROM_NONE;
    char key[kRadioKeyMax];
    float v = 0.0f;
    // The radio's own level wins; the device level is read only if this one is missing or
    // unreadable. The return value tells the caller which was used.
    if (radio_key(key, sizeof key, "audio_tx_level_radio", rig_file, backend, playback) && read_db(get, store, key, &v)) {
        *out = audio_level_clamp_tx_db(v);
        char how[16] = "";
        // The key buffer is reused for the companion setting, which is possible because the level
        // has already been read. If that setting is absent, the level still counts as the radio's,
        // only not as set by a tune.
        const bool tune = radio_key(key, sizeof key, "audio_tx_level_radio_how", rig_file, backend, playback) &&
                          get(store, key, how, sizeof how) && std::strcmp(how, "tune") == 0;
        return tune ? AUDIO_TX_FROM_RADIO_TUNE : AUDIO_TX_FROM_RADIO;
    }
    if (audio_level_key(key, sizeof key, "tx", backend, playback) && read_db(get, store, key, &v)) {
        *out = audio_level_clamp_tx_db(v);
        return AUDIO_TX_FROM_DEVICE;
    }
    return AUDIO_TX_FROM_NONE;
}

bool audio_tx_level_store_for(audio_setting_set_fn set, void *store, const char *rig_file, const char *backend,
                              const char *playback, float value, bool during_tune) {
    const float db = audio_level_clamp_tx_db(value);
    // The device level is written even when a radio is named, so a radio without a level of its
    // own starts from the last one used on this device. A failed write does not stop the later
    // ones, but it makes the result false.
    const bool device = audio_levels_store(set, store, "tx", backend, playback, db);
    char key[kRadioKeyMax];
    if (!radio_key(key, sizeof key, "audio_tx_level_radio", rig_file, backend, playback)) return device;
    const bool radio = write_db(set, store, key, db);
    radio_key(key, sizeof key, "audio_tx_level_radio_how", rig_file, backend, playback);
    const bool how = set && set(store, key, during_tune ? "tune" : "slider");
    return device && radio && how;
}

const char *audio_tx_from_name(int origin) {
    switch (origin) {
    case AUDIO_TX_FROM_DEVICE: return "device";
    case AUDIO_TX_FROM_RADIO: return "radio";
    case AUDIO_TX_FROM_RADIO_TUNE: return "radio_tune";
    default: return "none";
    }
}

// The burst gain stays fixed until the next begin, while the live gain starts equal to it and may
// then move.
void audio_tx_level_begin(audio_tx_level_state *s, float db) {
    s->burst_gain = s->live_gain = audio_level_db_to_gain(db);
    s->begin_db = s->last_db = db;
    s->changes = 0;
}

void audio_tx_level_apply(audio_tx_level_state *s, float *samples, size_t count, int64_t tone_from, float db_now) {
    if (!samples || count == 0) return;
    // No tone starts within this block, so all of it gets the fixed burst gain and a new level is
    // not taken up.
    if (tone_from < 0 || static_cast<uint64_t>(tone_from) >= count) {
        audio_level_apply(samples, count, s->burst_gain);
        return;
    }
    // With 480 samples and tone_from 100, the first 100 keep the burst gain and the other 380
    // follow the current level. Changes are counted once per block, however often the level moved
    // in between.
    const size_t split = static_cast<size_t>(tone_from);
    audio_level_apply(samples, split, s->burst_gain);
    if (db_now != s->last_db) {
        s->changes++;
        s->last_db = db_now;
    }
    audio_live_gain_apply(samples + split, count - split, &s->live_gain, audio_level_db_to_gain(db_now));
}

// Moves the gain towards the target by one step per sample, which avoids a click, and returns how
// many samples the ramp took. From 1.0 to 0.5 takes about 120 samples. The gain reached is stored
// in live, so an unfinished ramp goes on in the next block.
size_t audio_live_gain_apply(float *samples, size_t count, float *live, float target) {
    if (!samples || !live || count == 0) return 0;
    float g = *live;
    size_t i = 0;
    for (; i < count && g != target; i++) {
        // Landing exactly on the target ends the loop; stepping past it would make the gain swing
        // around it.
        if (g < target) g = g + kRampStep >= target ? target : g + kRampStep;
        else g = g - kRampStep <= target ? target : g - kRampStep;
        samples[i] *= g;
    }
    // After a ramp that used the whole block the count here is 0 and nothing more is scaled.
    audio_level_apply(samples + i, count - i, target);
    *live = g;
    return i;
}

void audio_meter_reset(audio_meter *m) { *m = audio_meter{}; }

void audio_meter_add(audio_meter *m, const float *samples, size_t count, float threshold) {
    if (!samples) return;
    float peak = m->peak;
    uint32_t over = 0;
    double sum = 0.0;
    for (size_t i = 0; i < count; i++) {
        const float a = std::fabs(samples[i]);
        if (a > peak) peak = a;
        // A negative threshold turns the count off, unlike in audio_meter_count_at_or_above, where
        // it would match each ordinary sample.
        if (threshold >= 0.0f && a >= threshold) over++;
        // Summed in double because a float total would lose small squares over a long measurement.
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    m->peak = peak;
    m->over += over;
    m->sum_squares += sum;
    m->samples += count;
}

uint32_t audio_meter_count_at_or_above(const float *samples, size_t count, float threshold) {
    uint32_t n = 0;
    if (!samples) return 0;
    for (size_t i = 0; i < count; i++)
        if (std::fabs(samples[i]) >= threshold) n++;
    return n;
}

audio_meter_reading audio_meter_read(const audio_meter *m) {
    audio_meter_reading r{kFloorDb, kFloorDb, m->over, m->samples};
    if (m->samples == 0) return r;
    r.peak_dbfs = to_db(m->peak);
    // The factor of root 2 makes a full-scale sine read 0 dBFS: its RMS of 0.7071 times 1.4142 is
    // 1. A full-scale square wave therefore reads about +3.
    r.rms_dbfs = to_db(std::sqrt(m->sum_squares / static_cast<double>(m->samples)) * std::sqrt(2.0));
    return r;
}
