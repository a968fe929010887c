#include "daemon/tx/tx_shape.h"

#include "daemon/tx/tx_drive.h"

namespace {

// Clip limit in dB above the envelope RMS, by shaping index. Index 1 equals the announce limit;
// 2 to 4 are the bulk rate indices 0 to 2 (the stronger codes take the deeper clip).
constexpr float k_limit_db[TX_SHAPE_INDEX_COUNT] = {0.0f, 2.4f, 3.2f, 6.0f, 6.0f};
constexpr float kAnnounceLimitDb = 2.4f;
constexpr float kAnnounceHalfBandHz = 135.0f;

}  // namespace

float tx_shape_limit_db(int index) {
    return index >= 0 && index < TX_SHAPE_INDEX_COUNT ? k_limit_db[index] : 0.0f;
}

int tx_shape_bulk_mode(int rate) { return rate >= 0 && rate <= 2 ? rate + 2 : 0; }

int tx_shape_frame_window(int index, float lo_hz, float hi_hz, float *samples, size_t count,
                          uint64_t window_start, uint64_t window_end, float *scale_out) {
    tx_drive_params p{};
    if (index >= 1 && index < TX_SHAPE_INDEX_COUNT) {
        p.mode = TX_DRIVE_ECLIPF;
        p.limit_db = k_limit_db[index];
        p.passes = 1;
        p.band_lo_hz = lo_hz;
        p.band_hi_hz = hi_hz;
        p.window_start = window_start;
        p.window_end = window_end;
    } else {
        p.mode = TX_DRIVE_PEAK;
    }
    return tx_drive_apply_scaled(&p, samples, count, nullptr, scale_out);
}

int tx_shape_frame(int index, float lo_hz, float hi_hz, float *samples, size_t count, float *scale_out) {
    return tx_shape_frame_window(index, lo_hz, hi_hz, samples, count, 0, 0, scale_out);
}

int tx_shape_announce(float centre_hz, float *samples, size_t count) {
    tx_drive_params p{};
    p.mode = TX_DRIVE_ECLIPF;
    p.limit_db = kAnnounceLimitDb;
    p.passes = 1;
    p.band_lo_hz = centre_hz - kAnnounceHalfBandHz;
    p.band_hi_hz = centre_hz + kAnnounceHalfBandHz;
    return tx_drive_apply_scaled(&p, samples, count, nullptr, nullptr);
}
