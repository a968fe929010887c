#include "daemon/tx/tx_shape.h"

#include "daemon/tx/tx_drive.h"

namespace {

// Crest factor in dB by shaping index: 0 is plain peak normalisation, 1 the announce frames, 2 to 4
// the bulk rate indices 0 to 2. One figure for all, so every kind leaves with the same mean power at
// the same peak, and the power goes into the data whatever its code rate.
constexpr float k_limit_db[TX_SHAPE_INDEX_COUNT] = {0.0f, TX_SHAPE_CREST_DB, TX_SHAPE_CREST_DB, TX_SHAPE_CREST_DB,
                                                    TX_SHAPE_CREST_DB};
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
        p.mode = TX_DRIVE_CREST;
        p.limit_db = k_limit_db[index];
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
    p.mode = TX_DRIVE_CREST;
    p.limit_db = TX_SHAPE_CREST_DB;
    p.band_lo_hz = centre_hz - kAnnounceHalfBandHz;
    p.band_hi_hz = centre_hz + kAnnounceHalfBandHz;
    return tx_drive_apply_scaled(&p, samples, count, nullptr, nullptr);
}
