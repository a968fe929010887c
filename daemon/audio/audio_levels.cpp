#include "daemon/audio/audio_levels.h"

#include <cmath>

namespace {

constexpr float kFloorDb = -120.0f;
constexpr uint32_t kZerosFlagMs = 3000;

float to_db(double amplitude) {
    if (amplitude <= 0.0) return kFloorDb;
    const double db = 20.0 * std::log10(amplitude);
    return db < kFloorDb ? kFloorDb : static_cast<float>(db);
}

float clamp(float db, float lo, float hi) {
    if (std::isnan(db)) return 0.0f;
    return db < lo ? lo : (db > hi ? hi : db);
}

}  // namespace

float audio_level_clamp_tx_db(float db) { return clamp(db, -60.0f, 0.0f); }

float audio_level_clamp_rx_db(float db) { return clamp(db, -20.0f, 20.0f); }

float audio_level_db_to_gain(float db) { return db == 0.0f ? 1.0f : std::pow(10.0f, db / 20.0f); }

void audio_meter_reset(audio_meter *m) {
    const float threshold = m->threshold;
    *m = audio_meter{};
    m->threshold = threshold;
}

void audio_meter_add(audio_meter *m, const float *samples, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const float a = std::fabs(samples[i]);
        if (a > m->peak) m->peak = a;
        if (a >= m->threshold) m->over++;
        m->sum_squares += static_cast<double>(samples[i]) * samples[i];
    }
    m->samples += n;
}

audio_meter_reading audio_meter_read(const audio_meter *m) {
    audio_meter_reading r{kFloorDb, kFloorDb, m->over, m->samples};
    if (m->samples == 0) return r;
    r.peak_dbfs = to_db(m->peak);
    r.rms_dbfs = to_db(std::sqrt(m->sum_squares / static_cast<double>(m->samples)));
    return r;
}

uint32_t audio_meter_count_at_or_above(const float *samples, size_t n, float threshold) {
    uint32_t count = 0;
    for (size_t i = 0; i < n; i++)
        if (std::fabs(samples[i]) >= threshold) count++;
    return count;
}

void audio_tx_level_begin(audio_tx_level *s, float db) {
    s->start_db = db;
    s->key_gain = audio_level_db_to_gain(db);
    s->live_db = db;
    s->live_gain = s->key_gain;
    s->changes = 0;
}

void audio_tx_level_apply(audio_tx_level *s, float *samples, size_t count, int64_t split, float db) {
    if (split < 0 || static_cast<uint64_t>(split) >= count) {
        for (size_t i = 0; i < count; i++) samples[i] *= s->key_gain;
        return;
    }
    if (db != s->live_db) {
        s->live_db = db;
        s->live_gain = audio_level_db_to_gain(db);
        s->changes++;
    }
    for (size_t i = 0; i < count; i++)
        samples[i] *= i < static_cast<size_t>(split) ? s->key_gain : s->live_gain;
}

void capture_zeros_init(capture_zeros *z, uint32_t rate) {
    *z = capture_zeros{rate ? rate : 12000, 0, false};
}

void capture_zeros_feed(capture_zeros *z, const float *samples, size_t n) {
    for (size_t i = 0; i < n; i++) z->run_samples = samples[i] == 0.0f ? z->run_samples + 1 : 0;
    z->flagged = capture_zeros_run_ms(z) >= kZerosFlagMs;
}

bool capture_zeros_flagged(const capture_zeros *z) { return z->flagged; }

uint32_t capture_zeros_run_ms(const capture_zeros *z) {
    return static_cast<uint32_t>(z->run_samples * 1000 / z->rate);
}

void capture_zeros_reset(capture_zeros *z) {
    z->run_samples = 0;
    z->flagged = false;
}
