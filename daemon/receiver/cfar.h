// Constant-false-alarm-rate noise estimator: a ring of the latest detection statistics with their
// running mean, giving a threshold a fixed number of estimated deviations above zero. Every burst
// detector of the receiver owns some; the receiver allocates their rings. Audio thread only.
#pragma once
#include <cstdint>

struct cfar_estimator {
    float *values;      // ring of the last `capacity` pushed values (owned by the receiver)
    uint64_t capacity;
    uint64_t next;      // where the next value goes
    uint64_t count;     // values held, at most capacity
    double sum;         // sum of the values held
    float sigmas;
    float floor_factor;      // the owner's multiplier of its floor-based fallback (not read here)
    float deviation_factor;  // mean of the statistic to deviation: 0.7979 complex, 1.2533 real
    uint64_t min_count;      // values before the estimate is used; 0 means 64
};

// Sets the constants and empties the ring (values must hold capacity floats).
void cfar_init(cfar_estimator *e, float *values, uint64_t capacity, float sigmas, float floor_factor,
               float deviation_factor, uint64_t min_count);
// Feeds value and returns the threshold, or fallback while fewer than the minimum are held.
// Values at most 1e-6 are not stored; with more than 32 held a value is clipped to 5 x the mean.
float cfar_push(cfar_estimator *e, float value, float fallback);
// The threshold without feeding: sigmas x deviation x mean once the minimum is held, else fallback.
float cfar_threshold(const cfar_estimator *e, float fallback);
// Mean of the values held (0 when none).
double cfar_mean(const cfar_estimator *e);
// Values needed before the estimate is used.
uint64_t cfar_min_count(const cfar_estimator *e);
