/*
 * Multiplies real audio by the conjugate of the sync template over two stretches, and extends the
 * line through the two angles to the sample after the sync.
 */
#include "tests/support/fzevra_sc_phase.h"

#include <cmath>

namespace {

double angle_against(const float *rx, const cf32 *tpl, size_t from, size_t to) {
    double re = 0, im = 0;
    for (size_t i = from; i < to; i++) re += rx[i] * tpl[i].re, im -= rx[i] * tpl[i].im;
    return std::atan2(im, re);
}

}  // namespace

float fzevra_sc_measured_slot_phase(const float *rx, const cf32 *tpl, size_t sync_len, double carrier_hz,
                                    double sample_rate) {
    const double two_pi = 2 * M_PI;
    // Skip the pulse tails at both ends (a tenth of the sync each).
    const size_t edge = sync_len / 10, mid = sync_len / 2, end = sync_len - sync_len / 20;
    const double early = angle_against(rx, tpl, edge, mid), late = angle_against(rx, tpl, mid, end);
    // Distance between the centres of the two stretches, (edge + mid) / 2 and (mid + end) / 2.
    const double half_span = (double)(end - edge) / 2;
    // The remainder picks the shorter way round: early 3.0 and late -3.0 give 0.283, not -6.0. The
    // offset must therefore turn the phase by less than half a turn between the centres.
    const double step = std::remainder(late - early, two_pi) / half_span;  // radians per sample
    const double late_centre = (double)(mid + end) / 2;
    const double tx_phase = std::fmod((double)sync_len * two_pi * carrier_hz / sample_rate, two_pi);
    const double phase = tx_phase + late + step * ((double)sync_len - late_centre);
    const double r = std::fmod(phase, two_pi);
    return (float)(r < 0 ? r + two_pi : r);
}
