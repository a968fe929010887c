#include "daemon/receiver/cfar.h"

#include <algorithm>

namespace {

constexpr float k_min_value = 1e-6f;       // statistics this small are no measurement
constexpr uint64_t k_clip_after = 32;      // values held before a strong one is clipped
constexpr float k_clip_times_mean = 5.0f;  // one burst must not drag the estimate up

float threshold_of(const cfar_estimator *e) {
    return float(double(e->sigmas) * double(e->deviation_factor) * (e->sum / double(e->count)));
}

}  // namespace

void cfar_init(cfar_estimator *e, float *values, uint64_t capacity, float sigmas, float floor_factor,
               float deviation_factor, uint64_t min_count) {
    if (!e) return;
    *e = cfar_estimator{};
    e->values = values;
    e->capacity = values ? capacity : 0;
    e->sigmas = sigmas;
    e->floor_factor = floor_factor;
    e->deviation_factor = deviation_factor;
    e->min_count = min_count;
    if (values) std::fill(values, values + capacity, 0.0f);
}

uint64_t cfar_min_count(const cfar_estimator *e) { return e && e->min_count ? e->min_count : 64; }

double cfar_mean(const cfar_estimator *e) { return e && e->count ? e->sum / double(e->count) : 0.0; }

float cfar_threshold(const cfar_estimator *e, float fallback) {
    if (!e || e->count == 0 || e->count < cfar_min_count(e)) return fallback;
    return threshold_of(e);
}

float cfar_push(cfar_estimator *e, float value, float fallback) {
    if (!e || e->capacity == 0) return fallback;
    if (!(value > k_min_value)) return cfar_threshold(e, fallback);
    if (e->count > k_clip_after) value = std::min(value, float(e->sum / double(e->count)) * k_clip_times_mean);
    if (e->count < e->capacity)
        e->count++;
    else
        e->sum -= double(e->values[e->next]);
    e->values[e->next] = value;
    e->sum += double(value);
    e->next = (e->next + 1) % e->capacity;
    return cfar_threshold(e, fallback);
}
